// Saving and restoring the instance state through "clap.state".

#include "fixture.h"
#include "params/table.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The exact text a fresh instance saves: one "id=value" line per parameter in id order, then the
// 999 line. DefaultText and the short-write tests compare against it byte for byte, so it must
// change whenever a default changes.
const char DEFAULT_TEXT[] =
    "0=2\n1=9\n2=4\n3=4\n4=0\n5=8\n6=0\n7=0\n8=0\n9=100\n10=0\n11=5\n12=4\n13=4\n14=5\n"
    "15=3000\n16=0\n17=0\n18=0\n19=0\n20=1\n21=0\n999=0\n";

// Per-id defaults, lower bounds and upper bounds that the tests expect the plug-in to report.
// setOdd and RoundTripIsBitExact pick values inside MINS..MAXS, so an id outside these bounds
// would be clamped and fail the exact comparisons.
const double DEFAULTS[PARAM_COUNT] = {2, 9, 4, 4, 0,    8, 0, 0, 0, 100, 0,
                                      5, 4, 4, 5, 3000, 0, 0, 0, 0, 1,   0};
const double MINS[PARAM_COUNT] = {0, 0, 0, 1, 0,  4, 0,   0, 0, 20, 0,
                                  0, 0, 1, 0, 10, 0, -36, 0, 0, 0,  0};
const double MAXS[PARAM_COUNT] = {10, 10, 7, 7,  5,     20, 3,  10, 1, 600, 1,
                                  10, 7,  7, 10, 10000, 1,  24, 2,  2, 1,   1};

// An input stream serving `text` in pieces, optionally failing after `failAfter` bytes.
struct Source {
  std::string text;
  // Bytes served per read call at most; SIZE_MAX means the whole remaining text in one call.
  size_t piece = SIZE_MAX;
  // Once pos reaches failAfter, every later read returns failResult. Reads before that point are
  // cut short so they stop exactly at failAfter.
  size_t failAfter = SIZE_MAX;
  int64_t failResult = -1;
  size_t pos = 0;
  // The stream's ctx points back at this Source, so the stream must be used only while this object
  // stays where it was built.
  clap_istream_t stream{this, read};

  static int64_t CLAP_ABI read(const clap_istream_t *s, void *buf, uint64_t size) {
    auto self = static_cast<Source *>(s->ctx);
    if (self->pos >= self->failAfter) return self->failResult;
    // n is the smallest of what was asked, the piece cap and what is left. At the end of the text
    // it is 0.
    size_t n = std::min<uint64_t>({size, self->piece, self->text.size() - self->pos});
    // Example from ReadErrorAppliesWhatWasRead: piece 3, failAfter 10, pos 9 gives n = min(3, 1) =
    // 1. The reads end exactly at byte 10, and the next call returns failResult.
    n = std::min(n, self->failAfter - self->pos);
    std::memcpy(buf, self->text.data() + self->pos, n);
    self->pos += n;
    return int64_t(n);
  }
};

// An output stream taking at most `piece` bytes per call, failing after `failAfter` bytes.
struct Sink {
  std::string text;
  size_t piece = SIZE_MAX;
  size_t failAfter = SIZE_MAX;
  // With the default, a refusing write accepts 0 bytes rather than reporting an error.
  int64_t failResult = 0;
  int calls = 0;
  clap_ostream_t stream{this, write};

  static int64_t CLAP_ABI write(const clap_ostream_t *s, const void *buf, uint64_t size) {
    auto self = static_cast<Sink *>(s->ctx);
    // Counted before the failure check, so SaveFailsWhenTheStreamRefuses sees refused calls too
    // and can tell whether save kept retrying.
    ++self->calls;
    if (self->text.size() >= self->failAfter) return self->failResult;
    // A short write: at most piece bytes are taken and that count is returned, leaving the caller
    // to send the rest.
    const size_t n = std::min<uint64_t>(size, self->piece);
    self->text.append(static_cast<const char *>(buf), n);
    return int64_t(n);
  }
};

