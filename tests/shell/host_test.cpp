// Our host library: main-thread callbacks, timers, thread roles, event lists.

#include "tools/host/clachost.h"

#include <clap/ext/params.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// A stand-in plug-in that records what the host calls.
struct Fake {
  // plugin_data points back at this Fake, so the static callbacks can recover it through of().
  clap_plugin_t plugin{};
  // The timer extension has onTimer as its only callback.
  clap_plugin_timer_support_t timerExt{onTimer};
  // The fixture sets this before attaching; onMain and onTimer dereference it without checking.
  clh::Host *host = nullptr;
  int mainCalls = 0;
  bool mainOnMainThread = false;
  std::vector<clap_id> timersFired;
  bool unregisterInTimer = false;

  // Only on_main_thread and get_extension are filled in, so these tests reach the fake only
  // through those two entries.
  Fake() {
    plugin.plugin_data = this;
    plugin.on_main_thread = onMain;
    plugin.get_extension = ext;
  }
  static Fake &of(const clap_plugin_t *p) { return *static_cast<Fake *>(p->plugin_data); }
  // Asks the host's thread check from inside the callback and records whether it ran on the main
  // thread.
  static void CLAP_ABI onMain(const clap_plugin_t *p) {
    Fake &f = of(p);
    ++f.mainCalls;
    auto tc = static_cast<const clap_host_thread_check_t *>(
        f.host->clapHost()->get_extension(f.host->clapHost(), CLAP_EXT_THREAD_CHECK));
    f.mainOnMainThread = tc->is_main_thread(f.host->clapHost());
  }
  // Timer support is the only extension the fake offers.
  static const void *CLAP_ABI ext(const clap_plugin_t *p, const char *id) {
    return std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0 ? &of(p).timerExt : nullptr;
  }
  // Records each firing. With unregisterInTimer set, the callback removes the other of ids 0 and
  // 1, so the host's timer list changes while it is walking through it.
  static void CLAP_ABI onTimer(const clap_plugin_t *p, clap_id id) {
    Fake &f = of(p);
    f.timersFired.push_back(id);
    if (f.unregisterInTimer) {
      auto ts = static_cast<const clap_host_timer_support_t *>(
          f.host->clapHost()->get_extension(f.host->clapHost(), CLAP_EXT_TIMER_SUPPORT));
      ts->unregister_timer(f.host->clapHost(), id == 0 ? 1 : 0);
    }
  }
};

// SetUp links the fake to the host and attaches it before any test body runs.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.host = &host;
    host.attach(&fake.plugin);
  }
  const clap_host_t *h() { return host.clapHost(); }
  template <class T>
  const T *ext(const char *id) {
    return static_cast<const T *>(h()->get_extension(h(), id));
  }
  clh::Host host;
  Fake fake;
};

// Both an unknown extension id and a null id give null.
TEST_F(HostTest, Identity) {
  EXPECT_STREQ(h()->name, "clachost");
  EXPECT_NE(h()->version, nullptr);
  EXPECT_TRUE(clap_version_is_compatible(h()->clap_version));
  EXPECT_EQ(ext<void>("clap.unknown"), nullptr);
  EXPECT_EQ(ext<void>(nullptr), nullptr);
}

// A callback requested from another thread is not run by pump on that thread. The next pump on the
// main thread runs it once and returns true, and a further pump finds nothing. callbackRequests
// reports the single request.
TEST_F(HostTest, CallbackRequestedElsewhereRunsOnMainThreadPump) {
  std::thread t([&] {
    h()->request_callback(h());
    EXPECT_FALSE(host.pump());  // not the main thread
  });
  t.join();
  EXPECT_EQ(fake.mainCalls, 0);
  EXPECT_TRUE(host.pump());
  EXPECT_EQ(fake.mainCalls, 1);
  EXPECT_TRUE(fake.mainOnMainThread);
  EXPECT_FALSE(host.pump());  // answered once
  EXPECT_EQ(host.callbackRequests(), 1);
}

// The test's own thread counts as main. A thread becomes the audio thread only after
// setAudioThread names it, and once that thread ends, the test thread is still not the audio
// thread.
TEST_F(HostTest, ThreadCheck) {
  auto tc = ext<clap_host_thread_check_t>(CLAP_EXT_THREAD_CHECK);
  ASSERT_NE(tc, nullptr);
  EXPECT_TRUE(tc->is_main_thread(h()));
  EXPECT_FALSE(tc->is_audio_thread(h()));
  std::thread t([&] {
    host.setAudioThread(std::this_thread::get_id());
    EXPECT_FALSE(tc->is_main_thread(h()));
    EXPECT_TRUE(tc->is_audio_thread(h()));
  });
  t.join();
  EXPECT_FALSE(tc->is_audio_thread(h()));
}

