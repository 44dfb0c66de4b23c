// orvane76-render as users run it: a separate process on small generated
// files, loading the built plug-in through --plugin.

#include <gtest/gtest.h>

#include "params/presets.h"

#include <cairo.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The outcome of one run of the tool. code stays -1 when the process ended by a signal rather than
// by exiting, and out and err are read back from the files the child's stdout and stderr went to.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// A decoded file: libsndfile's header, and all of its frames as floats. samples.size() is frames
// times info.channels, so index ranges passed to rmsDb count samples, not frames.
struct Audio {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
};

std::string slurp(const std::string &path) {
  // A file that cannot be opened inserts nothing, so the result is an empty string rather than an
  // exception; tests that read a missing file see "" and fail on content.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A test signal: a 220 Hz tone with a quiet and a loud half, peaking at -3 dBFS.
std::vector<float> testSignal(int channels, int rate, double seconds) {
  // The frame count is the product truncated, e.g. 0.4 s at 44100 Hz gives 17640 frames; other
  // helpers in this file use the same expression, so their lengths agree.
  const int64_t frames = int64_t(seconds * rate);
  std::vector<float> s(size_t(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    // The first frames/2 frames are at amplitude 0.05, about -26 dBFS, and the rest at 0.7;
    // channel c is pitched at 220 + 110 c Hz, so stereo channels differ and a channel swap would
    // show.
    const double level = i < frames / 2 ? 0.05 : 0.7;
    for (int c = 0; c < channels; ++c)
      s[size_t(i * channels + c)] = float(level * std::sin(2 * M_PI * (220 + 110 * c) * t));
  }
  return s;
}

void writeAudio(const std::string &path, int format, int channels, int rate,
                const std::vector<float> &samples) {
  // The format comes from info.format, not from the file name's extension. The ASSERT returns only
  // from this helper, so the calling test goes on and fails later on the missing file.
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // Frames are samples.size() / channels; samples must hold whole frames.
  sf_writef_float(f, samples.data(), sf_count_t(samples.size() / channels));
  sf_close(f);
}

Audio readAudio(const std::string &path) {
  // When libsndfile cannot open the file, the returned Audio has a zeroed header and no samples,
  // so size and frame checks in the caller fail instead of crashing.
  Audio a;
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &a.info);
  if (!f) return a;
  // In pieces: a file written to a pipe does not know its length.
  std::vector<float> piece(size_t(4096 * a.info.channels));
  sf_count_t n;
  while ((n = sf_readf_float(f, piece.data(), 4096)) > 0)
    a.samples.insert(a.samples.end(), piece.begin(), piece.begin() + n * a.info.channels);
  sf_close(f);
  return a;
}

double rmsDb(const std::vector<float> &s, size_t from = 0, size_t to = SIZE_MAX) {
  // Mean square over the sample indices [from, to), as 10 log10 of power. A 0.7 amplitude sine
  // gives 0.245, about -6.1 dB. Silence is floored at 1e-30, so it reads -300 dB instead of minus
  // infinity.
  to = std::min(to, s.size());
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return 10 * std::log10(std::max(sum / double(to - from), 1e-30));
}

// The parameter lines (keys 0 to 18) of a saved state.
std::map<int, double> stateParams(const std::string &path) {
  // Only lines holding '=' are read. The key is atoi of the text before '=', so a non-numeric key
  // reads as 0; an unparseable value reads as 0.0. When a key repeats, the later line wins.
  std::map<int, double> m;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int key = std::atoi(line.substr(0, eq).c_str());
    if (key >= 0 && key <= 18) m[key] = std::strtod(line.c_str() + eq + 1, nullptr);
  }
  return m;
}

class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, terminated copy of the
    // pattern. Each test gets a fresh folder, which is what lets files() compare whole listings.
    std::string pattern = ::testing::TempDir() + "render-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
  }

  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir, ignored);
  }

  std::string path(const std::string &name) const { return dir + "/" + name; }

  // The files in the test folder (without the captured output).
  std::set<std::string> files() const {
    // The two capture files are hidden because start writes them in every test; other dot files
    // stay listed, so a tool's hidden temporary file makes the "no temporary file is left"
    // comparisons fail.
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n != ".stdout" && n != ".stderr") names.insert(n);
    }
    closedir(d);
    return names;
  }

  // Starts the tool in the test folder with the built plug-in; DISPLAY is
  // removed so that a screenshot starts the tool's own Xvfb.
  pid_t start(std::vector<std::string> args, bool withPlugin = true, bool withoutX = false) const {
    // args is taken by value so that --plugin can be appended and argv can point into these
    // strings through data(). argv is built before fork, so the child uses its own copy.
    if (withPlugin) {
      args.push_back("--plugin");
      args.push_back(U76_CLAP_PATH);
    }
    std::vector<char *> argv = {const_cast<char *>(U76_RENDER_PATH)};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = path(".stdout"), errPath = path(".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      // Relative names in args resolve in the test folder. Exit code 126 marks a failed chdir and
      // 127 a failed execv, both visible in ToolRun.code.
      if (chdir(dir.c_str()) != 0) _exit(126);
      // O_TRUNC on every start, so output of an earlier run in the same test never mixes into this
      // one.
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      unsetenv("DISPLAY");
      // env is applied after DISPLAY is removed, so a test could set DISPLAY again; an empty value
      // unsets, e.g. CLAP_PATH in PluginSearch.
      for (const auto &[name, value] : env) {
        if (value.empty()) {
          unsetenv(name.c_str());
        } else {
          setenv(name.c_str(), value.c_str(), 1);
        }
      }
      // A PATH naming a folder that does not exist leaves the tool no program to find by name.
      if (withoutX) setenv("PATH", "/nonexistent", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for a started tool and collects what it printed.
  ToolRun finish(pid_t pid) const {
    // waitpid blocks until the tool ends. The capture files are read only afterwards, so
    // everything the tool wrote is in them.
    ToolRun r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;  // -1: killed
    r.out = slurp(path(".stdout"));
    r.err = slurp(path(".stderr"));
    return r;
  }

  ToolRun run(std::vector<std::string> args, bool withPlugin = true, bool withoutX = false) const {
    // start and finish back to back, for tests that need nothing while the tool runs.
    return finish(start(std::move(args), withPlugin, withoutX));
  }

  // Waits until a file whose name starts with `prefix` appears in the test
  // folder, woken by the folder's changes; false when the tool ended first.
  bool waitForFile(const std::string &prefix, pid_t pid) const {
    // The watch is set before the first scan, so a file created between a scan and poll still
    // leaves an event and wakes poll. A watch that cannot be made returns false, as if the tool
    // had ended.
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
      return false;
    bool found = false;
    for (;;) {
      // The prefix must start the name: rfind with position 0 only matches there.
      for (const std::string &name : files()) found = found || name.rfind(prefix, 0) == 0;
      siginfo_t info{};
      // WNOHANG returns at once while the tool runs, leaving info zeroed so si_pid is 0. WNOWAIT
      // leaves an ended tool unreaped, so finish can still collect its status and its pid is not
      // reused before a following kill.
      if (found || waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == pid)
        break;
      // The timeout only lets the loop notice a tool that ended without the file.
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 1000) > 0) {
        char events[4096];
        // The events are read only to empty the queue so the next poll blocks again; their
        // contents are not needed because files() rescans the folder.
        if (read(watch, events, sizeof events) < 0) break;
      }
    }
    close(watch);
    return found;
  }

  // The test folder's path, set by SetUp, as TempDir() plus the mkdtemp name.
  std::string dir;
  // Pairs applied in order in the child only; the test process's own environment is untouched.
  std::vector<std::pair<std::string, std::string>> env;  // set in the tool; an empty value unsets
};

