#pragma once
// Loads the built orvane76.clap through clap_entry with our own host.

#include "tools/host/clachost.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include <gtest/gtest.h>

#include <string>

inline constexpr const char *PLUGIN_ID = "dev.orvane76.u76";

inline clh::Library &library() {
  static clh::Library lib(U76_CLAP_PATH);
  return lib;
}

// One fresh instance per test, with its parameter extension at hand.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library().ok()) << library().error();
    ASSERT_TRUE(inst.ok());
    params = inst.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
  }

  double value(clap_id id) const {
    double v = -12345;
    EXPECT_TRUE(params->get_value(inst.plugin(), id, &v));
    return v;
  }

  // Sets values the way a host does outside processing: a parameter flush.
  void set(clap_id id, double v) {
    clh::InputEvents in;
    clh::OutputEvents out;
    in.paramValue(id, v);
    ASSERT_TRUE(inst.flush(in, out));
  }

  clh::Instance inst{library(), PLUGIN_ID};
  const clap_plugin_params_t *params = nullptr;
};