class State : public PluginTest {
 protected:
  // A fatal failure here skips the test body, so no test calls through a null state pointer.
  void SetUp() override {
    PluginTest::SetUp();
    state = inst.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    ASSERT_NE(state, nullptr);
  }
  bool load(Source &src) { return state->load(inst.plugin(), &src.stream); }
  // Wraps the text in a Source with no piece limit and no failure point.
  bool load(const std::string &text) {
    Source src{text};
    return load(src);
  }
  // A failed save is recorded as a test failure, but whatever text the sink received is still
  // returned.
  std::string save() {
    Sink sink;
    EXPECT_TRUE(state->save(inst.plugin(), &sink.stream));
    return sink.text;
  }
  // A state with every value away from its default.
  void setOdd() {
    // Each value goes a third of the way from its bound to the other, e.g. id 9: 20 + (600 - 20) /
    // 3 ≈ 213.33. The reload then also makes the learned peak non-default, so each load case shows
    // whether load resets it.
    for (clap_id id = 0; id < PARAM_COUNT; ++id) set(id, MINS[id] + (MAXS[id] - MINS[id]) / 3);
    ASSERT_TRUE(load(save_with_peak(0.25)));
  }
  std::string save_with_peak(double peak) {
    std::string s = save();
    // Everything from "999=" to the end is replaced, so this relies on the peak line coming last,
    // as in DEFAULT_TEXT. std::to_string prints six decimals, e.g. "999=0.250000".
    s.replace(s.find("999="), std::string::npos, "999=" + std::to_string(peak) + "\n");
    return s;
  }
  std::vector<double> values() {
    std::vector<double> v;
    for (clap_id id = 0; id < PARAM_COUNT; ++id) v.push_back(value(id));
    return v;
  }
  std::string peakLine() {
    const std::string s = save();
    // The tail from "999=" to the end, final line feed included.
    return s.substr(s.find("999="));
  }
  const clap_plugin_state_t *state = nullptr;
};

TEST_F(State, DefaultText) { EXPECT_EQ(save(), DEFAULT_TEXT); }

TEST_F(State, RoundTripIsBitExact) {
  // A fixed seed keeps any failing round reproducible.
  std::mt19937_64 rng(76);
  for (int round = 0; round < 20; ++round) {
    for (clap_id id = 0; id < PARAM_COUNT; ++id) {
      // Round 0 uses the largest double below each maximum, the value most likely to lose its last
      // bit in text. The other rounds draw uniformly from each range.
      std::uniform_real_distribution<double> d(MINS[id], MAXS[id]);
      set(id, round == 0 ? std::nextafter(MAXS[id], MINS[id]) : d(rng));
    }
    const std::vector<double> before = values();
    const std::string text = save();
    // A separate instance must produce identical text again and identical values, compared with
    // memcmp so that even -0 against 0 would count as a difference.
    clh::Instance other(library(), PLUGIN_ID);
    ASSERT_TRUE(other.loadState(text));
    std::string again;
    ASSERT_TRUE(other.saveState(again));
    EXPECT_EQ(again, text);
    auto p = other.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    for (clap_id id = 0; id < PARAM_COUNT; ++id) {
      double v = 0;
      p->get_value(other.plugin(), id, &v);
      EXPECT_EQ(std::memcmp(&v, &before[id], sizeof v), 0)
          << id << ": " << v << " vs " << before[id];
    }
  }
}

TEST_F(State, LearnedPeakRoundTrips) {
  for (const char *text :
       {"0.12345678901234567", "1.5e-07", "99.999999999999986", "100", "1e-300"}) {
    ASSERT_TRUE(load(std::string("999=") + text));
    char expected[64];
    // %.17g gives enough significant digits to tell any two doubles apart. The peak must therefore
    // come back exactly as parsed, both after the first load and after reloading its own output.
    std::snprintf(expected, sizeof expected, "999=%.17g\n", std::strtod(text, nullptr));
    EXPECT_EQ(peakLine(), expected);
    ASSERT_TRUE(load(peakLine()));
    EXPECT_EQ(peakLine(), expected);
  }
}

// Every case starts from setOdd. Ids not listed in `changed` are compared against valueWhenAbsent.
struct LoadCase {
  const char *what;
  const char *text;
  std::vector<std::pair<clap_id, double>> changed;  // all others at their defaults
  const char *peak;                                 // the saved 999 line after loading
};

