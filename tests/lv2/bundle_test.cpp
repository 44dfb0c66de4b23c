// The bundle as LV2 hosts read it: valid against the LV2 vocabulary, and
// every parameter a port with the parameter table's range, default and texts.

#include "lv2/ports.h"
#include "tests/lv2/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// When the file cannot be opened, the result is an empty string.
std::string slurp(const fs::path &path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The Turtle files of the installed LV2 vocabulary (the bundles that
// describe no plug-in), which define every term a bundle may use.
std::string vocabulary() {
  std::string files;
  for (const auto &bundle : fs::directory_iterator(U76_LV2_SYSTEM_DIR)) {
    // A bundle whose manifest names lv2:Plugin describes a plug-in and is skipped; a bundle
    // without a manifest reads as empty and is kept.
    if (slurp(bundle.path() / "manifest.ttl").find("lv2:Plugin") != std::string::npos) continue;
    // Each .ttl file is added as a quoted argument with a leading space, ready to be joined onto
    // the command.
    for (const auto &f : fs::directory_iterator(bundle.path()))
      if (f.path().extension() == ".ttl") files += " " + lvt::quoted(f.path().string());
  }
  return files;
}

// sord_validate takes the vocabulary files and then the three bundle files; both the exit code and
// the zero-error summary must pass.
TEST(Bundle, ValidatesAgainstTheLv2Vocabulary) {
  std::string ours;
  for (const char *name : {"manifest.ttl", "orvane76.ttl", "presets.ttl"})
    ours += " " + lvt::quoted(std::string(U76_LV2_BUNDLE) + "/" + name);
  const lvt::Run r = lvt::run("sord_validate" + vocabulary() + ours);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Found 0 errors"), std::string::npos) << r.out;
}

TEST(Bundle, ListsBothPlugins) {
  const lvt::Run r = lvt::run("lv2ls");
  ASSERT_EQ(r.code, 0) << r.out;
  // An exact match means these two URIs, in this order, are the only plug-ins listed.
  EXPECT_EQ(r.out, std::string(lv2::URI_STEREO) + "\n" + lv2::URI_MONO + "\n");
}

// lv2info's description of one port: the lines from "Port N:" to the next port.
std::string portBlock(const std::string &info, uint32_t index) {
  // The tab and the trailing colon and newline keep "Port 1" from matching "Port 10".
  const std::string head = "\tPort " + std::to_string(index) + ":\n";
  const size_t at = info.find(head);
  if (at == std::string::npos) return "";
  // The next "\tPort " ends the block; the last port's block runs to the end of the output, and a
  // missing port gives "".
  const size_t end = info.find("\tPort ", at + head.size());
  return info.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool has(const std::string &block, const std::string &line) {
  return block.find(line) != std::string::npos;
}

// "%f" gives six decimals, the form lv2info prints: 0.5 becomes "0.500000".
std::string fixed6(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

class Info : public ::testing::TestWithParam<const char *> {};

TEST_P(Info, ListsEveryPortWithItsProperties) {
  const char *uri = GetParam();
  // Control ports take the parameter ids as their indices; the audio ports' indices depend on the
  // channel count.
  const uint32_t channels = std::string(uri) == lv2::URI_MONO ? 1 : 2;
  const lvt::Run r = lvt::run(std::string("lv2info ") + uri);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(
      has(r.out, "Has latency:       yes, reported by port " + std::to_string(lv2::LATENCY)))
      << r.out;
  for (int id = 0; id < PARAM_COUNT; ++id) {
    const Param &d = PD[id];
    const std::string b = portBlock(r.out, uint32_t(id));
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(has(b, "lv2core#InputPort")) << b;
    EXPECT_TRUE(has(b, "lv2core#ControlPort")) << b;
    EXPECT_TRUE(has(b, std::string("Symbol:      ") + d.symbol + "\n")) << b;
    EXPECT_TRUE(has(b, std::string("Name:        ") + d.name + "\n")) << b;
    EXPECT_TRUE(has(b, "Minimum:     " + fixed6(d.min) + "\n")) << b;
    EXPECT_TRUE(has(b, "Maximum:     " + fixed6(d.max) + "\n")) << b;
    EXPECT_TRUE(has(b, "Default:     " + fixed6(d.def) + "\n")) << b;
    // On/off parameters must be toggles, other named parameters integer enumerations whose scale
    // points read "v.0 = "name"", and the rest must have no scale points.
    if (d.names == N_ONOFF) {
      EXPECT_TRUE(has(b, "lv2core#toggled")) << b;
    } else if (d.names) {
      EXPECT_TRUE(has(b, "lv2core#enumeration")) << b;
      EXPECT_TRUE(has(b, "lv2core#integer")) << b;
      for (int v = 0; v < d.nameCount; ++v)
        EXPECT_TRUE(has(b, std::to_string(v) + ".0 = \"" + d.names[v] + "\"\n")) << b;
    } else {
      EXPECT_FALSE(has(b, "Scale Points")) << b;
    }
  }
  // The meter and latency outputs are output control ports; only the latency port also reports
  // latency.
  for (uint32_t port : {lv2::GR1, lv2::GR2, lv2::OUT_LEVEL, lv2::LATENCY}) {
    const std::string b = portBlock(r.out, port);
    EXPECT_TRUE(has(b, "lv2core#OutputPort")) << b;
    EXPECT_TRUE(has(b, "lv2core#ControlPort")) << b;
  }
  EXPECT_TRUE(has(portBlock(r.out, lv2::LATENCY), "lv2core#reportsLatency"));
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const std::string in = portBlock(r.out, lv2::audioIn(ch));
    const std::string out = portBlock(r.out, lv2::audioOut(channels, ch));
    EXPECT_TRUE(has(in, "lv2core#AudioPort") && has(in, "lv2core#InputPort")) << in;
    EXPECT_TRUE(has(out, "lv2core#AudioPort") && has(out, "lv2core#OutputPort")) << out;
    // Each channel's key input must be a sidechain the host may leave unconnected.
    const std::string key = portBlock(r.out, lv2::keyIn(channels, ch));
    EXPECT_TRUE(has(key, "lv2core#AudioPort") && has(key, "lv2core#InputPort")) << key;
    EXPECT_TRUE(has(key, "lv2core#isSideChain") && has(key, "lv2core#connectionOptional")) << key;
  }
  // No port may exist at the index portCount, so the layout ends where portCount says.
  EXPECT_EQ(portBlock(r.out, lv2::portCount(channels)), "") << "a port beyond the layout";
}

// The same port checks run for the stereo and the mono plug-in.
INSTANTIATE_TEST_SUITE_P(BothPlugins, Info, ::testing::Values(lv2::URI_STEREO, lv2::URI_MONO));

}  // namespace
