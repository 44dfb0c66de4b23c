// The process call: every buffer shape written, silence without amplifiers, events, bad input.

#include "fixture.h"

#include <cmath>

namespace {

// Input and output channel counts, and whether the block uses 64-bit sample arrays.
struct Shape {
  uint32_t in, out;
  bool is64;
};

// Every combination of mono and stereo input and output, once with 32-bit and once with 64-bit
// arrays.
const Shape SHAPES[] = {
    {2, 2, false}, {1, 1, false}, {1, 2, false}, {2, 1, false},
    {2, 2, true},  {1, 1, true},  {1, 2, true},  {2, 1, true},
};

class Process : public PluginTest {
 protected:
  // Every sample of every channel must be exactly zero.
  static void expectSilent(const clh::Port &p) {
    for (uint32_t ch = 0; ch < p.channels(); ++ch)
      for (uint32_t i = 0; i < p.frames(); ++i)
        ASSERT_EQ(p.get(ch, i), 0.0) << "channel " << ch << " sample " << i;
  }
  // Every sample of every output channel was written with a finite value.
  static void expectWritten(const clh::Port &p) {
    for (uint32_t ch = 0; ch < p.channels(); ++ch)
      for (uint32_t i = 0; i < p.frames(); ++i)
        ASSERT_TRUE(std::isfinite(p.get(ch, i))) << "channel " << ch << " sample " << i;
  }
};

// Outputs start filled with NaN, so any sample left unwritten fails the finite check. 1000 frames
// is more than the activated maximum of 256, yet every frame must still be written.
TEST_F(Process, WritesEveryOutputChannelInEveryShape) {
  ASSERT_TRUE(inst.activate(48000, 1, 256));
  ASSERT_TRUE(inst.startProcessing());
  for (const Shape &s : SHAPES) {
    SCOPED_TRACE(testing::Message() << s.in << " in, " << s.out << " out, " << (s.is64 ? 64 : 32));
    for (uint32_t frames : {1u, 256u, 1000u}) {  // 1000 exceeds the activated maximum
      clh::Block b(s.in, s.out, frames, s.is64);
      b.in.fill(0.5);
      b.out.fill(NAN);
      EXPECT_EQ(inst.process(b), CLAP_PROCESS_CONTINUE);
      expectWritten(b.out);
    }
  }
}

// Output filled with 1 must come back as zeros, both before activation and after deactivation.
TEST_F(Process, SilentBeforeActivationAndAfterDeactivation) {
  clh::Block b(2, 2, 64);
  b.out.fill(1);
  EXPECT_EQ(inst.process(b), CLAP_PROCESS_CONTINUE);
  expectSilent(b.out);
  ASSERT_TRUE(inst.activate(48000, 1, 64));
  inst.deactivate();
  b.out.fill(1);
  EXPECT_EQ(inst.process(b), CLAP_PROCESS_CONTINUE);
  expectSilent(b.out);
}

// A zero-frame block still applies its events: 50 clamps to the maximum of 10.
TEST_F(Process, ZeroFramesStillAppliesEvents) {
  ASSERT_TRUE(inst.activate(48000, 1, 64));
  clh::Block b(2, 2, 0);
  b.events.paramValue(0, 50);
  EXPECT_EQ(inst.process(b), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(value(0), 10);
}

// Malformed process structures a host might hand over.
TEST_F(Process, ToleratesMissingPartsOfTheCall) {
  // A null process pointer, a call with frames but no buffers, an output port with no arrays, and
  // one with null channel pointers must each return CONTINUE.
  ASSERT_TRUE(inst.activate(48000, 1, 64));
  const clap_plugin_t *p = inst.plugin();
  EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_CONTINUE);

  clap_process_t bare{};
  bare.frames_count = 64;
  EXPECT_EQ(p->process(p, &bare), CLAP_PROCESS_CONTINUE);

  // Output port without any sample arrays, and one with null channel pointers.
  clap_audio_buffer_t empty{};
  empty.channel_count = 2;
  float *nulls[2] = {nullptr, nullptr};
  clap_audio_buffer_t holes{};
  holes.data32 = nulls;
  holes.channel_count = 2;
  for (clap_audio_buffer_t *out : {&empty, &holes}) {
    clap_process_t pr{};
    pr.frames_count = 64;
    pr.audio_outputs = out;
    pr.audio_outputs_count = 1;
    EXPECT_EQ(p->process(p, &pr), CLAP_PROCESS_CONTINUE);
  }
}

// When both 32-bit and 64-bit arrays are given, output goes to the 32-bit arrays and the 64-bit
// ones keep their 1.0.
TEST_F(Process, OutputFromThe32BitArraysWhenBothAreGiven) {
  ASSERT_TRUE(inst.activate(48000, 1, 32));
  clh::Block b(2, 2, 32);
  std::vector<double> d0(32, 1.0), d1(32, 1.0);
  double *d64[2] = {d0.data(), d1.data()};
  b.out.buffer().data64 = d64;
  b.out.fill(NAN);
  EXPECT_EQ(inst.process(b), CLAP_PROCESS_CONTINUE);
  expectWritten(b.out);
  EXPECT_EQ(d0[0], 1.0);  // the 64-bit arrays are left alone
  EXPECT_EQ(d1[31], 1.0);
}

}  // namespace
