/*
 * Parses the command line into Options in a single pass. Each flag either sets a boolean or
 * consumes the next argument, and numeric values go through strict readers that reject trailing
 * text and out-of-range input. Any argument that does not start with '-' is kept as a file name.
 * After the loop, the mode decides what the file names mean: --help accepts anything,
 * --list-presets takes none, --demo takes at most one, and otherwise there must be exactly IN and
 * OUT. An empty return means success; otherwise the text is the error message.
 */
#include "tools/render/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace render {

const char USAGE[] =
    "usage: orvane76-render IN OUT [options]\n"
    "       orvane76-render --demo [OUT] [options]\n"
    "\n"
    "Processes an audio file (WAV, FLAC, AIFF or OGG; mono or stereo) through the Orvane 76\n"
    "plug-in at the file's own sample rate and writes OUT. As in a host, the plug-in has run\n"
    "for a quarter of a second of silence (not written) when the file starts.\n"
    "\n"
    "  --set NAME=VALUE   set a parameter; NAME is its full name, its name without the part in\n"
    "                     parentheses, or a unique prefix (any case); VALUE is the plug-in's own\n"
    "                     text, e.g. Ratio=20:1  Attack=off  \"Input level=300\"\n"
    "  --key FILE         feed FILE (mono or stereo, at IN's sample rate) to the plug-in's\n"
    "                     sidechain input and set \"Sidechain source\" to External (a --set\n"
    "                     can say otherwise); past its end the key is silent\n"
    "  --state FILE       load a saved plug-in state first (--preset and --set come after it)\n"
    "  --preset NAME      load a factory preset by its name, a unique prefix of it (any case)\n"
    "                     or its load key; the --set options come after it\n"
    "  --list-presets     list the plug-in's factory presets and stop\n"
    "  --save-state FILE  write the plug-in state after rendering\n"
    "  --plugin PATH      the .clap file (default: orvane76.clap from the first folder of\n"
    "                     CLAP_PATH, ~/.clap, /usr/lib/clap, /usr/local/lib/clap that has it)\n"
    "  --block N          frames per process call (default 512)\n"
    "  --tail SECONDS     silence processed and written after the input (default 1)\n"
    "  --threads N        offer the plug-in a thread pool of N worker threads (1 to 16), as\n"
    "                     hosts with clap.thread-pool do (default: none)\n"
    "  --format F         sample format of OUT: float, double, pcm16, pcm24, pcm32 or vorbis\n"
    "                     (default float; FLAC pcm24; OGG vorbis); the container follows OUT's\n"
    "                     extension (.wav .flac .aif .aiff .ogg), else IN's container\n"
    "  --plot PNG         input level, output level and gain reduction over time\n"
    "  --screenshot PNG   the editor at the final settings (starts Xvfb if DISPLAY is unset)\n"
    "  --demo             render a built-in test signal; OUT defaults to ./orvane76-demo.wav,\n"
    "                     with the dry signal, plot and screenshot beside it\n"
    "  --help             this text\n";

namespace {

bool readBlock(const std::string &text, uint32_t &out) {
  // strtoul would accept a sign and negate, turning "-1" into a huge value, so signs are rejected
  // before parsing.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // errno catches overflow and *end catches trailing text. The accepted range is 1 to 1u << 20 =
  // 1048576 frames.
  if (errno || *end || v == 0 || v > 1u << 20) return false;
  out = uint32_t(v);
  return true;
}

bool readThreads(const std::string &text, int &out) {
  char *end = nullptr;
  // Overflow needs no errno check here, since strtol then returns LONG_MIN or LONG_MAX, both
  // outside 1 to 16.
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 1 || v > 16) return false;
  out = int(v);
  return true;
}

bool readSeconds(const std::string &text, double &out) {
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also reads "inf", "nan" and exponents. isfinite rejects the first two, while "1e1"
  // passes as 10 s.
  if (text.empty() || *end || !std::isfinite(v) || v < 0 || v > 600) return false;
  out = v;
  return true;
}

}  // namespace

std::string parseArgs(int argc, char **argv, Options &o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value it takes, so the value is used as given even when it starts with
    // '-', as in --plugin -x. It fails only when the option is the last argument.
    auto value = [&](std::string &dst) -> bool {
      if (i + 1 >= argc) return false;
      dst = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--set") {
      if (!value(v)) return "--set needs NAME=VALUE";
      // --set accumulates; the other options that take a value keep only their last occurrence.
      o.sets.push_back(v);
    } else if (a == "--key") {
      if (!value(o.key)) return "--key needs an audio file";
    } else if (a == "--state") {
      if (!value(o.stateIn)) return "--state needs a file";
    } else if (a == "--preset") {
      if (!value(o.preset)) return "--preset needs a preset name (see --list-presets)";
    } else if (a == "--list-presets") {
      o.listPresets = true;
    } else if (a == "--save-state") {
      if (!value(o.stateOut)) return "--save-state needs a file";
    } else if (a == "--plugin") {
      if (!value(o.plugin)) return "--plugin needs a path";
    } else if (a == "--plot") {
      if (!value(o.plot)) return "--plot needs a PNG file";
    } else if (a == "--screenshot") {
      if (!value(o.screenshot)) return "--screenshot needs a PNG file";
    } else if (a == "--format") {
      if (!value(o.format)) return "--format needs a sample format";
    } else if (a == "--block") {
      if (!value(v) || !readBlock(v, o.block))
        return "--block needs a whole number of frames from 1 to 1048576";
    } else if (a == "--threads") {
      if (!value(v) || !readThreads(v, o.threads)) return "--threads needs a number from 1 to 16";
    } else if (a == "--tail") {
      if (!value(v) || !readSeconds(v, o.tail)) return "--tail needs seconds from 0 to 600";
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a + " (see --help)";
    } else {
      positional.push_back(a);
    }
  }
  // Returning before the file checks lets --help succeed with any file names. Errors in options
  // before it are still reported, since the loop returns on them at once.
  if (o.help) return "";
  if (o.listPresets) {
    if (!positional.empty() || o.demo) return "--list-presets takes no files";
    return "";
  }
  if (o.demo) {
    if (positional.size() > 1) return "--demo takes at most one output file";
    // Without a file name, the demo writes to the working directory.
    o.out = positional.empty() ? "orvane76-demo.wav" : positional[0];
    return "";
  }
  if (positional.size() != 2) return "expected IN and OUT (see --help)";
  o.in = positional[0];
  o.out = positional[1];
  return "";
}

}  // namespace render
