#pragma once
// The plug-in linked straight into a fuzz target, created through its own
// clap_entry with our strict host.

#include "tools/stress/checkhost.h"

#include <clap/entry.h>

#include <cstdio>
#include <cstdlib>

extern "C" const clap_plugin_entry_t clap_entry;

// Ends the run with a report; libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char *what, const std::string &detail = "") {
  std::fprintf(stderr, "fuzz invariant broken: %s %s\n", what, detail.c_str());
  std::abort();
}

// One instance for the whole fuzzing run (creating one per input would only
// measure creation).
inline const clap_plugin_t *fuzzPlugin(chk::Host &host) {
  if (!clap_entry.init("")) fail("entry init");
  auto f =
      static_cast<const clap_plugin_factory_t *>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!f) fail("no factory");
  const clap_plugin_t *p = f->create_plugin(f, host.clapHost(), f->get_plugin_descriptor(f, 0)->id);
  if (!p || !p->init(p)) fail("create");
  host.attach(p);
  return p;
}

// Every parameter holds a finite value within its range.
inline void checkValues(const clap_plugin_t *p, const clap_plugin_params_t *params) {
  for (clap_id id = 0; id < params->count(p); ++id) {
    clap_param_info_t info{};
    double v = 0;
    if (!params->get_info(p, id, &info) || !params->get_value(p, id, &v)) fail("param query");
    if (!(v >= info.min_value && v <= info.max_value))
      fail("value out of range", std::to_string(id) + " = " + std::to_string(v));
  }
}
