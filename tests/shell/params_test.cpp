// The parameter extension: descriptors, texts, incoming events and flushes.

#include "fixture.h"

#include "params/table.h"
#include "shell/clap12.h"
#include "shell/fpmode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The expected descriptor of one parameter. A non-empty names list marks a stepped, enumerated
// parameter, with each name sitting at its index value.
struct Row {
  const char *name;
  double min, max, def;
  std::vector<const char *> names;
};

// Indexed by parameter id, one row for each of the PARAM_COUNT parameters.
const Row ROWS[PARAM_COUNT] = {
    {"Input", 0, 10, 2, {}},
    {"Output", 0, 10, 9, {}},
    {"Attack (7 fast)", 0, 7, 4, {}},
    {"Release (7 fast)", 1, 7, 4, {}},
    {"Ratio", 0, 5, 0, {"4:1", "8:1", "12:1", "20:1", "All buttons", "Variable"}},
    {"Variable ratio", 4, 20, 8, {}},
    {"Meter", 0, 3, 0, {"GR", "+8", "+4", "Off"}},
    {"Dry", 0, 10, 0, {}},
    {"Sidechain HPF", 0, 1, 0, {"Off", "On"}},
    {"HPF frequency", 20, 600, 100, {}},
    {"Stack (stage 2)", 0, 1, 0, {"Off", "On"}},
    {"Thru (stage 2)", 0, 10, 5, {}},
    {"Attack 2", 0, 7, 4, {}},
    {"Release 2", 1, 7, 4, {}},
    {"Output 2", 0, 10, 5, {}},
    {"Input level", 10, 10000, 3000, {}},
    {"Input reference", 0, 1, 0, {"Peak (auto)", "0 dBFS (fixed)"}},
    {"Output level", -36, 24, 0, {}},
    {"Pot taper", 0, 2, 0, {"Log 15 %", "Log 10 %", "Linear"}},
    {"Oversampling", 0, 2, 0, {"Off", "2x", "4x"}},
    {"Stereo link", 0, 1, 1, {"Off", "On"}},
    {"Sidechain source", 0, 1, 0, {"Internal", "External"}},
};

using Params = PluginTest;

// info is first filled with 0xAB, so any field get_info leaves unwritten fails its comparison.
// Rows with names expect stepped, automatable and enum flags; the rest expect automatable only.
// Each value must also start at its default.
TEST_F(Params, DescribesEveryRow) {
  ASSERT_EQ(params->count(inst.plugin()), uint32_t(PARAM_COUNT));
  for (uint32_t i = 0; i < uint32_t(PARAM_COUNT); ++i) {
    SCOPED_TRACE(i);
    clap_param_info_t info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_TRUE(params->get_info(inst.plugin(), i, &info));
    const Row &r = ROWS[i];
    EXPECT_EQ(info.id, i);
    EXPECT_STREQ(info.name, r.name);
    EXPECT_STREQ(info.module, "Orvane 76");
    EXPECT_EQ(info.cookie, nullptr);
    EXPECT_EQ(info.min_value, r.min);
    EXPECT_EQ(info.max_value, r.max);
    EXPECT_EQ(info.default_value, r.def);
    const uint32_t flags =
        r.names.empty() ? uint32_t(CLAP_PARAM_IS_AUTOMATABLE)
                        : CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM;
    EXPECT_EQ(info.flags, flags);
    EXPECT_EQ(value(i), r.def);
  }
}

// The first unused id, the one after it, 999 and UINT32_MAX are refused by all four calls, as are
// null output pointers and a null text.
TEST_F(Params, RefusesUnknownIds) {
  clap_param_info_t info{};
  double v = 0;
  char buf[64];
  for (uint32_t id : {uint32_t(PARAM_COUNT), uint32_t(PARAM_COUNT) + 1, 999u, UINT32_MAX}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(params->get_info(inst.plugin(), id, &info));
    EXPECT_FALSE(params->get_value(inst.plugin(), id, &v));
    EXPECT_FALSE(params->value_to_text(inst.plugin(), id, 1.0, buf, sizeof buf));
    EXPECT_FALSE(params->text_to_value(inst.plugin(), id, "1", &v));
  }
  EXPECT_FALSE(params->get_info(inst.plugin(), 0, nullptr));
  EXPECT_FALSE(params->get_value(inst.plugin(), 0, nullptr));
  EXPECT_FALSE(params->text_to_value(inst.plugin(), 0, nullptr, &v));
  EXPECT_FALSE(params->text_to_value(inst.plugin(), 0, "1", nullptr));
  EXPECT_FALSE(params->value_to_text(inst.plugin(), 0, 1.0, nullptr, 16));
}