// ---- Formats, channel counts and sample rates

struct FormatCase {
  // name is both the extension of the files and the test's name; format is how the input is
  // written; expectedSubtype is the sample encoding the output must have; block is the --block
  // value as text.
  const char *name;
  int format;
  int channels;
  int rate;
  int expectedSubtype;
  const char *block;
};

// gtest prints a failing parameter by its name instead of its bytes.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class RenderFormats : public RenderTool, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RenderFormats, WritesTheInputsContainerAtItsRateWithTheTail) {
  const FormatCase &c = GetParam();
  const std::string in = std::string("in.") + c.name, out = std::string("out.") + c.name;
  // 0.4 s of the test signal, e.g. 19200 frames at 48000 Hz.
  writeAudio(path(in), c.format, c.channels, c.rate, testSignal(c.channels, c.rate, 0.4));
  const Audio src = readAudio(path(in));

  const ToolRun r = run({in, out, "--tail", "0.25", "--block", c.block});
  // Output is passed as a message so a failing run shows the tool's error line.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
  EXPECT_NE(r.out.find("real-time factor"), std::string::npos) << r.out;
  // Only the input and the output remain: the output is not left under a temporary name.
  EXPECT_EQ(files(), (std::set<std::string>{in, out})) << "no temporary file is left";

  const Audio a = readAudio(path(out));
  // The type mask keeps the container and the subtype mask the sample encoding, so both are
  // checked apart: PCM16 WAV and AIFF inputs must come out as float, PCM16 FLAC as PCM24.
  EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, c.format & SF_FORMAT_TYPEMASK);
  EXPECT_EQ(a.info.format & SF_FORMAT_SUBMASK, c.expectedSubtype);
  EXPECT_EQ(a.info.channels, c.channels);
  EXPECT_EQ(a.info.samplerate, c.rate);
  // A tail of 0.25 s adds rate / 4 frames: 12000 at 48000 Hz, 11025 at 44100 Hz.
  EXPECT_EQ(a.info.frames, src.info.frames + c.rate / 4);
  for (float x : a.samples) ASSERT_TRUE(std::isfinite(x));
  EXPECT_GT(rmsDb(a.samples), -60) << "the plug-in's output reached the file";
  // rate / 1000 is integer division, so at 44100 Hz one "millisecond" is 44 frames; times channels
  // gives samples, e.g. 96 at 48000 Hz stereo, and 10 of them make the first-10-ms window.
  const size_t firstMs = size_t(c.rate / 1000 * c.channels);
  EXPECT_GT(rmsDb(a.samples, 0, 10 * firstMs), rmsDb(src.samples, 0, 10 * firstMs) - 12)
      << "the first 10 ms are not lost to the plug-in's start-up";
}

