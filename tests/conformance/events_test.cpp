// Parameter events as hosts send them, well-formed or not, through the process
// call and through a flush; and random automation of every parameter.

#include "rig.h"

#include <clap/events.h>

#include <algorithm>
#include <random>

namespace {

constexpr double RATE = 48000;

// An event list as a host would fill it, through the process call or a flush.
enum class Path { Process, Flush, InactiveFlush };

class Events : public Conformance, public testing::WithParamInterface<Path> {
 protected:
  // The process path is activated with at most 1024 frames, which leaves room for the 256-frame
  // blocks used below. InactiveFlush skips activation, so its events reach an instance that was
  // never activated.
  void SetUp() override {
    Conformance::SetUp();
    if (GetParam() != Path::InactiveFlush) {
      ASSERT_TRUE(rig.activate(RATE, 1, 1024));
      ASSERT_TRUE(rig.startProcessing());
    }
  }

  // Delivers `in` and checks the call.
  void deliver(const clh::InputEvents &in) {
    // Only the Process path runs audio. Flush and InactiveFlush both go through the flush call,
    // and what the plug-in sends back there is checked for faults instead.
    if (GetParam() == Path::Process) {
      chk::Call c(2, 2, 256, false);
      // Each event is copied out of the host-style list through its own get callback, so the call
      // sees exactly what a host would hand over.
      for (uint32_t i = 0; i < in.size(); ++i) c.events.push(*in.list()->get(in.list(), i));
      // Starting from the running position makes consecutive blocks one continuous signal rather
      // than restarting it each time.
      fillSignal(c.in, pos, RATE);
      pos += 256;
      ASSERT_EQ(c.run(rig), "");
    } else {
      clh::OutputEvents out;
      ASSERT_TRUE(rig.flush(in, out));
      ASSERT_EQ(chk::outEventFault(out), "");
    }
  }