// Worked readings: "0=50" and "0=-1" clamp to 10 and 0. "5=\n12\n" reads an empty value as 0,
// which clamps to 5's minimum of 4, and "12" has no '=', so it is ignored. Non-finite or
// overflowing numbers leave an id at its absent value. Peaks above 100, negative peaks and nan
// peaks save as 0.
const LoadCase LOADS[] = {
    {"empty", "", {}, "999=0\n"},
    {"one line", "4=3\n", {{4, 3}}, "999=0\n"},
    {"above max", "0=50\n", {{0, 10}}, "999=0\n"},
    {"below min", "0=-1\n", {{0, 0}}, "999=0\n"},
    {"nan", "0=nan\n", {}, "999=0\n"},
    {"infinity", "0=inf\n1=-inf\n", {}, "999=0\n"},
    {"overflowing number", "0=1e400\n", {}, "999=0\n"},
    {"peak above limit", "999=5000\n", {}, "999=0\n"},
    {"peak pinned by an earlier version", "999=1000\n", {}, "999=0\n"},
    {"peak just above limit", "999=100.00000000000001\n", {}, "999=0\n"},
    {"negative peak", "999=-1\n", {}, "999=0\n"},
    {"nan peak", "999=nan\n", {}, "999=0\n"},
    {"no final line feed", "17=-3.5", {{17, -3.5}}, "999=0\n"},
    {"unknown key", "25=7\n-1=3\n1000=4\n", {}, "999=0\n"},
    {"no equals sign", "hello\n4 3\n", {}, "999=0\n"},
    {"garbage around good lines",
     "\x01\xff=\n###\n5=12\n\n=\n7=abc\n",
     {{5, 12}, {0, 0}, {7, 0}},
     "999=0\n"},
    {"empty key reads as 0", "=5\n", {{0, 5}}, "999=0\n"},
    {"leading spaces and trailing junk", "  3=5.5xyz\n", {{3, 5.5}}, "999=0\n"},
    {"carriage returns", "4=2\r\n9=300\r\n", {{4, 2}, {9, 300}}, "999=0\n"},
    {"any order, last wins", "9=300\n4=1\n9=200\n", {{9, 200}, {4, 1}}, "999=0\n"},
    {"value is not spread over lines", "5=\n12\n", {{5, 4}}, "999=0\n"},
    {"exponent form", "15=1.5e3\n17=-3E1\n", {{15, 1500}, {17, -30}}, "999=0\n"},
    {"peak and values", "999=0.5\n0=1\n", {{0, 1}}, "999=0.5\n"},
};

// A session saved before the link existed keeps its channels apart, while a
// new instance starts linked.
TEST_F(State, StateWithoutTheLinkLoadsItOff) {
  // A fresh instance is linked, but a load whose text lacks the link line turns the link off. For
  // this id, the absent value therefore differs from DEFAULTS.
  EXPECT_EQ(value(pid::STEREO_LINK), 1);
  ASSERT_TRUE(load("0=3\n999=0.5\n"));
  EXPECT_EQ(value(pid::STEREO_LINK), 0);
  ASSERT_TRUE(load(std::to_string(int(pid::STEREO_LINK)) + "=1\n"));
  EXPECT_EQ(value(pid::STEREO_LINK), 1);
}

// setOdd before each case proves that load resets every id missing from the text, instead of
// keeping the previous value.
TEST_F(State, LoadCases) {
  for (const LoadCase &c : LOADS) {
    SCOPED_TRACE(c.what);
    setOdd();
    ASSERT_TRUE(load(c.text));
    double expected[PARAM_COUNT];
    for (int id = 0; id < PARAM_COUNT; ++id) expected[id] = valueWhenAbsent(id);
    for (const auto &kv : c.changed) expected[kv.first] = kv.second;
    for (clap_id id = 0; id < PARAM_COUNT; ++id) EXPECT_EQ(value(id), expected[id]) << "id " << id;
    EXPECT_EQ(peakLine(), c.peak);
  }
}

TEST_F(State, LoadWithEmbeddedNulBytes) {
  setOdd();
  // The explicit length of 18 keeps the NUL bytes in the string. The literal is split after the
  // second "\0" so the '5' is not read as part of the escape. "4=3" still applies before the NUL,
  // "1=" followed by NUL reads as 0, and "2=1" after the next line feed still loads.
  ASSERT_TRUE(
      load(std::string("4=3\0junk\n1=\0"
                       "5\n2=1\n",
                       18)));
  EXPECT_EQ(value(4), 3);
  EXPECT_EQ(value(1), 0);
  EXPECT_EQ(value(2), 1);
}

TEST_F(State, OversizedStateChangesNothing) {
  setOdd();
  const std::vector<double> before = values();
  const std::string savedBefore = save();
  std::string big = "4=3\n0=1\n999=2\n";
  // Valid lines come first, yet the whole 70000-byte load must be refused without applying any of
  // them, and the saved text must stay as it was.
  big.resize(70000, '\n');
  EXPECT_FALSE(load(big));
  EXPECT_EQ(values(), before);
  EXPECT_EQ(save(), savedBefore);
}