// Block sizes 100 and 333 do not divide the input evenly and 4096 is larger than some inputs'
// tails, so partial blocks are exercised. The name generator gives tests such as
// Files/RenderFormats.…/wav.
INSTANTIATE_TEST_SUITE_P(
    Files, RenderFormats,
    ::testing::Values(
        FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, SF_FORMAT_FLOAT, "512"},
        FormatCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, SF_FORMAT_PCM_24, "100"},
        FormatCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 44100, SF_FORMAT_FLOAT, "4096"},
        FormatCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, SF_FORMAT_VORBIS, "333"}),
    [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

TEST_F(RenderTool, FormatOptionAndOutputExtensionChooseTheFile) {
  // A float WAV input; the output's container comes from the .flac extension and its encoding from
  // --format.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.3));
  const ToolRun r = run({"in.wav", "out.flac", "--format", "pcm16", "--tail", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Audio a = readAudio(path("out.flac"));
  EXPECT_EQ(a.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // With --tail 0 the output is exactly as long as the input: 0.3 × 48000 = 14400 frames.
  EXPECT_EQ(a.info.frames, sf_count_t(0.3 * 48000));
}

// The line after "speed" reads the process calls alone: within the wall-clock
// share, and its slowest whole block lies inside the rendered audio.
TEST_F(RenderTool, SpeedLinesReadTheProcessCallsWithinTheWallClock) {
  // 0.5 s of input plus a 0.1 s tail makes 0.6 s of audio, which both lines are checked against.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, testSignal(2, 48000, 0.5));
  const ToolRun r = run({"in.wav", "out.wav", "--tail", "0.1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The two summary lines are located by their labels; each sscanf must then match the literal
  // text up to its last field, and a return of 5 means every field was read.
  const size_t speed = r.out.find("speed "), blocks = r.out.find("blocks ");
  ASSERT_NE(speed, std::string::npos) << r.out;
  ASSERT_NE(blocks, std::string::npos) << r.out;
  double audio = 0, wall = 0, times = 0, factor = 0, core = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + speed,
                        "speed %lf s of audio in %lf s: %lfx real time (real-time factor %lf, %lf",
                        &audio, &wall, &times, &factor, &core),
            5)
      << r.out;
  double alone = 0, ms = 0, share = 0, at = 0;
  unsigned frames = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + blocks,
                        "blocks the plug-in alone %lf %% of one core; slowest %u-frame block %lf "
                        "ms, %lf %% of its duration, at %lf s",
                        &alone, &frames, &ms, &share, &at),
            5)
      << r.out;
  EXPECT_NEAR(audio, 0.6, 1e-6);
  // The share is printed to a whole percent, the wall time to a hundredth of a second.
  EXPECT_NEAR(core, 100 * wall / audio, 0.5 + 100 * 0.005 / audio + 0.01);
  EXPECT_GT(alone, 0);
  EXPECT_LE(alone, core + 1) << "the process calls are part of the wall-clock time";
  // No --block is given, so the slowest block is measured at the tool's default of 512 frames.
  EXPECT_EQ(frames, 512u);
  // A 512-frame block lasts 512 / 48000 s, about 10.67 ms, so e.g. 0.5 ms printed is about 4.7 %;
  // the tolerance grows with the share to allow for the rounding of ms.
  EXPECT_NEAR(share, 100 * ms / 1000 / (512.0 / 48000), 0.5 + share / 100);
  EXPECT_GE(at, 0);
  EXPECT_LT(at, 0.6) << "measured from the file's start, not from the silence before it";
}

// With a thread pool offered, unlinked stereo runs its channels on the host's
// workers: the same file to the sample, and the summary says what ran there.
TEST_F(RenderTool, ThreadPoolRendersTheSameFile) {
  // Both renders get the same arguments; only the second adds --threads 2, so any difference in
  // samples comes from running on the pool.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, testSignal(2, 48000, 0.5));
  const std::vector<std::string> common = {"--tail", "0.1",   "--block",
                                           "256",    "--set", "Stereo link=Off"};
  std::vector<std::string> plain = {"in.wav", "plain.wav"}, pooled = {"in.wav", "pooled.wav"};
  plain.insert(plain.end(), common.begin(), common.end());
  pooled.insert(pooled.end(), common.begin(), common.end());
  pooled.insert(pooled.end(), {"--threads", "2"});
  const ToolRun a = run(plain), b = run(pooled);
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  // The float samples are compared exactly, with no tolerance.
  EXPECT_EQ(readAudio(path("pooled.wav")).samples, readAudio(path("plain.wav")).samples);
  EXPECT_EQ(a.out.find("\nthreads "), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("\ncpu      the process calls took "), std::string::npos) << a.out;
  int threads = 0, tasks = 0, requests = 0;
  const size_t at = b.out.find("\nthreads ");
  ASSERT_NE(at, std::string::npos) << b.out;
  ASSERT_EQ(std::sscanf(b.out.c_str() + at,
                        "\nthreads %d worker threads of the host ran %d tasks in %d requests",
                        &threads, &tasks, &requests),
            3)
      << b.out;
  EXPECT_EQ(threads, 2);
  EXPECT_GT(requests, 0);
  // Each request carried exactly two tasks, matching one per channel of the unlinked stereo input.
  EXPECT_EQ(tasks, 2 * requests);
}

TEST_F(RenderTool, NoSlowestBlockWhenNoBlockIsWhole) {
  // 0.2 s is 9600 frames, fewer than one 65536-frame block, so no block is whole and the blocks
  // line must be absent while the speed line stays.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.2));
  const ToolRun r = run({"in.wav", "out.wav", "--tail", "0", "--block", "65536"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("speed "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("blocks "), std::string::npos) << r.out;
}

// ---- Settings and state

TEST_F(RenderTool, SettingsByTextReachThePluginsState) {
  // Names match regardless of case and by prefix, and values are given as the plug-in's texts; the
  // state file then shows the stored values.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, testSignal(2, 48000, 0.3));
  const ToolRun r = run({"in.wav",       "out.wav",
                         "--tail",       "0",
                         "--set",        "Ratio=20:1",
                         "--set",        "Attack=off",
                         "--set",        "Input level=300",
                         "--set",        "sidechain hpf freq=250",
                         "--set",        "input reference=0 dBFS",
                         "--set",        "Stack=on",
                         "--set",        "Release (1 slow ... 7 fast)=6.5",
                         "--save-state", "s.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::map<int, double> s = stateParams(path("s.txt"));
  // 19 keys: every parameter from 0 to 18 is saved, not only those set.
  ASSERT_EQ(s.size(), 19u) << slurp(path("s.txt"));
  EXPECT_EQ(s.at(4), 3);     // Ratio 20:1
  EXPECT_EQ(s.at(2), 0);     // Attack off
  EXPECT_EQ(s.at(15), 300);  // Input level
  EXPECT_EQ(s.at(9), 250);   // HPF frequency, by a prefix of its old name
  EXPECT_EQ(s.at(16), 1);    // Input reference 0 dBFS
  EXPECT_EQ(s.at(10), 1);    // Stack on
  EXPECT_EQ(s.at(3), 6.5);   // Release by its full name
  EXPECT_EQ(s.at(0), 2) << "an untouched parameter keeps its default";
}

// Parameter names and value texts from before they were shortened still
// set their parameters, in full or by a prefix.
TEST_F(RenderTool, OldNamesStillSetTheirParameters) {
  // All old names go into one render, each with its own --set; each case holds the text, the
  // parameter id and the stored value expected.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  struct Case {
    const char *set;
    int id;
    double value;
  };
  const Case CASES[] = {{"Attack (0 = off, 1 slow ... 7 fast)=3", 2, 3},
                        {"Release (1 slow ... 7 fast)=6.5", 3, 6.5},
                        {"Sidechain HPF frequency (Hz)=250", 9, 250},
                        {"Stack (second stage)=on", 10, 1},
                        {"Thru (stage 2 input)=7", 11, 7},
                        {"Input level (mV peak)=300", 15, 300},
                        {"Input reference=0 dBFS (fixed, before this version)", 16, 1},
                        {"Output level (dB)=-6", 17, -6},
                        {"Pot taper (input, output)=Linear", 18, 2}};
  std::vector<std::string> args = {"in.wav", "out.wav", "--tail", "0", "--save-state", "s.txt"};
  for (const Case &c : CASES) {
    args.push_back("--set");
    args.push_back(c.set);
  }
  ToolRun r = run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<int, double> s = stateParams(path("s.txt"));
  for (const Case &c : CASES) EXPECT_EQ(s.at(c.id), c.value) << c.set;

  // Two --set lines for the same parameter: the later one wins, so key 16 ends at the automatic
  // reference.
  r = run({"in.wav", "out.wav", "--tail", "0", "--save-state", "p.txt", "--set",
           "Sidechain HPF freq=400", "--set", "Input reference=0 dBFS", "--set",
           "input reference=Peak of your playing (auto)"});
  ASSERT_EQ(r.code, 0) << r.err;
  s = stateParams(path("p.txt"));
  EXPECT_EQ(s.at(9), 400) << "a prefix of an old name";
  EXPECT_EQ(s.at(16), 0) << "the old text of the automatic reference";
}

// Oversampled, the plug-in reports its resampler's delay as latency; the
// render makes up for it as a host does, so a click lands where it does without.
TEST_F(RenderTool, OversampledRenderLinesUpWithTheInput) {
  // A 16-sample raised-cosine bump of peak 0.05 at frame 4800 (0.1 s) in 0.25 s of silence; both
  // renders with --tail 0 must keep the 12000-frame length.
  const int rate = 48000;
  std::vector<float> click(size_t(rate / 4), 0.0f);
  for (int k = 0; k < 16; ++k)
    click[size_t(rate / 10 + k)] = float(0.05 * (0.5 - 0.5 * std::cos(2 * M_PI * k / 16)));
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, click);
  const std::vector<std::string> common = {"--tail", "0", "--set", "input reference=0 dBFS"};
  std::vector<std::string> off = {"in.wav", "off.wav"},
                           over = {"in.wav", "2x.wav", "--set", "Oversampling=2x"};
  off.insert(off.end(), common.begin(), common.end());
  over.insert(over.end(), common.begin(), common.end());
  ASSERT_EQ(run(off).code, 0);
  const ToolRun r = run(over);
  ASSERT_EQ(r.code, 0) << r.err;
  const Audio a = readAudio(path("off.wav")), b = readAudio(path("2x.wav"));
  ASSERT_EQ(a.samples.size(), click.size());
  ASSERT_EQ(b.samples.size(), click.size());
  int best = 0;
  double bestCorr = -HUGE_VAL;
  // Cross-correlation at lags -100 to 100; the sum starts and stops 100 samples from the ends so i
  // + lag stays in range. The strict > keeps the first lag reaching the maximum.
  for (int lag = -100; lag <= 100; ++lag) {
    double c = 0;
    for (int i = 100; i < int(click.size()) - 100; ++i)
      c += double(b.samples[size_t(i + lag)]) * a.samples[size_t(i)];
    if (c > bestCorr) {
      bestCorr = c;
      best = lag;
    }
  }
  EXPECT_EQ(best, 0);
}

// A render at a ratio other than the default starts at that ratio's settled
// level: the first 100 ms of a steady tone sound as the last 100 ms do.
TEST_F(RenderTool, RenderStartsSettled) {
  // A 1 kHz tone at 0.01 for 2 s; with a fixed input reference, only the ratio changes how the
  // compressor settles.
  const int rate = 48000;
  std::vector<float> tone(size_t(2 * rate));
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = float(0.01 * std::sin(2 * M_PI * 1000 * double(i) / rate));
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, tone);
  const ToolRun r = run({"in.wav", "out.wav", "--tail", "0", "--set", "Ratio=20:1", "--set",
                         "input reference=0 dBFS"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Audio a = readAudio(path("out.wav"));
  ASSERT_EQ(a.samples.size(), tone.size());
  const size_t window = rate / 10;
  // 4800 samples from the start against the last 4800, within 0.1 dB.
  EXPECT_NEAR(rmsDb(a.samples, 0, window), rmsDb(a.samples, tone.size() - window), 0.1);
}

// A key file on the sidechain input ducks a steady tone while the key plays;
// without --key the tone keeps its level. A key at another rate is refused.
TEST_F(RenderTool, KeyFileDrivesTheReduction) {
  // The tone plays the whole second; the key is silent for the first half and a 300 Hz tone in the
  // second, so the same input is measured without and with a key.
  const int rate = 48000;
  std::vector<float> tone(static_cast<size_t>(rate), 0.0f), key(tone);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / rate));
    if (i >= size_t(rate / 2)) key[i] = float(0.5 * std::sin(2 * M_PI * 300 * double(i) / rate));
  }
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, tone);
  writeAudio(path("key.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, key);
  // The same key samples, declared at 44100 Hz, for the refusal below.
  writeAudio(path("key44.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, key);
  const ToolRun keyed = run({"in.wav", "keyed.wav", "--tail", "0", "--key", "key.wav"});
  ASSERT_EQ(keyed.code, 0) << keyed.err;
  ASSERT_EQ(run({"in.wav", "plain.wav", "--tail", "0"}).code, 0);
  const Audio k = readAudio(path("keyed.wav")), p = readAudio(path("plain.wav"));
  // Windows of 0.1 s at 0.3 s (key silent) and at 0.8 s (key playing).
  const size_t before = size_t(0.3 * rate), during = size_t(0.8 * rate), window = rate / 10;
  const double drop =
      rmsDb(k.samples, before, before + window) - rmsDb(k.samples, during, during + window);
  EXPECT_GT(drop, 10) << "the key ducks the tone";
  EXPECT_NEAR(rmsDb(p.samples, before, before + window), rmsDb(p.samples, during, during + window),
              0.5);
  const ToolRun wrongRate = run({"in.wav", "bad.wav", "--tail", "0", "--key", "key44.wav"});
  EXPECT_NE(wrongRate.code, 0);
  EXPECT_NE(wrongRate.err.find("44100 Hz"), std::string::npos) << wrongRate.err;
  // The refused render leaves no output file behind.
  EXPECT_EQ(files().count("bad.wav"), 0u);
}

TEST_F(RenderTool, StateRoundTripReproducesSettingsAndSound) {
  // The state file holds keys 0, 4 and 16 only; the other parameters take their defaults.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.3));
  // A fixed input reference, so that the learned peak saved with the state
  // does not change how the second render starts.
  std::ofstream(path("start.txt")) << "0=3\n4=2\n16=1\n";
  ASSERT_EQ(run({"in.wav", "plain.wav", "--tail", "0", "--state", "start.txt"}).code, 0);
  const ToolRun a = run({"in.wav", "a.wav", "--tail", "0", "--state", "start.txt", "--set",
                         "Output level=-12", "--save-state", "a.txt"});
  ASSERT_EQ(a.code, 0) << a.err;
  // b starts from a's saved state with no --set, so saving it again must give the same parameters.
  const ToolRun b =
      run({"in.wav", "b.wav", "--tail", "0", "--state", "a.txt", "--save-state", "b.txt"});
  ASSERT_EQ(b.code, 0) << b.err;

  const std::map<int, double> sa = stateParams(path("a.txt")), sb = stateParams(path("b.txt"));
  EXPECT_EQ(sa.at(0), 3) << "loaded from the state file";
  EXPECT_EQ(sa.at(4), 2);
  EXPECT_EQ(sa.at(17), -12) << "--set applies after --state";
  EXPECT_EQ(sa, sb);

  const Audio plain = readAudio(path("plain.wav")), ra = readAudio(path("a.wav")),
              rb = readAudio(path("b.wav"));
  // The samples from the middle on: the loud half of the test signal.
  const size_t half = plain.samples.size() / 2;
  EXPECT_NEAR(rmsDb(ra.samples, half), rmsDb(rb.samples, half), 0.2);
  EXPECT_NEAR(rmsDb(ra.samples, half), rmsDb(plain.samples, half) - 12, 1.0)
      << "the output level set by text reached the sound";
}

// ---- Pictures

bool pngSize(const std::string &path, int &w, int &h, bool &uniform) {
  // A missing or unreadable PNG leaves an error status; the surface is destroyed either way, and
  // w, h and uniform are written only on success.
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    w = cairo_image_surface_get_width(s);
    h = cairo_image_surface_get_height(s);
    const unsigned char *d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    uniform = true;
    // Each row is compared with the first row, and with itself shifted by one 4-byte pixel, so
    // uniform stays true only when every pixel equals the top-left one. The loop stops at the
    // first difference.
    for (int y = 0; y < h && uniform; ++y)
      uniform = std::memcmp(d + y * stride, d, size_t(w) * 4) == 0 &&
                std::memcmp(d + y * stride, d + y * stride + 4, size_t(w - 1) * 4) == 0;
  }
  cairo_surface_destroy(s);
  return ok;
}

TEST_F(RenderTool, PlotAndEditorScreenshotArePictures) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, testSignal(2, 44100, 0.4));
  const ToolRun r =
      run({"in.wav", "out.wav", "--tail", "0", "--plot", "plot.png", "--screenshot", "editor.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  int w = 0, h = 0;
  bool uniform = true;
  ASSERT_TRUE(pngSize(path("plot.png"), w, h, uniform));
  EXPECT_GE(w, 600);
  EXPECT_FALSE(uniform);
  ASSERT_TRUE(pngSize(path("editor.png"), w, h, uniform));
  EXPECT_GE(w, 200);
  EXPECT_GE(h, 100);
  EXPECT_FALSE(uniform) << "the editor drew nothing";
  EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "out.wav", "plot.png", "editor.png"}));
}

TEST_F(RenderTool, DemoWritesOutputDrySignalPlotAndScreenshot) {
  // No input file: the tool renders its own material, and the other names are derived from
  // demo.wav by inserting -dry, -plot and -editor before the extension.
  const ToolRun r = run({"--demo", "demo.wav", "--tail", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"demo.wav", "demo-dry.wav", "demo-plot.png",
                                            "demo-editor.png"}));
  const Audio dry = readAudio(path("demo-dry.wav")), out = readAudio(path("demo.wav"));
  EXPECT_EQ(dry.info.channels, 2);
  // At least three seconds of dry signal, and the processed file has the same length with --tail
  // 0.
  EXPECT_GE(dry.info.frames, 3 * dry.info.samplerate) << "a few seconds";
  EXPECT_EQ(out.info.frames, dry.info.frames);
  EXPECT_NEAR(rmsDb(dry.samples), rmsDb(out.samples), 20);
}

