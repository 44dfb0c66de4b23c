// lv2apply, lilv's command-line host, against orvane76-render with the CLAP
// plug-in: the same file at the same settings.

#include "lv2/ports.h"
#include "tests/lv2/tools.h"

#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int RATE = 48000;

struct Audio {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
};

Audio readAudio(const std::string &path) {
  Audio a;
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &a.info);
  if (!f) return a;
  a.samples.resize(size_t(a.info.frames * a.info.channels));
  sf_readf_float(f, a.samples.data(), a.info.frames);
  sf_close(f);
  return a;
}

// Two seconds of a tone per channel, quiet and then loud, in a 32-bit float
// WAV; with `keyChannels` silent channels after them for the sidechain input
// (lv2apply feeds every audio input of the plug-in from the file).
void writeInput(const std::string &path, int keyChannels) {
  SF_INFO info{};
  info.channels = 2 + keyChannels;
  info.samplerate = RATE;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const size_t frames = size_t(2 * RATE);
  std::vector<float> s(frames * size_t(info.channels));
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / RATE;
    const double level = t < 0.7 ? 0.05 : 0.7;
    s[i * size_t(info.channels)] = float(level * std::sin(2 * M_PI * 220 * t));
    s[i * size_t(info.channels) + 1] = float(level * std::sin(2 * M_PI * 330 * t));
  }
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, s.data(), sf_count_t(frames));
  sf_close(f);
}

struct Reference {
  const char *name;
  double value;      // "Input reference"
  double tolerance;  // largest difference allowed
};

class Lv2Apply : public ::testing::TestWithParam<Reference> {};

// lv2apply runs the plug-in one frame per call from the first sample of the
// file; the render tool runs 512-frame blocks after a quarter second of
// silence. With the fixed input reference nothing depends on either, and the
// two agree to float rounding; with the automatic one the silence and the
// blocks leave a difference of a few 1e-5 on this file.
TEST_P(Lv2Apply, RendersAsTheClapPluginDoes) {
  const Reference &ref = GetParam();
  // One folder per case and process: cases and other checkouts' runs may overlap.
  const fs::path dir =
      fs::path(::testing::TempDir()) /
      ("orvane76-lv2apply-" + std::string(ref.name) + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.wav").string();
  const std::string keyed = (dir / "in-with-key.wav").string();
  const std::string lv2Out = (dir / "lv2.wav").string();
  const std::string clapOut = (dir / "clap.wav").string();
  writeInput(in, 0);
  writeInput(keyed, 2);
  const std::string refText = kmin::N_REF[int(ref.value)];
  lvt::Run lv = lvt::run("lv2apply -i " + lvt::quoted(keyed) + " -o " + lvt::quoted(lv2Out) +
                         " -c ratio 3 -c input 6 -c attack 6 -c " + PD[pid::INPUT_REF].symbol +
                         " " + std::to_string(ref.value) + " " + lv2::URI_STEREO);
  ASSERT_EQ(lv.code, 0) << lv.out;
  lvt::Run cl = lvt::run(lvt::quoted(U76_RENDER_PATH) + " " + lvt::quoted(in) + " " +
                         lvt::quoted(clapOut) + " --plugin " + lvt::quoted(U76_CLAP_PATH) +
                         " --tail 0 --set Ratio=20:1 --set Input=6 --set Attack=6 --set " +
                         lvt::quoted("Input reference=" + refText));
  ASSERT_EQ(cl.code, 0) << cl.out;
  const Audio a = readAudio(lv2Out);
  const Audio b = readAudio(clapOut);
  ASSERT_EQ(a.info.channels, 2);
  ASSERT_EQ(a.samples.size(), b.samples.size());
  double most = 0, peak = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    most = std::max(most, double(std::fabs(a.samples[i] - b.samples[i])));
    peak = std::max(peak, double(std::fabs(b.samples[i])));
  }
  std::printf("%s reference: largest difference %.3g (%.1f dB below the output peak %.3f)\n",
              ref.name, most, 20 * std::log10(peak / std::max(most, 1e-30)), peak);
  EXPECT_GT(peak, 0.1);
  EXPECT_LT(most, ref.tolerance);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(InputReferences, Lv2Apply,
                         ::testing::Values(Reference{"fixed", 1, 1e-6},
                                           Reference{"automatic", 0, 1e-4}),
                         [](const ::testing::TestParamInfo<Reference> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