// The 33 ms and 10 ms timers both fire on a single fireTimers call, in registration order, so the
// period does not gate firing. After a is removed, a second removal and an unknown id both fail.
// Registering with a null id pointer is refused.
TEST_F(HostTest, Timers) {
  auto ts = ext<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
  ASSERT_NE(ts, nullptr);
  clap_id a = CLAP_INVALID_ID, b = CLAP_INVALID_ID;
  ASSERT_TRUE(ts->register_timer(h(), 33, &a));
  ASSERT_TRUE(ts->register_timer(h(), 10, &b));
  EXPECT_NE(a, b);
  EXPECT_EQ(host.timerCount(), 2);
  EXPECT_EQ(host.fireTimers(), 2);
  EXPECT_EQ(fake.timersFired, (std::vector<clap_id>{a, b}));
  EXPECT_TRUE(ts->unregister_timer(h(), a));
  EXPECT_FALSE(ts->unregister_timer(h(), a));
  EXPECT_FALSE(ts->unregister_timer(h(), 12345));
  EXPECT_EQ(host.fireTimers(), 1);
  EXPECT_FALSE(ts->register_timer(h(), 33, nullptr));
}

// Ids start at 0. When timer 0 fires it removes timer 1, so only one firing happens and one timer
// is left.
TEST_F(HostTest, TimerMayUnregisterAnotherWhileFiring) {
  auto ts = ext<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
  clap_id a, b;
  ASSERT_TRUE(ts->register_timer(h(), 33, &a));
  ASSERT_TRUE(ts->register_timer(h(), 33, &b));
  ASSERT_EQ(a, 0u);
  fake.unregisterInTimer = true;
  EXPECT_EQ(host.fireTimers(), 1);
  EXPECT_EQ(host.timerCount(), 1);
}

// Each offer flag hides its extension from get_extension.
TEST_F(HostTest, ExtensionsCanBeWithheld) {
  host.offerParams = false;
  host.offerTimers = false;
  host.offerThreadCheck = false;
  EXPECT_EQ(ext<void>(CLAP_EXT_PARAMS), nullptr);
  EXPECT_EQ(ext<void>(CLAP_EXT_TIMER_SUPPORT), nullptr);
  EXPECT_EQ(ext<void>(CLAP_EXT_THREAD_CHECK), nullptr);
}

// Two flush requests count as 2, yet takeFlushRequest returns true only once: taking clears every
// request still pending.
TEST_F(HostTest, FlushRequestsAreCounted) {
  auto hp = ext<clap_host_params_t>(CLAP_EXT_PARAMS);
  ASSERT_NE(hp, nullptr);
  hp->request_flush(h());
  hp->request_flush(h());
  EXPECT_EQ(host.flushRequests(), 2);
  EXPECT_TRUE(host.takeFlushRequest());
  EXPECT_FALSE(host.takeFlushRequest());
}

// push copies the whole event its header describes, here a gesture event. Events are returned in
// the order added, and get past the end gives null.
TEST(EventLists, InputKeepsCopiesInOrder) {
  clh::InputEvents in;
  in.paramValue(3, 0.5, 7);
  clap_event_param_gesture_t g{};
  g.header = {sizeof g, 2, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_END, 0};
  g.param_id = 9;
  in.push(g.header);
  const clap_input_events_t *l = in.list();
  ASSERT_EQ(l->size(l), 2u);
  auto v = reinterpret_cast<const clap_event_param_value_t *>(l->get(l, 0));
  EXPECT_EQ(v->header.type, CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(v->header.time, 7u);
  EXPECT_EQ(v->param_id, 3u);
  EXPECT_EQ(v->value, 0.5);
  auto e = reinterpret_cast<const clap_event_param_gesture_t *>(l->get(l, 1));
  EXPECT_EQ(e->param_id, 9u);
  EXPECT_EQ(l->get(l, 2), nullptr);
}

// Once capacity is reached, further events are refused, and a null event is refused too; only the
// first one is kept.
TEST(EventLists, OutputRefusesBeyondCapacity) {
  clh::OutputEvents out;
  out.capacity = 1;
  clap_event_param_gesture_t g{};
  g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0};
  const clap_output_events_t *l = out.list();
  EXPECT_TRUE(l->try_push(l, &g.header));
  EXPECT_FALSE(l->try_push(l, &g.header));
  EXPECT_FALSE(l->try_push(l, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.at(0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
}

// A missing file gives a non-empty error and no factory. A real shared library without a
// clap_entry symbol gives this exact message.
TEST(Library, ReportsFilesThatAreNotPlugins) {
  clh::Library missing("/nonexistent/file.clap");
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.factory(), nullptr);
  clh::Library notClap("libm.so.6");
  EXPECT_FALSE(notClap.ok());
  EXPECT_EQ(notClap.error(), "no clap_entry symbol");
}

}  // namespace