TEST_F(RenderTool, InterruptedRenderLeavesNoOutput) {
  // 30 s of input, long enough for the render to still be running when the signal arrives.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 30));
  // The signals run in turn in the same folder; the listing check after each proves nothing was
  // left by the one before.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t pid = start({"in.wav", "out.wav", "--save-state", "s.txt", "--plot", "p.png"});
    // Interrupt once the output is being written under its temporary name.
    const bool writing = waitForFile(".out.wav.", pid);
    // When waitForFile returned false the tool is an unreaped zombie, so this kill cannot reach
    // another process.
    kill(pid, signal);
    const ToolRun r = finish(pid);
    // Asserted after finish, so the child is always reaped before the test stops.
    ASSERT_TRUE(writing) << r.err;
    // The tool exits by itself with 128 plus the signal number, e.g. 130 for SIGINT, rather than
    // dying of the signal, for which finish would give -1.
    EXPECT_EQ(r.code, 128 + signal);
    EXPECT_EQ(r.err, "orvane76-render: interrupted\n");
    // Neither the output, its temporary file, the state nor the plot may remain.
    EXPECT_EQ(files(), std::set<std::string>{"in.wav"});
  }
}

// ---- Warnings in the summary

std::vector<std::string> lines(const std::string &text, const std::string &containing) {
  // Every line holding the text, in order, without its newline.
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(containing) != std::string::npos) found.push_back(line);
  return found;
}