struct TextCase {
  clap_id id;
  double value;
  const char *text;
};

// Enumerated values round to the nearest index and clamp: 2.6 gives index 3 "20:1", -3 gives 0, 9
// gives 5, 4.49 gives 4, and NaN shows the first name. 0.5 rounds up to "On" while 0.49 stays
// "Off". On attack ids 2 and 12, values below 0.5 show "Off". Numbers keep one decimal (6.25 shows
// as "6.2"), while mV and Hz show whole numbers and are not clamped (-5 mV).
const TextCase V2T[] = {
    {4, 2.6, "20:1"},
    {4, -3, "4:1"},
    {4, 9, "Variable"},
    {4, 4.49, "All buttons"},
    {4, std::numeric_limits<double>::quiet_NaN(), "4:1"},
    {6, 1, "+8"},
    {8, 0.5, "On"},
    {8, 0.49, "Off"},
    {16, 1, "0 dBFS (fixed)"},
    {18, 1.6, "Linear"},
    {2, 0.4, "Off"},
    {2, 0.5, "0.5"},
    {12, 0.0, "Off"},
    {12, 7, "7.0"},
    {5, 8, "8.0:1"},
    {5, 12.34, "12.3:1"},
    {17, 0, "+0.0 dB"},
    {17, -3.25, "-3.2 dB"},
    {17, 24, "+24.0 dB"},
    {15, 3000, "3000 mV"},
    {15, 0, "0 mV"},
    {15, -5, "-5 mV"},
    {9, 100, "100 Hz"},
    {9, 20.4, "20 Hz"},
    {0, 2, "2.0"},
    {3, 6.25, "6.2"},
    {14, 10, "10.0"},
    {3, 0.4, "0.4"},  // only the attack controls show "Off"
};

// Filling buf with 'x' first makes a missing terminator show up in the string compare.
TEST_F(Params, ValueToText) {
  for (const TextCase &c : V2T) {
    char buf[128];
    std::memset(buf, 'x', sizeof buf);
    ASSERT_TRUE(params->value_to_text(inst.plugin(), c.id, c.value, buf, sizeof buf));
    EXPECT_STREQ(buf, c.text) << "id " << c.id << " value " << c.value;
  }
}

// A generic host window shows a parameter's name and value in narrow
// columns (Qtractor's cut "Input level (mV peak)" after 14 characters):
// every name and every value text fits in 16.
TEST_F(Params, NamesAndValueTextsFitANarrowColumn) {
  // Counts UTF-8 characters rather than bytes: continuation bytes, whose top two bits are 10, are
  // not counted.
  constexpr size_t WIDTH = 16;
  auto length = [](const char *s) {
    size_t n = 0;
    for (; *s; ++s) n += (*s & 0xC0) != 0x80;
    return n;
  };
  for (uint32_t i = 0; i < uint32_t(PARAM_COUNT); ++i) {
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(inst.plugin(), i, &info));
    EXPECT_LE(length(info.name), WIDTH) << info.name;
    // Checks min, max, default, the seven interior eighths of the range, and every whole step from
    // the minimum, up to 64 of them.
    std::vector<double> values = {info.min_value, info.max_value, info.default_value};
    for (int k = 1; k < 8; ++k)
      values.push_back(info.min_value + (info.max_value - info.min_value) * k / 8);
    for (double v = info.min_value; v <= info.max_value && v - info.min_value < 64; v += 1)
      values.push_back(v);
    for (double v : values) {
      char text[CLAP_NAME_SIZE];
      ASSERT_TRUE(params->value_to_text(inst.plugin(), i, v, text, sizeof text));
      EXPECT_LE(length(text), WIDTH) << info.name << " at " << v << ": " << text;
    }
  }
}

// With size 4 the text is cut to three characters plus a terminator, and the byte after is left
// alone. Size 1 gives an empty string, and size 0 writes nothing yet still reports success.
TEST_F(Params, ValueToTextTruncatesToTheBuffer) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  ASSERT_TRUE(params->value_to_text(inst.plugin(), 16, 0, buf, 4));
  EXPECT_STREQ(buf, "Pea");
  EXPECT_EQ(buf[4], 'x');
  ASSERT_TRUE(params->value_to_text(inst.plugin(), 15, 3000, buf, 1));
  EXPECT_STREQ(buf, "");
  buf[0] = 'x';
  EXPECT_TRUE(params->value_to_text(inst.plugin(), 0, 1, buf, 0));
  EXPECT_EQ(buf[0], 'x');
}

