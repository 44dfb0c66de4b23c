// Builds and settles one stage of the unit at a sample rate and control
// setting and prints every node's voltage, sorted by name; with --compare, the
// direct rest-point solve beside the time-stepped settle.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "model/core.h"

namespace {

void usage() {
  // In printf, %% prints a single percent sign.
  std::printf(
      "usage: u76-op [options]\n"
      "  --rate HZ        sample rate (default 48000)\n"
      "  --input X        input control 0..1 (default 0.5)\n"
      "  --output X       output control 0..1 (default 0.5)\n"
      "  --attack X       attack 0..1, negative for off (default 0.5)\n"
      "  --release X      release 0..1 (default 0.5)\n"
      "  --ratio N        0 4:1, 1 8:1, 2 12:1, 3 20:1, 4 all buttons, 5 variable (default 0)\n"
      "  --var-ratio X    variable ratio position 0..1 (default 0)\n"
      "  --hpf-on 0|1     sidechain high-pass in circuit (default 0)\n"
      "  --hpf-pos X      high-pass corner position 0..1 (default 0)\n"
      "  --taper N        0 log 15 %%, 1 log 10 %%, 2 linear (default 0)\n"
      "  --compare        print the direct solve beside the time-stepped settle\n"
      "  --coarse S       stepped settle: coarse time, seconds (default 12)\n"
      "  --fine S         stepped settle: fine time, seconds (default 0.3)\n"
      "  --help           this text\n");
}

bool readDouble(const char *text, double lo, double hi, double &out) {
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // The whole text must be a finite number within [lo, hi]. Empty text, trailing characters,
  // overflow, inf or nan are rejected, and out is left unchanged.
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < lo || v > hi)
    return false;
  out = v;
  return true;
}

bool readInt(const char *text, long lo, long hi, int &out) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // The range is checked on the long before narrowing, so the cast to int cannot overflow for the
  // bounds used here.
  if (end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

struct Options {
  double rate = 48000;
  double coarse = 12;
  double fine = 0.3;
  bool compare = false;
  u76::Setting setting;
};

// Returns an empty string on success, else the complaint.
std::string parse(int argc, char **argv, Options &o) {
  u76::Setting &s = o.setting;
  // --compare takes no value; every other option consumes the next argument, so an option given
  // last reports a missing value, and the first failure ends parsing.
  for (int k = 1; k < argc; ++k) {
    const std::string opt = argv[k];
    if (opt == "--compare") {
      o.compare = true;
      continue;
    }
    if (k + 1 >= argc) return "option " + opt + " needs a value";
    const char *val = argv[++k];
    bool ok = false;
    if (opt == "--rate")
      ok = readDouble(val, 1000, 768000, o.rate);
    else if (opt == "--coarse")
      ok = readDouble(val, 0, 600, o.coarse);
    else if (opt == "--fine")
      ok = readDouble(val, 0, 600, o.fine);
    else if (opt == "--input")
      ok = readDouble(val, 0, 1, s.input);
    else if (opt == "--output")
      ok = readDouble(val, 0, 1, s.output);
    else if (opt == "--attack")
      ok = readDouble(val, -1, 1, s.attack);
    else if (opt == "--release")
      ok = readDouble(val, 0, 1, s.release);
    else if (opt == "--ratio")
      ok = readInt(val, 0, 5, s.ratio);
    else if (opt == "--var-ratio")
      ok = readDouble(val, 0, 1, s.varRatio);
    else if (opt == "--hpf-pos")
      ok = readDouble(val, 0, 1, s.hpfPos);
    else if (opt == "--taper")
      ok = readInt(val, 0, 2, s.taper);
    else if (opt == "--hpf-on") {
      int on = 0;
      ok = readInt(val, 0, 1, on);
      // Taken as 0 or 1 through readInt and stored as a bool.
      s.hpfOn = on != 0;
    } else
      return "unknown option " + opt;
    if (!ok) return "bad value '" + std::string(val) + "' for " + opt;
  }
  return "";
}

}  // namespace

int main(int argc, char **argv) {
  // --help or -h anywhere wins before any other argument is looked at.
  for (int k = 1; k < argc; ++k)
    if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
      usage();
      return 0;
    }
  Options o;
  const std::string err = parse(argc, argv, o);
  if (!err.empty()) {
    std::fprintf(stderr, "u76-op: %s (try --help)\n", err.c_str());
    return 2;
  }
  u76::Core core;
  core.init(o.rate, u76::Parts(), o.setting);
  // Copied before settleFast, so the stepped settle starts from the same freshly initialised state
  // and not from the direct solve's result.
  u76::Core stepped = core;
  core.settleFast(nullptr);
  const std::map<std::string, double> direct = core.volts();
  if (!o.compare) {
    // The map keeps node names sorted, which gives the sorted listing.
    for (const auto &[name, volts] : direct) std::printf("%-6s %14.6f\n", name.c_str(), volts);
    return 0;
  }
  stepped.settleStepped(o.coarse, o.fine, nullptr);
  const std::map<std::string, double> other = stepped.volts();
  std::printf("%-6s %14s %14s %12s\n", "node", "direct", "stepped", "diff mV");
  std::pair<std::string, double> worst{"", 0.0};
  for (const auto &[name, volts] : direct) {
    // Differences are in millivolts; at() throws if the stepped solve lacks a node the direct one
    // has.
    const double diff = 1000 * (volts - other.at(name));
    std::printf("%-6s %14.6f %14.6f %12.4f\n", name.c_str(), volts, other.at(name), diff);
    // Compares absolute sizes, and with >= a later node of equal size replaces an earlier one.
    if (std::fabs(diff) >= std::fabs(worst.second)) worst = {name, diff};
  }
  std::printf("largest difference %.4f mV at %s\n", worst.second, worst.first.c_str());
  return 0;
}