TEST_F(RenderTool, IntegerOutputCountsClippedSamples) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.4));
  // Raised input and output levels drive the render past full scale.
  const std::vector<std::string> hot = {"--tail",         "0",     "--set",
                                        "Input level=10", "--set", "Output level=20"};
  std::vector<std::string> args = {"in.wav", "float.wav"};
  args.insert(args.end(), hot.begin(), hot.end());
  const ToolRun f = run(args);
  ASSERT_EQ(f.code, 0) << f.err;
  args = {"in.wav", "pcm16.wav", "--format", "pcm16"};
  args.insert(args.end(), hot.begin(), hot.end());
  const ToolRun i = run(args);
  ASSERT_EQ(i.code, 0) << i.err;

  // Renders are repeatable, so the float file holds what pcm16 clipped.
  const Audio a = readAudio(path("float.wav"));
  // Samples above 1 in magnitude are what 16-bit output must clip; peak is their largest
  // magnitude, e.g. 2.5 gives +8.0 dBFS in the expected line.
  int64_t over = 0;
  float peak = 0;
  for (float x : a.samples) {
    over += std::fabs(x) > 1;
    peak = std::max(peak, std::fabs(x));
  }
  ASSERT_GT(over, 0) << "the render is hot enough to clip";
  EXPECT_EQ(lines(f.out, "clipped").size(), 0u) << "float keeps every sample: " << f.out;
  char expected[160];
  // The whole clipping line must match: count, signed peak to one decimal, and the advice.
  std::snprintf(expected, sizeof expected,
                "warning  %lld output samples clipped at full scale (peak %+.1f dBFS); --format "
                "float keeps them",
                static_cast<long long>(over), 20 * std::log10(peak));
  EXPECT_EQ(lines(i.out, "clipped"), std::vector<std::string>{expected}) << i.out;
}

struct TruncatedCase {
  const char *name;
  int format;
};

void PrintTo(const TruncatedCase &c, std::ostream *os) { *os << c.name; }

class TruncatedInput : public RenderTool, public ::testing::WithParamInterface<TruncatedCase> {};

TEST_P(TruncatedInput, IsRenderedAsFarAsItGoesWithAWarning) {
  const TruncatedCase &c = GetParam();
  // The cut file is the whole file's first half of bytes: header intact, audio short.
  const std::string whole = std::string("whole.") + c.name, cut = std::string("cut.") + c.name;
  writeAudio(path(whole), c.format, 2, 48000, testSignal(2, 48000, 0.4));
  const std::string bytes = slurp(path(whole));
  std::ofstream(path(cut), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  const Audio held = readAudio(path(cut));
  // What libsndfile can still read from the cut file, in stereo frames; this is the count the
  // warning must give.
  const int64_t frames = int64_t(held.samples.size() / 2);
  ASSERT_GT(frames, 0);
  ASSERT_LT(frames, int64_t(0.4 * 48000));

  const ToolRun r = run({cut, "out.wav", "--tail", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  char expected[160];
  // e.g. 9600 frames read are printed as 0.20 s.
  std::snprintf(expected, sizeof expected,
                "warning  %s holds less audio than its header announces: read %lld frames (%.2f s)",
                cut.c_str(), static_cast<long long>(frames), double(frames) / 48000);
  EXPECT_EQ(lines(r.out, "warning"), std::vector<std::string>{expected}) << r.out;
  // The output has exactly the frames that could be read.
  EXPECT_EQ(readAudio(path("out.wav")).info.frames, frames);

  // The intact file renders with no warning line at all.
  const ToolRun w = run({whole, "out.wav", "--tail", "0"});
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(lines(w.out, "warning").size(), 0u) << w.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TruncatedInput,
    ::testing::Values(TruncatedCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                      TruncatedCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                      TruncatedCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}),
    [](const ::testing::TestParamInfo<TruncatedCase> &i) { return std::string(i.param.name); });

TEST_F(RenderTool, StateWithSomeBadLinesLoadsItsGoodLines) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  std::ofstream(path("mixed.txt")) << "# written by hand\n4=3\nnot a setting\n17=-6\n";
  const ToolRun r =
      run({"in.wav", "out.wav", "--tail", "0", "--state", "mixed.txt", "--save-state", "s.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::map<int, double> s = stateParams(path("s.txt"));
  EXPECT_EQ(s.at(4), 3);
  EXPECT_EQ(s.at(17), -6);
  EXPECT_EQ(s.at(0), 2) << "a parameter the state leaves out gets its default";
}

// ---- Finding the plug-in where hosts look

struct SearchCase {
  // One arrangement of plug-in files, search path and --plugin option, with the expected error.
  const char *name;
  const char *pluginIn;  // folder holding the built plug-in, or null
  const char *brokenIn;  // folder holding a file that is no plug-in, or null
  bool clapPath;         // CLAP_PATH lists folders a and b
  bool option;           // --plugin names the built plug-in
  const char *message;   // null: the render succeeds
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class PluginSearch : public RenderTool, public ::testing::WithParamInterface<SearchCase> {
 protected:
  void SetUp() override {
    // The base SetUp first, since it creates the folder the files below go into.
    RenderTool::SetUp();
    writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000,
               testSignal(1, 48000, 0.1));
    for (const char *d : {"a", "b", "home", "home/.clap"})
      ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
  }

  // Folders a and b of CLAP_PATH, then home/.clap as ~/.clap.
  void searchIn(bool clapPath) {
    // HOME points into the test folder so ~/.clap resolves to home/.clap; CLAP_PATH lists a then b
    // with ':', or is unset by the empty value.
    env = {{"HOME", path("home")}, {"CLAP_PATH", clapPath ? path("a") + ":" + path("b") : ""}};
  }
};

TEST_P(PluginSearch, TakesTheFirstPluginInHostOrder) {
  const SearchCase &c = GetParam();
  searchIn(c.clapPath);
  if (c.pluginIn) {
    // A symbolic link to the built plug-in, so the file found by the search is the real one.
    ASSERT_EQ(symlink(U76_CLAP_PATH, path(std::string(c.pluginIn) + "/orvane76.clap").c_str()), 0);
  }
  // A text file under the plug-in's name, which the tool must reject rather than skip.
  if (c.brokenIn) std::ofstream(path(std::string(c.brokenIn) + "/orvane76.clap")) << "no plug-in\n";
  // c.option decides whether run appends --plugin.
  const ToolRun r = run({"in.wav", "out.wav", "--tail", "0"}, c.option);
  if (!c.message) {
    EXPECT_EQ(r.code, 0) << r.err;
    return;
  }
  EXPECT_EQ(r.code, 1);
  // rfind at position 0 checks that stderr starts with this text; the rest of the line is not
  // checked.
  EXPECT_EQ(r.err.rfind(
                "orvane76-render: " + path(c.message) + "/orvane76.clap: not a CLAP plug-in (", 0),
            0u)
      << r.err;
}

// option_first: --plugin wins over a broken file in a. clap_path_in_order: a broken file in a is
// taken and fails even with a good one in b. home_is_used: a broken file in home/.clap fails,
// which proves ~/.clap is searched.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginSearch,
    ::testing::Values(
        SearchCase{"option_first", nullptr, "a", true, true, nullptr},
        SearchCase{"clap_path_in_order", "b", "a", true, false, "a"},
        SearchCase{"clap_path_before_home", "b", "home/.clap", true, false, nullptr},
        SearchCase{"home_after_clap_path", "home/.clap", nullptr, true, false, nullptr},
        SearchCase{"home_without_clap_path", "home/.clap", nullptr, false, false, nullptr},
        SearchCase{"home_is_used", nullptr, "home/.clap", true, false, "home/.clap"}),
    [](const ::testing::TestParamInfo<SearchCase> &i) { return std::string(i.param.name); });

TEST_F(PluginSearch, NamesTheFoldersSearchedWhenNoneHoldsIt) {
  // A plug-in installed in a system folder would be found, so the test cannot run there.
  for (const char *system : {"/usr/lib/clap/orvane76.clap", "/usr/local/lib/clap/orvane76.clap"})
    if (access(system, F_OK) == 0) GTEST_SKIP() << "installed on this machine: " << system;
  searchIn(true);
  const ToolRun r = run({"in.wav", "out.wav"}, false);
  EXPECT_EQ(r.code, 1);
  // The folders are named in search order: CLAP_PATH's, then ~/.clap, then the two system folders.
  EXPECT_EQ(r.err, "orvane76-render: orvane76.clap is in none of " + path("a") + ", " + path("b") +
                       ", " + path("home") +
                       "/.clap, /usr/lib/clap, /usr/local/lib/clap (install it, or give "
                       "--plugin PATH or CLAP_PATH)\n");
  // No output is created when no plug-in is found.
  EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "a", "b", "home"}));
}

