// The editor-to-host queue, filled directly the way the editor's callbacks do.

#include "shell/process.h"
#include "shell/u76plugin.h"
#include "tools/host/clachost.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kind = core::EditorEventKind;

// Each test gets a plug-in made straight through FACTORY with a clh::Host rather than through the
// loaded library, so it can reach the internal Plugin record through self() and fill its guiEvents
// queue by hand.
class GuiQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp stops on a null plug-in, so p is only set for an instance that exists.
    plugin = FACTORY.create_plugin(&FACTORY, host.clapHost(), PLUGIN_ID);
    ASSERT_NE(plugin, nullptr);
    p = self(plugin);
  }
  // The null check covers a SetUp that failed before create_plugin returned anything.
  void TearDown() override {
    if (plugin) plugin->destroy(plugin);
  }
  // Appends under evMutex in the order given; that order is what the flush is expected to keep.
  void queue(std::vector<core::EditorEvent> evs) {
    std::lock_guard<std::mutex> lock(p->evMutex);
    for (const auto &e : evs) p->guiEvents.push_back(e);
  }
  // Flushes with an empty input list, so anything that comes out can only come from the editor
  // queue.
  void flush(const clap_output_events_t *out) {
    clh::InputEvents none;
    EXT_PARAMS.flush(plugin, none.list(), out);
  }
  clh::Host host;
  const clap_plugin_t *plugin = nullptr;
  Plugin *p = nullptr;
};

// BEGIN, VALUE and END on parameter 3 must leave as gesture begin, value and gesture end in that
// order, all in the core space at time 0 with no flags. The value event carries a null cookie and
// -1 in note_id, port_index, channel and key, and the queue is left empty.
TEST_F(GuiQueue, GestureAndValueLeaveInOrder) {
  queue({{Kind::BEGIN, 3, 0}, {Kind::VALUE, 3, 5.5}, {Kind::END, 3, 0}});
  clh::OutputEvents out;
  flush(out.list());
  ASSERT_EQ(out.size(), 3u);
  const uint16_t types[3] = {CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE,
                             CLAP_EVENT_PARAM_GESTURE_END};
  for (size_t i = 0; i < 3; ++i) {
    const clap_event_header_t &h = out.at(i);
    EXPECT_EQ(h.type, types[i]);
    EXPECT_EQ(h.space_id, CLAP_CORE_EVENT_SPACE_ID);
    EXPECT_EQ(h.time, 0u);
    EXPECT_EQ(h.flags, 0u);
  }
  // The casts rely on the header being each event's first member; size and param_id are checked on
  // the first event only.
  EXPECT_EQ(out.at(0).size, sizeof(clap_event_param_gesture_t));
  EXPECT_EQ(reinterpret_cast<const clap_event_param_gesture_t &>(out.at(0)).param_id, 3u);
  const auto &v = reinterpret_cast<const clap_event_param_value_t &>(out.at(1));
  EXPECT_EQ(v.header.size, sizeof(clap_event_param_value_t));
  EXPECT_EQ(v.param_id, 3u);
  EXPECT_EQ(v.cookie, nullptr);
  EXPECT_EQ(v.note_id, -1);
  EXPECT_EQ(v.port_index, -1);
  EXPECT_EQ(v.channel, -1);
  EXPECT_EQ(v.key, -1);
  EXPECT_EQ(v.value, 5.5);
  EXPECT_TRUE(p->guiEvents.empty());
}

// Kinds 7 and -1 match none of the named kinds, and each still comes out as a gesture end rather
// than being skipped.
TEST_F(GuiQueue, UnknownKindsEndAGesture) {
  queue({{Kind(7), 1, 0}, {Kind(-1), 1, 0}});
  clh::OutputEvents out;
  flush(out.list());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.at(0).type, CLAP_EVENT_PARAM_GESTURE_END);
  EXPECT_EQ(out.at(1).type, CLAP_EVENT_PARAM_GESTURE_END);
}

// With no output list the queued events are dropped, not kept: the second flush, this time with a
// real list, gets nothing.
TEST_F(GuiQueue, NullOutputListDiscardsTheQueue) {
  queue({{Kind::BEGIN, 0, 0}, {Kind::VALUE, 0, 1}, {Kind::END, 0, 0}});
  flush(nullptr);
  EXPECT_TRUE(p->guiEvents.empty());
  clh::OutputEvents out;
  flush(out.list());
  EXPECT_EQ(out.size(), 0u);
}