// Names match as prefixes, so trailing text is ignored: "12:1 whatever follows" gives 2. Text that
// matches no name is read as a number and is not clamped (7 for ratio, -3 for meter, 1e6 for
// input). "0 dBFSx" therefore reads as 0, and text with no number at all ("Hz", empty, spaces)
// gives 0.
const TextCase T2V[] = {
    // A name's part before its parenthesis names it too, so the texts of
    // earlier versions still read.
    {16, 1, "0 dBFS"},
    {16, 1, "0 dBFS (fixed, before this version) and more"},
    {16, 0, "Peak of your playing (auto)"},
    {16, 0, "Peak (auto)"},
    {16, 0, "0 dBFSx"},  // no name: read as a number
    {4, 2, "12:1 whatever follows"},
    {4, 0, "4:1"},
    {4, 5, "Variable"},
    {4, 1.5, "1.5"},
    {4, 7, "7"},  // not clamped
    {6, 1, "+8"},
    {6, 2, "+4"},
    {6, 3, "Off"},
    {6, -3, "-3"},
    {18, 2, "Linear"},
    {18, 1, "Log 10 %"},
    {8, 1, "On"},
    {9, 0, "Hz"},
    {9, 250, "250 Hz"},
    {17, -3.5, "-3.5 dB"},
    {17, 0, ""},
    {0, 1e6, "1e6"},
    {0, 0, "  "},
};

// v starts at -12345, so a success that leaves it unwritten fails the comparison.
TEST_F(Params, TextToValue) {
  for (const TextCase &c : T2V) {
    double v = -12345;
    ASSERT_TRUE(params->text_to_value(inst.plugin(), c.id, c.text, &v));
    EXPECT_EQ(v, c.value) << "id " << c.id << " text \"" << c.text << '"';
  }
}

// Every value name, shown at its index, must read back to that same index.
TEST_F(Params, EveryValueNameReadsBackToItsIndex) {
  for (clap_id id = 0; id < PARAM_COUNT; ++id)
    for (size_t i = 0; i < ROWS[id].names.size(); ++i) {
      char buf[128];
      ASSERT_TRUE(params->value_to_text(inst.plugin(), id, double(i), buf, sizeof buf));
      double v = -1;
      ASSERT_TRUE(params->text_to_value(inst.plugin(), id, buf, &v));
      EXPECT_EQ(v, double(i)) << "id " << id << " \"" << buf << '"';
    }
}

// ---- Incoming events

struct EventCase {
  // what labels the case, sent is the event's value, and stored is what get_value should return
  // afterwards.
  const char *what;
  clap_id id;
  double sent;
  double stored;
};

const double INF = std::numeric_limits<double>::infinity();
const double NAN_ = std::numeric_limits<double>::quiet_NaN();

// Out-of-range values clamp to the row's limits. NaN is stored as the maximum (10 for id 0),
// infinities clamp to either end, and 1e300 gives 10000. Stepped values are stored unrounded.
const EventCase EVENTS[] = {
    {"in range", 0, 3.25, 3.25},
    {"above max", 0, 50, 10},
    {"below min", 3, 0, 1},
    {"not a number", 0, NAN_, 10},
    {"plus infinity", 17, INF, 24},
    {"minus infinity", 17, -INF, -36},
    {"stepped value kept as sent", 4, 2.7, 2.7},
    {"last row", 18, -1, 0},
    {"big range", 15, 1e300, 10000},
};

// Each case runs on a fresh instance, through a flush and again through a 64-frame process with
// the event at offset 17, so no case sees another's value.
TEST_F(Params, ValueEventsAreClampedAndStored) {
  for (bool viaProcess : {false, true}) {
    for (const EventCase &c : EVENTS) {
      SCOPED_TRACE(std::string(c.what) + (viaProcess ? " (process)" : " (flush)"));
      clh::Instance fresh(library(), PLUGIN_ID);
      auto p = fresh.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
      if (viaProcess) {
        ASSERT_TRUE(fresh.activate(48000, 1, 64));
        clh::Block b(2, 2, 64);
        b.events.paramValue(c.id, c.sent, 17);
        fresh.process(b);
      } else {
        clh::InputEvents in;
        clh::OutputEvents out;
        in.paramValue(c.id, c.sent);
        fresh.flush(in, out);
      }
      double v = -12345;
      ASSERT_TRUE(p->get_value(fresh.plugin(), c.id, &v));
      EXPECT_EQ(v, c.stored);
    }
  }
}