// ---- Outputs that are links, pipes or devices

TEST_F(RenderTool, SymbolicLinksAreFollowedToTheirTargets) {
  // Three links: a relative one to a file that does not exist yet, an absolute one to another, and
  // one to a file that already holds text.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  std::ofstream(path("sub/old.png")) << "an older picture\n";
  ASSERT_EQ(symlink("sub/out.wav", path("out.wav").c_str()), 0);  // to a file not there yet
  ASSERT_EQ(symlink(path("sub/state.txt").c_str(), path("s.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub/old.png", path("plot.png").c_str()), 0);  // to an existing file
  const ToolRun r =
      run({"in.wav", "out.wav", "--tail", "0", "--save-state", "s.txt", "--plot", "plot.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char *link : {"out.wav", "s.txt", "plot.png"}) {
    struct stat st;
    ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is still a link";
  }
  // 0.1 s at 48000 Hz is 4800 frames, written to the link's target.
  EXPECT_EQ(readAudio(path("sub/out.wav")).info.frames, 4800);
  EXPECT_EQ(stateParams(path("sub/state.txt")).size(), 19u);
  int w = 0, h = 0;
  bool uniform = true;
  // The old text in the plot's target has been replaced by a readable PNG.
  EXPECT_TRUE(pngSize(path("sub/old.png"), w, h, uniform));
  std::set<std::string> inSub;
  for (const auto &e : std::filesystem::directory_iterator(path("sub")))
    inSub.insert(e.path().filename());
  EXPECT_EQ(inSub, (std::set<std::string>{"out.wav", "state.txt", "old.png"}))
      << "no temporary file is left";
}

// Everything a reader of a FIFO got, read after the writer is gone (the
// pipe's buffer holds it all for these small files).
std::string drain(int fd) {
  // Reads until read returns 0 at end of file or an error, such as EAGAIN on this non-blocking
  // descriptor.
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  return got;
}

TEST_F(RenderTool, FifosAreWrittenInPlace) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  for (const char *fifo : {"out.flac", "s.txt", "out.wav"})
    ASSERT_EQ(mkfifo(path(fifo).c_str(), 0644), 0);
  // Readers open first, without blocking, so the tool's opens do not wait.
  const int audio = open(path("out.flac").c_str(), O_RDONLY | O_NONBLOCK);
  const int state = open(path("s.txt").c_str(), O_RDONLY | O_NONBLOCK);
  const ToolRun r = run({"in.wav", "out.flac", "--tail", "0", "--save-state", "s.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::ofstream(path("got.flac"), std::ios::binary) << drain(audio);
  std::ofstream(path("got.txt")) << drain(state);
  close(audio);
  close(state);
  EXPECT_EQ(readAudio(path("got.flac")).samples.size(), 4800u);
  EXPECT_EQ(stateParams(path("got.txt")).size(), 19u);

  // WAV needs to seek back to its header, which a pipe cannot.
  const int wav = open(path("out.wav").c_str(), O_RDONLY | O_NONBLOCK);
  // The reader stays open during the run so the tool's open does not block, and is closed only
  // after.
  const ToolRun w = run({"in.wav", "out.wav", "--tail", "0"});
  close(wav);
  EXPECT_EQ(w.code, 1);
  // Exactly one error line, and the exit code is 1.
  EXPECT_EQ(std::count(w.err.begin(), w.err.end(), '\n'), 1) << w.err;
  EXPECT_NE(w.err.find("out.wav: cannot write"), std::string::npos) << w.err;

  // The tool wrote into the FIFOs and did not replace them with regular files.
  for (const char *fifo : {"out.flac", "s.txt", "out.wav"}) {
    struct stat st;
    ASSERT_EQ(lstat(path(fifo).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo << " is still a FIFO";
  }
  // got.flac and got.txt are the test's own copies of what the readers received.
  EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "out.flac", "s.txt", "out.wav", "got.flac",
                                            "got.txt"}));
}

TEST_F(RenderTool, CharacterDevicesAreWrittenInPlace) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  // A null device node of our own where we may make one, so that a fault
  // cannot replace the system's; else the system's, which this user cannot
  // replace either.
  std::string device = path("null");
  // Creating a device node is normally privileged; where it succeeds it must also open, since some
  // folders refuse device nodes, and an unusable one is removed.
  bool own = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (own) {
    const int fd = open(device.c_str(), O_WRONLY);
    own = fd >= 0;
    if (own) {
      close(fd);
    } else {
      unlink(device.c_str());
    }
  }
  if (!own) {
    // As root, a render to /dev/null could replace the system's device, so the test skips.
    if (geteuid() == 0) GTEST_SKIP() << "no usable device node in " << dir;
    device = "/dev/null";
  }
  const ToolRun r = run({"in.wav", device, "--tail", "0", "--save-state", "s.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // The path is still a character device with the same numbers, so it was written in place, not
  // replaced.
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  std::set<std::string> expected = {"in.wav", "s.txt"};
  if (own) expected.insert("null");
  EXPECT_EQ(files(), expected) << "no temporary file is left";
}

// ---- Bad input: one line on stderr, a failing exit code, nothing written

struct BadCase {
  // args is the full command line; withPlugin and withoutX are passed on to run.
  const char *name;
  std::vector<std::string> args;
  const char *message;  // part of the error line
  bool withPlugin = true;
  bool withoutX = false;  // no DISPLAY and no Xvfb on the PATH
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class BadInput : public RenderTool, public ::testing::WithParamInterface<BadCase> {
 protected:
  void SetUp() override {
    RenderTool::SetUp();
    // A stereo 16-bit input whose bytes must survive every case.
    writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
               testSignal(2, 48000, 0.1));
    writeAudio(path("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 48000,
               testSignal(3, 48000, 0.1));
    std::ofstream(path("text.wav")) << "not audio\n";
    // "0=2" followed by 70000 newlines makes the file over 70000 bytes, which the tool must refuse
    // to read as a state.
    std::ofstream(path("huge.txt")) << "0=2" << std::string(70000, '\n');
    // A link to the input, for the case that names the input through it.
    ASSERT_EQ(symlink("in.wav", path("link.wav").c_str()), 0);
  }
};

TEST_P(BadInput, FailsWithOneLineAndWritesNothing) {
  const BadCase &c = GetParam();
  // The listing before the run; afterwards it must be the same, so nothing is written, not even a
  // temporary file.
  const std::set<std::string> before = files();
  const std::string input = slurp(path("in.wav"));
  const ToolRun r = run(c.args, c.withPlugin, c.withoutX);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.err.rfind("orvane76-render: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(files(), before);
  EXPECT_EQ(slurp(path("in.wav")), input);
}

// out_is_in_by_path and out_is_in_through_link show files are compared as files, not by name.
// Cases that give their own --plugin pass withPlugin false; screenshot_without_x also passes
// withoutX true.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"missing_input", {"nothere.wav", "out.wav"}, "no such file"},
        BadCase{"not_audio", {"text.wav", "out.wav"}, "not a readable audio file"},
        BadCase{"three_channels", {"three.wav", "out.wav"}, "mono or stereo"},
        BadCase{"out_is_in", {"in.wav", "in.wav"}, "is the input file"},
        BadCase{"out_is_in_by_path", {"in.wav", "./in.wav"}, "is the input file"},
        BadCase{"out_is_in_through_link", {"in.wav", "link.wav"}, "is the input file"},
        BadCase{"plot_is_in", {"in.wav", "out.wav", "--plot", "./in.wav"}, "is the input file"},
        BadCase{"same_two_outputs", {"in.wav", "out.wav", "--save-state", "out.wav"}, "same file"},
        BadCase{"missing_folder", {"in.wav", "nofolder/out.wav"}, "no such folder"},
        BadCase{"plugin_not_clap",
                {"in.wav", "out.wav", "--plugin", "text.wav"},
                "not a CLAP plug-in",
                false},
        BadCase{"plugin_without_entry",
                {"in.wav", "out.wav", "--plugin", U76_PLAIN_LIBRARY},
                "not a CLAP plug-in",
                false},
        BadCase{"plugin_missing",
                {"in.wav", "out.wav", "--plugin", "none.clap"},
                "no such plug-in file",
                false},
        BadCase{"block_zero", {"in.wav", "out.wav", "--block", "0"}, "--block"},
        BadCase{"block_not_a_number", {"in.wav", "out.wav", "--block", "many"}, "--block"},
        BadCase{"threads_zero", {"in.wav", "out.wav", "--threads", "0"}, "--threads"},
        BadCase{"threads_too_many", {"in.wav", "out.wav", "--threads", "64"}, "--threads"},
        BadCase{"unknown_parameter",
                {"in.wav", "out.wav", "--set", "Volume=3"},
                "parameters: \"Input\", \"Output\""},
        BadCase{"ambiguous_parameter",
                {"in.wav", "out.wav", "--set", "out=1"},
                "ambiguous: \"Output\", \"Output 2\", \"Output level\""},
        BadCase{"value_not_read",
                {"in.wav", "out.wav", "--set", "Attack=fast"},
                "expected a number from 0 to 7 or \"Off\""},
        BadCase{"choice_not_named",
                {"in.wav", "out.wav", "--set", "Ratio=7"},
                "one of \"4:1\", \"8:1\""},
        BadCase{"value_out_of_range",
                {"in.wav", "out.wav", "--set", "Input level=5"},
                "from 10 to 10000"},
        BadCase{"missing_state", {"in.wav", "out.wav", "--state", "nostate.txt"}, "cannot read"},
        BadCase{"not_a_state",
                {"in.wav", "out.wav", "--state", "text.wav"},
                "--state text.wav: not a saved state"},
        BadCase{"unknown_extension",
                {"in.wav", "out.mp3"},
                "out.mp3: unknown extension .mp3 (supported: .wav, .flac, .aif, .aiff, .aifc, .ogg "
                "or .oga)"},
        BadCase{"unknown_extension_in_demo", {"--demo", "demo.xyz"}, "unknown extension .xyz"},
        BadCase{"oversized_state", {"in.wav", "out.wav", "--state", "huge.txt"}, "refused"},
        BadCase{
            "float_in_flac", {"in.wav", "out.flac", "--format", "float"}, "FLAC cannot hold float"},
        BadCase{"unknown_format", {"in.wav", "out.wav", "--format", "mp3"}, "not one of"},
        BadCase{"no_output", {"in.wav"}, "expected IN and OUT"},
        BadCase{"screenshot_without_x",
                {"in.wav", "out.wav", "--screenshot", "e.png"},
                "needs an X display",
                true,
                true}),
    [](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

// ---- What the summary reports

// The number after `label` on the summary line starting with `line`.
double figure(const std::string &out, const std::string &line, const std::string &label) {
  // line must start a line, which is why callers prepend "\n" to the output. label is searched
  // from there onward, and strtod skips the blanks after it. A missing line or label gives NaN,
  // which EXPECT_EQ never accepts.
  const size_t at = out.find("\n" + line);
  const size_t l = at == std::string::npos ? at : out.find(label, at);
  return l == std::string::npos ? NAN : std::strtod(out.c_str() + l + label.size(), nullptr);
}

// The tail is silence after the input: it changes neither the input's level
// nor the gain reduction, which is measured against a small-signal gain taken
// apart from the render.
TEST_F(RenderTool, TailMovesNeitherInputLevelNorGainReduction) {
  // Tails of 0, 1 and 3 s on the same second of input; each run's figures must equal the first
  // run's.
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 1.0));
  std::vector<ToolRun> runs;
  for (const char *tail : {"0", "1", "3"})
    runs.push_back(run({"in.wav", "out.wav", "--tail", tail, "--set", "Input=6"}));
  for (const ToolRun &r : runs) {
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string out = "\n" + r.out;
    const std::string first = "\n" + runs[0].out;
    EXPECT_EQ(figure(out, "input", "RMS"), figure(first, "input", "RMS")) << r.out;
    EXPECT_EQ(figure(out, "gain reduction", "gain of"), figure(first, "gain reduction", "gain of"))
        << r.out;
    EXPECT_EQ(figure(out, "gain reduction", "largest"), figure(first, "gain reduction", "largest"))
        << r.out;
  }
  // More than 3 dB of reduction, so the equal figures are not all zero.
  EXPECT_GT(figure("\n" + runs[0].out, "gain reduction", "largest"), 3) << runs[0].out;
}

TEST_F(RenderTool, SummaryNamesThePluginFileItLoaded) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  const ToolRun r = run({"in.wav", "out.wav", "--tail", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The summary's first line is the plug-in's path, here the one --plugin named.
  EXPECT_EQ(r.out.rfind(std::string("plug-in  ") + U76_CLAP_PATH + "\n", 0), 0u) << r.out;
}

struct StateFileCase {
  const char *name;
  // Either text is written as the state file or, when null, the plug-in's own saved state is, with
  // replace applied.
  const char *text;      // the file; null: the state the plug-in saves, with `replace` applied
  const char *replace;   // a line "KEY=VALUE" that replaces the saved line of KEY, or null
  const char *warnings;  // '|'-separated parts of the summary's warning; null: no warning
  const char *error;     // the one error line, or null when the render succeeds
};

void PrintTo(const StateFileCase &c, std::ostream *os) { *os << c.name; }

class StateFiles : public RenderTool, public ::testing::WithParamInterface<StateFileCase> {
 protected:
  // The state the plug-in saves at its defaults, with one line replaced.
  std::string savedWith(const char *replace) {
    // A render at defaults produces the complete state the plug-in writes.
    const ToolRun r = run({"in.wav", "saved.wav", "--tail", "0", "--save-state", "full.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string text = slurp(path("full.txt"));
    if (!replace) return text;
    const std::string line = replace;
    // The key keeps its '=', so "1=" cannot match the line of 17; the leading "\n" lets it match a
    // first line, and the line is found in text that also starts with "\n".
    const std::string key = "\n" + line.substr(0, line.find('=') + 1);
    text = "\n" + text;
    const size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    // Replaces from the start of that line to its newline; a last line without a newline is
    // replaced to the end of the text. The added leading "\n" is dropped on return.
    if (at != std::string::npos) text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
    return text.substr(1);
  }
};

// Ids, not names, in the expectations: the warning names parameters as the plug-in does.
TEST_P(StateFiles, SayWhatTheyLeaveToTheDefaults) {
  // s.txt is written before the render, from text or from the modified saved state.
  const StateFileCase &c = GetParam();
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  std::ofstream(path("s.txt")) << (c.text ? std::string(c.text) : savedWith(c.replace));
  const ToolRun r = run({"in.wav", "out.wav", "--tail", "0", "--state", "s.txt"});
  if (c.error) {
    EXPECT_EQ(r.code, 1);
    // On error stderr is exactly one line, naming the state file.
    EXPECT_EQ(r.err, std::string("orvane76-render: --state s.txt: ") + c.error + "\n");
    return;
  }
  ASSERT_EQ(r.code, 0) << r.err;
  const size_t at = r.out.find("warning  --state s.txt: ");
  if (!c.warnings) {
    EXPECT_EQ(at, std::string::npos) << r.out;
    return;
  }
  ASSERT_NE(at, std::string::npos) << r.out;
  // The warning line, from its start up to its newline.
  const std::string warning = r.out.substr(at, r.out.find('\n', at) - at);
  std::istringstream parts(c.warnings);
  // Each '|'-separated part must appear somewhere in that one line; e.g. "partial" needs the
  // unreadable key 2 and the missing keys 3, 4 and 18 named.
  for (std::string part; std::getline(parts, part, '|');)
    EXPECT_NE(warning.find(part), std::string::npos) << part << " in " << warning;
  EXPECT_NE(warning.find("; these took their defaults"), std::string::npos) << warning;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFiles,
    ::testing::Values(StateFileCase{"empty", "", nullptr, nullptr, "the file is empty"},
                      StateFileCase{"blank_lines", "\n \n", nullptr, nullptr, "the file is empty"},
                      StateFileCase{"partial", "0=2\n1=9\n2=\n", nullptr,
                                    ": no readable value for 2 (|; no line for 3 (|, 4 (|, 18 (",
                                    nullptr},
                      StateFileCase{"one_unreadable", nullptr, "17=loud",
                                    ": no readable value for 17 (", nullptr},
                      StateFileCase{"complete", nullptr, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<StateFileCase> &i) { return std::string(i.param.name); });

TEST_F(PluginSearch, ClapPathFoldersAreSearchedWithTheirSubfolders) {
  // Nothing is in a or b themselves; the plug-in sits two folders below b.
  searchIn(true);
  ASSERT_EQ(mkdir(path("b/vendor").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("b/vendor/orvane").c_str(), 0755), 0);
  ASSERT_EQ(symlink(U76_CLAP_PATH, path("b/vendor/orvane/orvane76.clap").c_str()), 0);
  const ToolRun r = run({"in.wav", "out.wav", "--tail", "0"}, false);
  ASSERT_EQ(r.code, 0) << r.err;
  // The summary names the nested path, so the tool found it there.
  EXPECT_EQ(r.out.rfind("plug-in  " + path("b/vendor/orvane/orvane76.clap") + "\n", 0), 0u)
      << r.out;
}

// ---- Factory presets

TEST_F(RenderTool, ListsTheFactoryPresetsItDiscovers) {
  // --list-presets needs no input or output.
  const ToolRun r = run({"--list-presets"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (int k = 0; k < preset::COUNT; ++k) {
    // Each name starts a line and is followed by a space; its description appears anywhere in the
    // output.
    EXPECT_NE(r.out.find(std::string("\n") + preset::ALL[k].name + " "), std::string::npos)
        << preset::ALL[k].name;
    EXPECT_NE(r.out.find(preset::ALL[k].description), std::string::npos) << preset::ALL[k].name;
  }
}

TEST_F(RenderTool, PresetByNameKeyOrPrefixSetsItsValuesBeforeTheSettings) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  // The preset's values as the header gives them, indexed by parameter id.
  const int k = preset::byKey("room-all-buttons");
  ASSERT_GE(k, 0);
  double want[PARAM_COUNT];
  preset::values(k, want);
  // The same preset by its display name, its key, and a prefix in capitals.
  for (const char *name : {"Room mics, all buttons", "room-all-buttons", "ROOM"}) {
    const ToolRun r = run({"in.wav", "out.wav", "--tail", "0", "--preset", name, "--set",
                           "Output level=-3", "--save-state", "s.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::map<int, double> s = stateParams(path("s.txt"));
    ASSERT_FALSE(s.empty());
    for (const auto &[id, v] : s)
      EXPECT_EQ(v, id == pid::OUTPUT_LEVEL ? -3 : want[id]) << name << ", " << id;
  }
}

TEST_F(RenderTool, SummaryNamesThePresetItLoaded) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  const struct {
    std::vector<std::string> preset;
    const char *line;  // the summary's second line
  } cases[] = {
      {{"--preset", "snare"}, "preset   Snare snap\n"},
      {{"--preset", "TWO STAGES"}, "preset   Two stages, smooth vocal\n"},
      {{"--preset", "peak-catcher"}, "preset   Peak catcher\n"},
      {{"--preset", "Mix glue"}, "preset   Mix glue\n"},
      {{}, "input    "},
  };
  // The second line names the preset; without --preset it is the input line instead.
  for (const auto &c : cases) {
    std::vector<std::string> args = {"in.wav", "out.wav", "--tail", "0"};
    args.insert(args.end(), c.preset.begin(), c.preset.end());
    const ToolRun r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // One past the first newline is where the second line starts.
    const size_t second = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.compare(second, std::strlen(c.line), c.line), 0) << r.out;
  }
}

TEST_F(RenderTool, UnknownOrAmbiguousPresetFailsWithOneLine) {
  writeAudio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, testSignal(1, 48000, 0.1));
  const ToolRun unknown = run({"in.wav", "out.wav", "--preset", "no such"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err,
            "orvane76-render: --preset no such: no such preset (see --list-presets)\n");
  // "a" is a prefix of more than one preset, so the choice is refused rather than guessed.
  const ToolRun several = run({"in.wav", "out.wav", "--preset", "a"});
  EXPECT_EQ(several.code, 1);
  EXPECT_EQ(several.err,
            "orvane76-render: --preset a: several presets start so (see --list-presets)\n");
  // Neither refusal writes any file.
  EXPECT_EQ(files(), std::set<std::string>{"in.wav"});
}

}  // namespace