// With room for one event, the first is accepted and the other two are refused. The queue still
// ends up empty, so refused events are lost rather than kept for the next flush.
TEST_F(GuiQueue, RefusedEventsAreDropped) {
  queue({{Kind::BEGIN, 0, 0}, {Kind::VALUE, 0, 1}, {Kind::END, 0, 0}});
  clh::OutputEvents out;
  out.capacity = 1;
  flush(out.list());
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(p->guiEvents.empty());
}

// A process call with zero frames still empties the queue into the block's output events: three
// events out for three queued.
TEST_F(GuiQueue, ProcessDrainsTheQueueEvenWithoutFrames) {
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 64));
  queue({{Kind::BEGIN, 2, 0}, {Kind::VALUE, 2, 6}, {Kind::END, 2, 0}});
  clh::Block b(2, 2, 0);
  const clap_process_t pr = b.call();
  EXPECT_EQ(plugin->process(plugin, &pr), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(b.outEvents.size(), 3u);
  plugin->deactivate(plugin);
}

// Pins every field of a freshly created record. Note the pairs that start apart on purpose:
// outGain at -1 while outGainTarget is 1.0, and guiW at 1200 while guiH is 0.
TEST(Create, FillsTheRecord) {
  clh::Host host;
  const clap_plugin_t *plugin = FACTORY.create_plugin(&FACTORY, host.clapHost(), PLUGIN_ID);
  ASSERT_NE(plugin, nullptr);
  const ClapPlugin &c = clapOf(plugin);
  EXPECT_EQ(&c.plugin, plugin);
  EXPECT_EQ(c.host, host.clapHost());
  EXPECT_EQ(c.timerId, CLAP_INVALID_ID);
  EXPECT_EQ(c.inChannels, 2);
  EXPECT_EQ(c.outChannels, 2);
  const Plugin &p = *self(plugin);
  EXPECT_EQ(&p, c.core);
  EXPECT_EQ(p.sampleRate, 48000);
  EXPECT_TRUE(p.dirty);
  EXPECT_EQ(p.outGainTarget, 1.0);
  EXPECT_EQ(p.outGain, -1.0);
  EXPECT_TRUE(p.rightCopies);
  EXPECT_TRUE(p.rightStale);
  EXPECT_TRUE(p.resetPending);
  EXPECT_FALSE(p.active);
  EXPECT_EQ(p.gestureParam, -1);
  EXPECT_EQ(p.guiW, 1200);
  EXPECT_EQ(p.guiH, 0);
  EXPECT_EQ(p.ampL, nullptr);
  EXPECT_EQ(p.settledAmp, nullptr);
  EXPECT_EQ(p.gui, nullptr);
  EXPECT_EQ(p.display, nullptr);
  EXPECT_EQ(p.inPeak, 0.0);
  // Every stored value starts at its table default.
  for (int i = 0; i < PARAM_COUNT; ++i) EXPECT_EQ(p.values[i], PD[i].def) << i;
  plugin->destroy(plugin);
}

// The flags are first set to non-default values, so the test can see that activate itself resets
// them.
TEST(Activate, PreparesWorkBuffersAndFlags) {
  clh::Host host;
  const clap_plugin_t *plugin = FACTORY.create_plugin(&FACTORY, host.clapHost(), PLUGIN_ID);
  Plugin &p = *self(plugin);
  p.resetPending = false;
  p.idle = true;
  p.silentSamples = 99;
  p.lastProcessEnd = 5;
  ASSERT_TRUE(plugin->activate(plugin, 44100, 32, 512));
  EXPECT_EQ(p.sampleRate, 44100);
  // For a maximum of 512 frames the work buffers hold 528, which is 16 frames more than the
  // maximum.
  EXPECT_EQ(p.bufL.size(), 528u);
  EXPECT_EQ(p.bufR.size(), 528u);
  EXPECT_EQ(p.inRefs.size(), 528u + heldReferences()) << "room for the filters' delay";
  EXPECT_TRUE(p.resetPending);
  EXPECT_FALSE(p.idle);
  EXPECT_EQ(p.silentSamples, 0);
  EXPECT_EQ(p.lastProcessEnd, 0);
  EXPECT_TRUE(p.active);
  plugin->deactivate(plugin);
  EXPECT_FALSE(p.active);
  // Both start_processing and reset set resetPending again, even on an instance that was just
  // deactivated.
  p.resetPending = false;
  EXPECT_TRUE(plugin->start_processing(plugin));
  EXPECT_TRUE(p.resetPending);
  p.resetPending = false;
  plugin->reset(plugin);
  EXPECT_TRUE(p.resetPending);
  plugin->destroy(plugin);
}

}  // namespace
