// The parameters' LV2 port symbols. Hosts save a session's port values by
// symbol, so a changed symbol silently drops every user's saved value of that
// control: the list below may only ever grow, whatever the display names become.

#include "lv2/ports.h"

#include <gtest/gtest.h>

namespace {

TEST(Symbols, NeverChange) {
  const char *const want[PARAM_COUNT] = {
      "input",           "output",          "attack",    "release",
      "ratio",           "variable_ratio",  "meter",     "dry",
      "sidechain_hpf",   "hpf_frequency",   "stack",     "thru",
      "attack_2",        "release_2",       "output_2",  "input_level",
      "input_reference", "output_level",    "pot_taper", "oversampling",
      "stereo_link",     "sidechain_source"};
  for (int id = 0; id < PARAM_COUNT; ++id)
    EXPECT_STREQ(PD[id].symbol, want[id])
        << PD[id].name << ": hosts' saved sessions know this port by its old symbol";
}

TEST(Symbols, OnlyCIdentifiersAreValid) {
  const struct {
    const char *symbol;
    bool valid;
  } cases[] = {{"input", true},    {"attack_2", true},  {"_x", true},   {"Gr1", true},
               {"", false},        {"2x", false},       {"a-b", false}, {"a b", false},
               {"hpf(hz)", false}, {"d\xc3\xa9", false}};
  for (const auto &c : cases) EXPECT_EQ(lv2::validSymbol(c.symbol), c.valid) << c.symbol;
}

}  // namespace
