// clapinfo: loads a .clap file with our host and prints its descriptors and
// the parameter list of each plug-in.

#include "tools/host/clachost.h"

#include <clap/ext/params.h>

#include <cstdio>

namespace {

// Descriptor strings may be null, and passing null to printf's %s is undefined, so null is printed
// as empty.
const char *orEmpty(const char *s) { return s ? s : ""; }

// Lists parameters by index, skipping any whose get_info fails. def starts empty, so the default
// is printed as empty when value_to_text writes nothing.
void printParams(const clh::Instance &inst) {
  auto params = inst.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  if (!params) {
    std::printf("  no parameters\n");
    return;
  }
  const uint32_t n = params->count(inst.plugin());
  std::printf("  parameters: %u\n", n);
  for (uint32_t i = 0; i < n; ++i) {
    clap_param_info_t info{};
    if (!params->get_info(inst.plugin(), i, &info)) continue;
    char def[128] = "";
    params->value_to_text(inst.plugin(), info.id, info.default_value, def, sizeof def);
    std::printf("  %3u  %-40s %10g .. %-10g default %-10g (%s)  flags 0x%x  module \"%s\"\n",
                info.id, info.name, info.min_value, info.max_value, info.default_value, def,
                info.flags, info.module);
  }
}

}  // namespace

// Exits with 2 on bad usage and 1 when the library or factory cannot be obtained. It exits with 0
// otherwise, even if some instances could not be created.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clapinfo FILE.clap\n");
    return 2;
  }
  clh::Library lib(argv[1]);
  if (!lib.ok()) {
    std::fprintf(stderr, "clapinfo: %s: %s\n", argv[1], lib.error().c_str());
    return 1;
  }
  const clap_plugin_factory_t *f = lib.factory();
  if (!f) {
    std::fprintf(stderr, "clapinfo: %s: no plug-in factory\n", argv[1]);
    return 1;
  }
  const clap_version_t v = lib.entry()->clap_version;
  std::printf("%s: CLAP %u.%u.%u, %u plug-in(s)\n", argv[1], v.major, v.minor, v.revision,
              f->get_plugin_count(f));
  for (uint32_t i = 0; i < f->get_plugin_count(f); ++i) {
    const clap_plugin_descriptor_t *d = f->get_plugin_descriptor(f, i);
    if (!d) continue;
    std::printf("\nid:          %s\nname:        %s\nvendor:      %s\nversion:     %s\n",
                orEmpty(d->id), orEmpty(d->name), orEmpty(d->vendor), orEmpty(d->version));
    std::printf("description: %s\nfeatures:   ", orEmpty(d->description));
    // features is a null-terminated array; a null array prints nothing.
    for (const char *const *feat = d->features; feat && *feat; ++feat) std::printf(" %s", *feat);
    std::printf("\n");
    // One instance per descriptor, destroyed at the end of each iteration before the next is
    // created.
    clh::Instance inst(lib, d->id);
    if (!inst.ok()) {
      std::printf("  could not create an instance\n");
      continue;
    }
    printParams(inst);
  }
  return 0;
}