  uint64_t pos = 0;
};

// Sending the default last puts each parameter back where it started before the next one is
// tested. NaN is expected to be stored as the maximum, and out-of-range or infinite values as the
// nearer end.
TEST_P(Events, ValuesAreStoredAndOutOfRangeOnesClamped) {
  for (clap_id id = 0; id < rig.params()->count(rig.plugin()); ++id) {
    const clap_param_info_t pi = info(id);
    const double mid = (pi.min_value + pi.max_value) / 2;
    const struct {
      double sent, stored;
    } cases[] = {
        {pi.min_value, pi.min_value},
        {pi.max_value, pi.max_value},
        {mid, mid},
        {pi.max_value + 1e6, pi.max_value},
        {pi.min_value - 1e6, pi.min_value},
        {INFINITY, pi.max_value},
        {-INFINITY, pi.min_value},
        {NAN, pi.max_value},
        {pi.default_value, pi.default_value},
    };
    for (const auto &c : cases) {
      clh::InputEvents in;
      in.paramValue(id, c.sent);
      deliver(in);
      EXPECT_EQ(rig.value(id), c.stored) << "param " << id << " sent " << c.sent;
    }
  }
}

TEST_P(Events, CookiesAreNeverFollowed) {
  // Besides null, the cookies are 0x1, an all-ones address and a pointer to the test object. None
  // of them points at anything the plug-in owns, so dereferencing one would crash or read garbage.
  for (void *cookie : {(void *)nullptr, (void *)0x1, (void *)~uintptr_t(0), (void *)this}) {
    clh::InputEvents in;
    clap_event_param_value_t e = clh::paramValueEvent(0, 7.5);
    e.cookie = cookie;
    in.push(e.header);
    deliver(in);
    EXPECT_EQ(rig.value(0), 7.5);
    set(0, 2);
  }
}

TEST_P(Events, ForeignAndMalformedEventsAreIgnored) {
  std::vector<clap_event_param_value_t> ignored;
  const clap_id count = rig.params()->count(rig.plugin());
  // Each case starts from a valid value event for parameter 1 and alters exactly one field of it.
  auto add = [&](auto edit) {
    clap_event_param_value_t e = clh::paramValueEvent(1, 3.25);
    edit(e);
    ignored.push_back(e);
  };
  add([](auto &e) { e.header.space_id = 1; });
  add([](auto &e) { e.header.space_id = 0xFFFF; });
  add([](auto &e) { e.header.type = CLAP_EVENT_PARAM_MOD; });
  add([](auto &e) { e.header.type = CLAP_EVENT_PARAM_GESTURE_BEGIN; });
  add([](auto &e) { e.header.type = CLAP_EVENT_NOTE_ON; });
  add([](auto &e) { e.header.type = 0xFFFF; });
  // Ids are taken to run from 0 to count-1, so count itself is the first id past the end.
  add([count](auto &e) { e.param_id = count; });
  add([](auto &e) { e.param_id = CLAP_INVALID_ID; });
  add([](auto &e) { e.param_id = 0x80000001u; });
  // A size that covers only the header is shorter than a value event, and so is a size of zero. A
  // plug-in that still reads the value field would be trusting bytes the event says it lacks.
  add([](auto &e) { e.header.size = sizeof(clap_event_header_t); });
  add([](auto &e) { e.header.size = 0; });
  for (size_t k = 0; k < ignored.size(); ++k) {
    clh::InputEvents in;
    in.push(ignored[k].header);
    deliver(in);
    // Every parameter is checked after every case. A case wrongly accepted earlier would therefore
    // also fail all later ones.
    for (clap_id id = 0; id < count; ++id)
      ASSERT_EQ(rig.value(id), info(id).default_value) << "case " << k << ", param " << id;
  }
}

// The times 0, 100, 200 and 255 all fall inside one 256-frame block. Parameter 0 must end on 6.0,
// the last of its three values, and the event for 17 between them must not disturb it.
TEST_P(Events, LaterEventsInAListWin) {
  clh::InputEvents in;
  in.paramValue(0, 1.0, 0);
  in.paramValue(0, 4.0, 100);
  in.paramValue(17, -6.0, 200);
  in.paramValue(0, 6.0, 255);
  deliver(in);
  EXPECT_EQ(rig.value(0), 6.0);
  EXPECT_EQ(rig.value(17), -6.0);
}

INSTANTIATE_TEST_SUITE_P(Conformance, Events,
                         testing::Values(Path::Process, Path::Flush, Path::InactiveFlush),
                         [](const testing::TestParamInfo<Path> &i) {
                           // Test parameter names must be plain identifiers, so each Path is
                           // mapped to a fixed word.
                           return i.param == Path::Process ? "Process"
                                  : i.param == Path::Flush ? "Flush"
                                                           : "InactiveFlush";
                         });

// 50 random sets of all parameter values, each followed by 5 blocks of 512.
TEST_F(Conformance, RandomValueSetsKeepTheOutputClean) {
  // The maximum block is 512, which matches every call below exactly.
  ASSERT_TRUE(rig.activate(RATE, 1, 512));
  ASSERT_TRUE(rig.startProcessing());
  const uint32_t count = rig.params()->count(rig.plugin());
  std::mt19937_64 rng(20261217);
  uint64_t pos = 0;
  for (int set = 0; set < 50; ++set) {
    std::vector<double> sent(count);
    for (int block = 0; block < 5; ++block) {
      // Odd-numbered sets run in 64-bit and even ones in 32-bit.
      chk::Call c(2, 2, 512, set % 2 == 1);
      if (block == 0) {
        std::vector<uint32_t> times(count);
        // Random times in 0..511 are sorted and then handed out in id order. As a result, higher
        // ids get the same or later times within the block.
        for (uint32_t &t : times) t = uint32_t(rng() % 512);
        std::sort(times.begin(), times.end());  // a host delivers events in time order
        for (clap_id id = 0; id < count; ++id) {
          const clap_param_info_t pi = info(id);
          // The draw is uniform over [min, max). Stepped parameters are rounded, so the exact
          // comparison at the end holds.
          double v = std::uniform_real_distribution<double>(pi.min_value, pi.max_value)(rng);
          if (pi.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
          sent[id] = v;
          c.events.paramValue(id, v, times[id]);
        }
      }
      // Every third set gets 4.0 instead of 1.0 as fillSignal's last argument.
      fillSignal(c.in, pos, RATE, set % 3 == 0 ? 4.0 : 1.0);
      ASSERT_EQ(c.run(rig), "") << "set " << set << ", block " << block;
      pos += 512;
      rig.pump();
    }
    // Values are sent only in block 0, so after five blocks each parameter must still hold exactly
    // what was sent.
    for (clap_id id = 0; id < count; ++id) ASSERT_EQ(rig.value(id), sent[id]) << "set " << set;
  }
}

}  // namespace
