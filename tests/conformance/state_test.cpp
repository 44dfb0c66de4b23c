// Saved state as hosts handle it: reproducible to the byte, read through
// streams that deliver a few bytes at a time, and hostile data refused or
// absorbed without harm.

#include "rig.h"

#include "params/table.h"

#include <random>

namespace {

// Byte counts handed to the chunked stream readers and writers. Small primes make chunk boundaries
// fall at shifting offsets within the saved "id=value" lines.
const std::vector<uint32_t> PRIMES = {1, 2, 3, 5, 7, 11, 13};

class State : public Conformance {
 protected:
  // Random values for every parameter, within range; stepped ones on a step.
  void randomValues(std::mt19937_64 &rng) {
    // Each index below count() is used directly as a parameter id.
    for (clap_id id = 0; id < rig.params()->count(rig.plugin()); ++id) {
      const clap_param_info_t pi = info(id);
      // Draws uniformly in [min, max). Stepped parameters are then rounded to the nearest whole
      // value, e.g. 2.6 becomes 3.
      double v = std::uniform_real_distribution<double>(pi.min_value, pi.max_value)(rng);
      if (pi.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
      set(id, v);
    }
  }

  std::vector<double> values() const {
    std::vector<double> v;
    for (clap_id id = 0; id < rig.params()->count(rig.plugin()); ++id) v.push_back(rig.value(id));
    return v;
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed save
  // yields an empty string, which the callers' comparisons then report.
  std::string saved() const {
    std::string s;
    EXPECT_TRUE(rig.saveState(s));
    return s;
  }
};

// Round 0 saves the defaults; each later round randomises all parameters first. A fresh instance
// must load the save, re-save identical bytes, and report every value equal to the original's.
TEST_F(State, SaveLoadSaveIsByteForByte) {
  std::mt19937_64 rng(76);
  for (int round = 0; round < 20; ++round) {
    if (round > 0) randomValues(rng);
    const std::string a = saved();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(saved(), a) << "two saves differ";
    chk::Rig other(library(), pluginId());
    ASSERT_TRUE(other.loadState(a));
    std::string b;
    ASSERT_TRUE(other.saveState(b));
    EXPECT_EQ(b, a) << "round " << round;
    for (clap_id id = 0; id < rig.params()->count(rig.plugin()); ++id)
      EXPECT_EQ(other.value(id), rig.value(id)) << "param " << id;
  }
}

// "Oversampling" is saved under its own key; a state from before it existed
// (no such line) opens at "Off", whatever the instance had before.
TEST_F(State, OversamplingHasItsOwnKeyAndOlderStatesOpenAtOff) {
  set(pid::OVERSAMPLING, 2);
  const std::string text = saved();
  // The key is the numeric id, so with value 2 the expected line reads "<id>=2" with a newline.
  const std::string line = std::to_string(int(pid::OVERSAMPLING)) + "=2\n";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  chk::Rig other(library(), pluginId());
  ASSERT_TRUE(other.loadState(text));
  EXPECT_EQ(other.value(pid::OVERSAMPLING), 2);
  std::string older = text;
  // Cutting out just that line gives a state without the key. Loading it onto `other`, which
  // currently holds 2, must reset the value to 0 instead of keeping it.
  older.erase(at, line.size());
  ASSERT_TRUE(other.loadState(older));
  EXPECT_EQ(other.value(pid::OVERSAMPLING), 0);
  EXPECT_EQ(other.value(pid::TAPER), rig.value(pid::TAPER));
}

// A project saved before the parameters got their present names: states and
// automation hold ids, so every value comes back, under the new names.
TEST_F(State, StateSavedUnderTheEarlierNamesLoadsTheSameValues) {
  // Values for ids 0 to 18 plus an unknown id 999, and nothing for ids 19 to 21. Those three must
  // come out as 0, as `want` shows.
  const std::string earlier =
      "0=3.5\n1=7.25\n2=6\n3=2\n4=5\n5=13.5\n6=1\n7=3.25\n8=1\n9=180\n10=1\n11=6.5\n"
      "12=0\n13=5\n14=4.75\n15=1500\n16=0\n17=-4.5\n18=2\n999=0.5\n";
  const std::vector<double> want = {
      3.5, 7.25, 6,    2,    5, 13.5, 1, 3.25, 1, 180, 1, 6.5,
      0,   5,    4.75, 1500, 0, -4.5, 2, 0,    0, 0};  // oversampling, stereo link: off then;
                                                       // sidechain source: internal

  ASSERT_TRUE(rig.loadState(earlier));
  EXPECT_EQ(values(), want);
  std::string again = earlier;
  // The expected re-save is the earlier text with "19=0", "20=0" and "21=0" lines inserted just
  // before the 999 line. So the 999 line is written back as loaded, after the known ids.
  again.insert(again.find("999="), "19=0\n20=0\n21=0\n");
  EXPECT_EQ(saved(), again) << "the learned peak and every value saved again as loaded";
  const std::pair<clap_id, const char *> renamed[] = {{4, "Ratio"},
                                                      {5, "Variable ratio"},
                                                      {7, "Dry"},
                                                      {8, "Sidechain HPF"},
                                                      {10, "Stack (stage 2)"}};
  for (const auto &[id, name] : renamed) EXPECT_STREQ(info(id).name, name);
  char text[64] = "";
  // Id 4 loaded as 5 must display as the text "Variable".
  ASSERT_TRUE(rig.params()->value_to_text(rig.plugin(), 4, rig.value(4), text, sizeof text));
  EXPECT_STREQ(text, "Variable");
}

TEST_F(State, LoadsThroughSmallPrimeSizedChunks) {
  std::mt19937_64 rng(11);
  randomValues(rng);
  const std::string text = saved();
  const std::vector<double> want = values();
  for (size_t start = 0; start < PRIMES.size(); ++start) {
    // Each pass drops one more leading prime, e.g. start 3 reads in chunks of 5, 7, 11 and 13
    // bytes.
    std::vector<uint32_t> chunks(PRIMES.begin() + long(start), PRIMES.end());
    chk::Rig other(library(), pluginId());
    chk::ChunkReader r(text, chunks);
    ASSERT_TRUE(other.loadState(r)) << "chunks from " << chunks.front();
    std::string back;
    ASSERT_TRUE(other.saveState(back));
    EXPECT_EQ(back, text) << "chunks from " << chunks.front();
  }
}

TEST_F(State, SavesThroughAStreamTakingFewBytesAtATime) {
  std::mt19937_64 rng(13);
  randomValues(rng);
  const std::string whole = saved();
  // The writer accepts PRIMES-sized pieces, so the same text must arrive through many short
  // writes.
  chk::ChunkWriter w(PRIMES);
  ASSERT_TRUE(rig.saveState(w));
  EXPECT_EQ(w.text, whole);

  chk::ChunkWriter failing;
  // The writer refuses halfway through the text, and saveState must then report failure.
  failing.failAt = whole.size() / 2;
  EXPECT_FALSE(rig.saveState(failing)) << "a refused write reported as success";
}

TEST_F(State, MegabyteOfRandomBytesIsRefusedWithoutHarm) {
  std::mt19937_64 rng(1);
  randomValues(rng);
  const std::string before = saved();
  // 1 << 20 = 1048576 bytes, later overwritten with random bytes.
  std::string junk(1 << 20, '\0');
  for (char &c : junk) c = char(rng());
  // Tried once with an empty chunk list and once with PRIMES. Each refused load must leave the
  // saved text unchanged, and the instance must then still activate and process a block cleanly.
  for (const std::vector<uint32_t> &chunks : {std::vector<uint32_t>{}, PRIMES}) {
    chk::ChunkReader r(junk, chunks);
    EXPECT_FALSE(rig.loadState(r));
    EXPECT_EQ(saved(), before) << "a refused load changed the instance";
  }
  ASSERT_TRUE(rig.activate(48000, 1, 512));
  ASSERT_TRUE(rig.startProcessing());
  chk::Call c(2, 2, 512, false);
  fillSignal(c.in, 0, 48000);
  EXPECT_EQ(c.run(rig), "");
}

// Short junk is read as text: whatever it sets stays within every range.
TEST_F(State, ShortJunkLeavesEveryValueInRange) {
  std::mt19937_64 rng(2);
  const char alphabet[] = "0123456789=\n.-+eEnaif x\r\t";
  for (int round = 0; round < 200; ++round) {
    // Sizes run from 0 to 2999 bytes. Even rounds draw from the text alphabet and odd rounds use
    // raw bytes; every third round is read in PRIMES chunks.
    std::string junk(size_t(rng() % 3000), '\0');
    const bool text = round % 2 == 0;
    // sizeof alphabet - 1 leaves out the string's terminating nul.
    for (char &c : junk) c = text ? alphabet[rng() % (sizeof alphabet - 1)] : char(rng());
    chk::ChunkReader r(junk, round % 3 == 0 ? PRIMES : std::vector<uint32_t>{});
    // Unlike the megabyte test, loading here must succeed. The round then checks every value is in
    // range and that a save of the result round-trips byte for byte.
    ASSERT_TRUE(rig.loadState(r)) << "round " << round;
    for (clap_id id = 0; id < rig.params()->count(rig.plugin()); ++id) {
      const clap_param_info_t pi = info(id);
      const double v = rig.value(id);
      ASSERT_TRUE(v >= pi.min_value && v <= pi.max_value) << "param " << id << " = " << v;
    }
    const std::string a = saved();
    chk::Rig other(library(), pluginId());
    ASSERT_TRUE(other.loadState(a));
    std::string b;
    ASSERT_TRUE(other.saveState(b));
    ASSERT_EQ(b, a) << "round " << round;
  }
}

TEST_F(State, ReadErrorEndsTheStream) {
  std::mt19937_64 rng(3);
  randomValues(rng);
  const std::string text = saved();
  chk::Rig other(library(), pluginId());
  chk::ChunkReader r(text, PRIMES);
  // The reader delivers every byte and then reports an error instead of end of stream. The load
  // must still succeed and reproduce the original state.
  r.failAt = text.size();  // every byte arrives, then the stream fails instead of ending
  ASSERT_TRUE(other.loadState(r));
  std::string back;
  ASSERT_TRUE(other.saveState(back));
  EXPECT_EQ(back, text);
}

TEST_F(State, LoadWhileProcessingTakesEffectCleanly) {
  ASSERT_TRUE(rig.activate(48000, 1, 512));
  ASSERT_TRUE(rig.startProcessing());
  std::mt19937_64 rng(4);
  std::vector<std::string> states;
  for (int k = 0; k < 4; ++k) {
    randomValues(rng);
    states.push_back(saved());
  }
  uint64_t pos = 0;
  // States are loaded at blocks 0, 5, …, 35, cycling through the four saved states (k/5 = 0..7,
  // taken mod 4). Every one of the 40 blocks must process without a fault.
  for (int k = 0; k < 40; ++k) {
    if (k % 5 == 0) {
      ASSERT_TRUE(rig.loadState(states[size_t(k / 5) % states.size()]));
    }
    chk::Call c(2, 2, 512, false);
    fillSignal(c.in, pos, 48000);
    ASSERT_EQ(c.run(rig), "") << "block " << k;
    pos += 512;
    rig.pump();
  }
}

}  // namespace