TEST_F(State, SizeLimitIs65536Bytes) {
  std::string text = "4=3\n";
  // Exactly 65536 bytes load; one byte more is refused.
  text.resize(65536, ' ');
  EXPECT_TRUE(load(text));
  EXPECT_EQ(value(4), 3);
  text += ' ';
  EXPECT_FALSE(load(text));
}

TEST_F(State, ReadErrorAppliesWhatWasRead) {
  // Error results -1, 0 and INT64_MIN all end reading, and load still returns true, having applied
  // the lines that arrived.
  for (int64_t failure : {int64_t(-1), int64_t(0), INT64_MIN}) {
    SCOPED_TRACE(failure);
    setOdd();
    Source src{"4=3\n0=7\n1=1\n"};
    src.failAfter = 10;  // "4=3\n0=7\n1=" arrives, "1\n" does not
    src.failResult = failure;
    src.piece = 3;
    ASSERT_TRUE(load(src));
    EXPECT_EQ(value(4), 3);
    EXPECT_EQ(value(0), 7);
    EXPECT_EQ(value(1), 0);  // "1=" reads as 0
    EXPECT_EQ(value(2), DEFAULTS[2]);
  }
}

TEST_F(State, ReadsByteByByte) {
  Source src{"17=-3.5\n4=2\n"};
  // One byte per read, so every line, sign and decimal point is split across calls.
  src.piece = 1;
  ASSERT_TRUE(load(src));
  EXPECT_EQ(value(17), -3.5);
  EXPECT_EQ(value(4), 2);
}

TEST_F(State, RefusesMissingStreams) {
  // Both a null stream and a stream with a null callback must be refused by load and by save.
  EXPECT_FALSE(state->load(inst.plugin(), nullptr));
  EXPECT_FALSE(state->save(inst.plugin(), nullptr));
  clap_istream_t noRead{nullptr, nullptr};
  clap_ostream_t noWrite{nullptr, nullptr};
  EXPECT_FALSE(state->load(inst.plugin(), &noRead));
  EXPECT_FALSE(state->save(inst.plugin(), &noWrite));
}

TEST_F(State, SaveWritesTheRestAfterShortWrites) {
  // With write calls accepting 1, 7 or 64 bytes, save must keep sending the remainder until the
  // whole text is written.
  for (size_t piece : {size_t(1), size_t(7), size_t(64)}) {
    Sink sink;
    sink.piece = piece;
    ASSERT_TRUE(state->save(inst.plugin(), &sink.stream));
    EXPECT_EQ(sink.text, DEFAULT_TEXT);
  }
}

TEST_F(State, SaveFailsWhenTheStreamRefuses) {
  // Whether a write returns 0 or -1, at the first call or after 10 bytes, save must report
  // failure. A 0 return is not treated as a short write to retry.
  for (int64_t failure : {int64_t(0), int64_t(-1)})
    for (size_t after : {size_t(0), size_t(10)}) {
      SCOPED_TRACE(after);
      Sink sink;
      sink.piece = 5;
      sink.failAfter = after;
      sink.failResult = failure;
      EXPECT_FALSE(state->save(inst.plugin(), &sink.stream));
      EXPECT_LT(sink.calls, 10);  // gives up at once, no endless retry
    }
}

TEST_F(State, LoadsWhileActive) {
  // Loads while activated and processing, then runs a block, so the loaded value must survive the
  // audio path.
  ASSERT_TRUE(inst.activate(48000, 1, 64));
  ASSERT_TRUE(inst.startProcessing());
  ASSERT_TRUE(load("4=2\n"));
  clh::Block b(2, 2, 64);
  EXPECT_EQ(inst.process(b), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(value(4), 2);
}

// Hosts that switch the C library to a locale with a decimal comma must still
// write and read portable states.
TEST_F(State, NumbersIgnoreTheHostLocale) {
  const char *prev = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string saved = prev ? prev : "C";
  bool switched = false;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
    if (std::setlocale(LC_NUMERIC, name)) {
      switched = true;
      break;
    }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
  set(17, -3.5);
  // Results are captured and the original locale restored before any check runs, so the rest of
  // the run does not go on with a decimal comma.
  const std::string text = save();
  const bool loaded = load("0=2.5\n");
  const double input = value(0);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_NE(text.find("17=-3.5\n"), std::string::npos) << text;
  EXPECT_TRUE(loaded);
  EXPECT_EQ(input, 2.5);
}

}  // namespace