// Values at and around zero, sent while the host's thread flushes denormals
// to zero and while it does not, and through the process call (which always
// does): each is stored as +0 or the minimum, never below it and never as -0.
TEST_F(Params, ValuesNearZeroStayInRangeInEveryFloatingPointMode) {
  // Negative denormals, -0, the smallest positive denormal, and a value near the smallest normal.
  const double tiny[] = {-2.78135561701541e-309, -4.9e-324, -0.0, 4.9e-324, 2.2e-308};
  // The expected result is std::max(min, 0): 0 for ids 1 and 17, and 4 for id 5.
  const clap_id ids[] = {1, 5, 17};  // minimum 0, minimum 4, zero inside the range
  // Mode 0 flushes with the thread's default float mode, mode 1 flushes inside an FtzScope, and
  // mode 2 sends the values through process after activation.
  for (int mode = 0; mode < 3; ++mode) {
    clh::Instance fresh(library(), PLUGIN_ID);
    auto p = fresh.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    if (mode == 2) {
      ASSERT_TRUE(fresh.activate(48000, 1, 64));
    }
    for (clap_id id : ids) {
      for (double sent : tiny) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", id " + std::to_string(id) + ", sent " +
                     std::to_string(sent) + (std::signbit(sent) ? " (negative)" : ""));
        clh::InputEvents in;
        clh::OutputEvents out;
        in.paramValue(id, sent);
        if (mode == 2) {
          clh::Block b(2, 2, 64);
          b.events.paramValue(id, sent);
          fresh.process(b);
        } else if (mode == 1) {
          FtzScope ftz;
          fresh.flush(in, out);
        } else {
          fresh.flush(in, out);
        }
        double v = -12345;
        ASSERT_TRUE(p->get_value(fresh.plugin(), id, &v));
        EXPECT_EQ(v, std::max(ROWS[id].min, 0.0));
        EXPECT_FALSE(std::signbit(v));
        char text[64];
        ASSERT_TRUE(p->value_to_text(fresh.plugin(), id, v, text, sizeof text));
        // The text shown for the stored value must not contain "-0.0".
        EXPECT_EQ(std::strstr(text, "-0.0"), nullptr) << text;
      }
    }
  }
}

// Every event a host may send that must leave the values alone.
TEST_F(Params, IgnoresEventsThatAreNotValueChanges) {
  // Unknown ids, a gesture, a modulation, a value in space 7, a value header too short to hold a
  // value, and a note-on must all leave every value at its default. The flush must also emit no
  // events.
  clh::InputEvents in;
  clh::OutputEvents out;
  in.paramValue(PARAM_COUNT, 5);
  in.paramValue(UINT32_MAX, 5);

  clap_event_param_gesture_t g{};
  g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0};
  g.param_id = 0;
  in.push(g.header);

  clap_event_param_mod_t mod{};
  mod.header = {sizeof mod, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
  mod.param_id = 0;
  mod.amount = 5;
  in.push(mod.header);

  clap_event_param_value_t foreign{};
  foreign.header = {sizeof foreign, 0, 7, CLAP_EVENT_PARAM_VALUE, 0};
  foreign.param_id = 0;
  foreign.value = 5;
  in.push(foreign.header);

  // A header claiming a value event but too short to hold one.
  clap_event_param_gesture_t shortEv{};
  // The type says value, but the size is that of a gesture event.
  shortEv.header = {sizeof shortEv, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  shortEv.param_id = 0;
  in.push(shortEv.header);

  clap_event_note_t note{};
  note.header = {sizeof note, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
  in.push(note.header);

  ASSERT_TRUE(inst.flush(in, out));
  for (clap_id id = 0; id < PARAM_COUNT; ++id) EXPECT_EQ(value(id), ROWS[id].def) << id;
  EXPECT_EQ(out.size(), 0u);
}

// Events apply in list order, not by time: the last event, at time 5, wins over the earlier one at
// time 10.
TEST_F(Params, EventsApplyInOrder) {
  clh::InputEvents in;
  clh::OutputEvents out;
  in.paramValue(1, 3);
  in.paramValue(1, 4, 10);
  in.paramValue(2, 0);
  in.paramValue(1, 5, 5);  // time offsets do not reorder
  ASSERT_TRUE(inst.flush(in, out));
  EXPECT_EQ(value(1), 5);
  EXPECT_EQ(value(2), 0);
}

// Both lists may be null. A null output list still lets the input events apply, and a null input
// list puts nothing on the output.
TEST_F(Params, FlushToleratesMissingLists) {
  params->flush(inst.plugin(), nullptr, nullptr);
  clh::InputEvents in;
  in.paramValue(0, 4);
  params->flush(inst.plugin(), in.list(), nullptr);
  EXPECT_EQ(value(0), 4);
  clh::OutputEvents out;
  params->flush(inst.plugin(), nullptr, out.list());
  EXPECT_EQ(out.size(), 0u);
}

}  // namespace
