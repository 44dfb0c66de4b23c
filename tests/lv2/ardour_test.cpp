// Ardour 7.3 as a real LV2 host, headless through ardour7-lua and
// scripts/ardour-roundtrip.lua: export against lv2apply, and a saved session
// that reopens with the parameters and the learned input peak.

#include "lv2/ports.h"
#include "tests/lv2/tools.h"

#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int RATE = 48000;

// An export preset for 32-bit float WAV without normalising, under its own id.
constexpr char FLOAT_PRESET[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ExportPreset id=\"6c0f7a52-76e1-4b1e-9d1a-0a7600000001\" name=\"Orvane 76 check\">\n"
    "  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n"
    "  <ExportFilename>\n"
    "    <Folder relative=\"1\" path=\"export\"/>\n"
    "    <Field name=\"timespan\" enabled=\"1\"/>\n"
    "  </ExportFilename>\n"
    "</ExportPreset>\n";

std::string slurp(const fs::path &path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<float> readWav(const std::string &path, int &channels) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> s(size_t(info.frames * info.channels));
  sf_readf_float(f, s.data(), info.frames);
  sf_close(f);
  channels = info.channels;
  return s;
}

void writeMono(const std::string &path, const std::vector<float> &s) {
  SF_INFO info{};
  info.channels = 1;
  info.samplerate = RATE;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, s.data(), sf_count_t(s.size()));
  sf_close(f);
}

// The value of `key` in the newest saved state of the stereo plug-in, NaN
// when there is none. Ardour keeps each differing state in a new folder
// stateN of the plug-in's folder.
double stereoState(const fs::path &session, int key) {
  std::string newest;
  int newestN = -1;
  for (const auto &plugin : fs::directory_iterator(session / "plugins"))
    for (const auto &state : fs::directory_iterator(plugin.path())) {
      const std::string text = slurp(state.path() / "state.ttl");
      if (text.find(std::string("<") + lv2::URI_STEREO + ">") == std::string::npos) continue;
      const int n = std::atoi(state.path().filename().string().c_str() + 5);
      if (n > newestN) {
        newestN = n;
        newest = text;
      }
    }
  const std::string head = "\n" + std::to_string(key) + "=";
  const size_t at = newest.find(head);
  return at == std::string::npos ? NAN : std::strtod(newest.c_str() + at + head.size(), nullptr);
}

bool has(const std::string &out, const std::string &line) {
  return out.find(line) != std::string::npos;
}

TEST(Ardour, ExportsAsLv2ApplyAndReopensWithItsState) {
  // A folder of this process's own: other checkouts' runs may overlap.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("orvane76-ardour-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "config" / "ardour7" / "export");
  std::ofstream(dir / "config" / "ardour7" / "export" / "orvane76-check.preset") << FLOAT_PRESET;
  const fs::path session = dir / "session";
  const std::string lua = "XDG_CONFIG_HOME=" + lvt::quoted((dir / "config").string()) +
                          " XDG_CACHE_HOME=" + lvt::quoted((dir / "cache").string()) +
                          " ardour7-lua " +
                          lvt::quoted(U76_SOURCE_DIR "/scripts/ardour-roundtrip.lua");

  // Ardour 7.3 now and then corrupts its heap in its own export code (the
  // backtraces end in ExportFormatSpecification's and PortExportChannel's
  // destructors; Ardour's own plug-ins in our place do the same), and aborts
  // before the script could finish: such a run is made again, a few times.
  lvt::Run created;
  for (int attempt = 0; attempt < 5 && !has(created.out, "\nfinished\n"); ++attempt) {
    fs::remove_all(session);
    created = lvt::run(lua + " create " + lvt::quoted(session.string()));
  }
  ASSERT_TRUE(has(created.out, "\nfinished\n")) << created.out;
  EXPECT_TRUE(has(created.out, "created 4=3.0 19=1.0 ")) << created.out;
  const double learned = stereoState(session, 999);
  EXPECT_GT(learned, 0.01) << "the stereo plug-in learned the input's peak";

  // Left: the mono plug-in in Ardour; right: its input. lv2apply runs the
  // right channel through the same plug-in at the same settings.
  int channels = 0;
  const std::vector<float> both = readWav((session / "export" / "check.wav").string(), channels);
  ASSERT_EQ(channels, 2);
  ASSERT_EQ(both.size(), size_t(2 * 4 * RATE));
  std::vector<float> wet, dry;
  for (size_t i = 0; i < both.size(); i += 2) {
    wet.push_back(both[i]);
    dry.push_back(both[i + 1]);
  }
  writeMono((dir / "dry.wav").string(), dry);
  const lvt::Run applied =
      lvt::run("lv2apply -i " + lvt::quoted((dir / "dry.wav").string()) + " -o " +
               lvt::quoted((dir / "lv2apply.wav").string()) + " -c " + PD[pid::INPUT_REF].symbol +
               " 1 -c " + PD[pid::OUTPUT_LEVEL].symbol + " -3 " + lv2::URI_MONO);
  ASSERT_EQ(applied.code, 0) << applied.out;
  const std::vector<float> reference = readWav((dir / "lv2apply.wav").string(), channels);
  ASSERT_EQ(reference.size(), wet.size());
  // Ardour's instance had been playing the tone before the export began,
  // lv2apply's starts at rest: the two converge as the circuit forgets its
  // start, and agree closely once it has (the last of the four seconds).
  double early = 0, late = 0, peak = 0;
  for (size_t i = 0; i < wet.size(); ++i) {
    const double d = std::fabs(double(wet[i]) - reference[i]);
    double &most = i < size_t(RATE) ? early : late;
    if (i < size_t(RATE) || i >= size_t(3 * RATE)) most = std::max(most, d);
    peak = std::max(peak, double(std::fabs(wet[i])));
  }
  std::printf(
      "Ardour against lv2apply: largest difference %.3g in the first second, %.3g in "
      "the fourth (output peak %.3f)\n",
      early, late, peak);
  EXPECT_GT(peak, 0.05);
  EXPECT_LT(late, 1e-4);

  // Reopened with a silent input, which teaches no peak.
  const lvt::Run reopened = lvt::run(lua + " reopen " + lvt::quoted(session.string()));
  ASSERT_TRUE(has(reopened.out, "\nfinished\n")) << reopened.out;
  EXPECT_TRUE(has(reopened.out, "reopened 4=3.0 19=1.0 0=2.0 2=4.0 3=4.0")) << reopened.out;
  // "Room mics, all buttons": all buttons, Input 5, fastest attack and release.
  EXPECT_TRUE(has(reopened.out, "preset 4=4.0 19=0.0 0=5.0 2=7.0 3=7.0")) << reopened.out;
  EXPECT_EQ(stereoState(session, pid::RATIO), 4) << "saved after the preset";
  EXPECT_EQ(stereoState(session, 999), learned) << "the peak came back and the preset kept it";
  fs::remove_all(dir);
}

}  // namespace
