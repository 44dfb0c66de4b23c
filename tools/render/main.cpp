// orvane76-render: runs audio files through the Orvane 76 plug-in, loaded
// from its .clap file like a host does, and reports what it did.

#include "tools/host/clachost.h"
#include "tools/render/demo.h"
#include "tools/render/findplugin.h"
#include "tools/render/options.h"
#include "tools/render/paths.h"
#include "tools/render/plot.h"
#include "tools/render/presets.h"
#include "tools/render/render.h"
#include "tools/render/screenshot.h"
#include "tools/render/settings.h"
#include "tools/render/soundfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The identifier that Instance asks the library's factory for.
constexpr char PLUGIN_ID[] = "dev.orvane76.u76";

// Returns the exit status so callers can write return fail(...). Usage errors use 2, and a signal
// uses 128 plus the signal number.
int fail(const std::string &message, int code = 1) {
  std::fprintf(stderr, "orvane76-render: %s\n", message.c_str());
  return code;
}

// Stopped by a signal: the exit status shells expect.
int interrupted() { return fail("interrupted", 128 + render::interruption()); }

// Drops the extension only when the last dot follows the last slash. "dir.v2/out" stays whole, and
// "a/b.wav" becomes "a/b".
std::string stem(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash)
             ? path
             : path.substr(0, dot);
}

std::string baseName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every file the run will write, with the option that names it.
std::vector<std::pair<std::string, std::string>> outputsOf(const render::Options &o,
                                                           const std::string &dry) {
  // OUT is listed first, so a clash with it names OUT.
  std::vector<std::pair<std::string, std::string>> outs = {{"OUT", o.out}};
  if (!dry.empty()) outs.push_back({"the dry demo file", dry});
  if (!o.stateOut.empty()) outs.push_back({"--save-state", o.stateOut});
  if (!o.plot.empty()) outs.push_back({"--plot", o.plot});
  if (!o.screenshot.empty()) outs.push_back({"--screenshot", o.screenshot});
  return outs;
}

std::string checkOutputs(const render::Options &o, const std::string &dry) {
  const std::string err = render::checkOutputExtension(o.out);
  if (!err.empty()) return "OUT " + err;
  const auto outs = outputsOf(o, dry);
  // Each output needs an existing folder, must differ from the input, and is compared only with
  // earlier entries, so each clash is reported once.
  for (size_t i = 0; i < outs.size(); ++i) {
    const std::string &path = outs[i].second;
    if (render::canonicalPath(path).empty()) return outs[i].first + " " + path + ": no such folder";
    if (!o.in.empty() && render::sameFile(o.in, path))
      return outs[i].first + " " + path + " is the input file";
    for (size_t k = 0; k < i; ++k)
      if (render::sameFile(outs[k].second, path))
        return outs[k].first + " and " + outs[i].first + " are the same file " + path;
  }
  return "";
}

std::string writeDemoInput(const std::string &path) {
  const std::vector<float> signal = render::demoSignal();
  render::SoundOut f;
  std::string err = f.open(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, render::DEMO_RATE);
  // The signal is interleaved stereo, so the frame count is half the sample count. Each later step
  // runs only if the earlier ones succeeded, and the first error is returned.
  if (err.empty()) err = f.write(signal.data(), sf_count_t(signal.size() / 2));
  if (err.empty()) err = f.commit();
  return err;
}

std::string dbfs(double db) {
  // Padded to the 11 characters of the "%6.1f dBFS" form so the columns line up.
  if (db <= render::SILENCE_DB) return "   silent  ";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.1f dBFS", db);
  return buf;
}

void printSummary(const render::Options &o, const render::SoundIn &in, int outFormat,
                  const render::RenderStats &s, const std::string &stateGaps,
                  const std::string &presetName) {
  const double rate = in.rate();
  std::printf("plug-in  %s\n", o.plugin.c_str());
  if (!presetName.empty()) std::printf("preset   %s\n", presetName.c_str());
  std::printf("input    peak %s   RMS %s   %s (%d Hz, %s, %.2f s)\n", dbfs(s.in.peakDb()).c_str(),
              dbfs(s.inputRmsDb()).c_str(), o.in.c_str(), in.rate(),
              in.channels() == 1 ? "mono" : "stereo", s.inputFrames / rate);
  std::printf("output   peak %s   RMS %s   %s (%s, %.2f s with %.2f s tail)\n",
              dbfs(s.out.peakDb()).c_str(), dbfs(s.out.rmsDb()).c_str(), o.out.c_str(),
              render::formatName(outFormat).c_str(), (s.inputFrames + s.tailFrames) / rate,
              s.tailFrames / rate);
  if (in.truncated(s.inputFrames))
    std::printf(
        "warning  %s holds less audio than its header announces: read %lld frames (%.2f s)\n",
        o.in.c_str(), static_cast<long long>(s.inputFrames), s.inputFrames / rate);
  if (render::isIntegerFormat(outFormat) && s.out.overFullScale)
    std::printf(
        "warning  %lld output samples clipped at full scale (peak %+.1f dBFS); --format float "
        "keeps them\n",
        static_cast<long long>(s.out.overFullScale), s.out.peakDb());
  if (!stateGaps.empty())
    std::printf("warning  --state %s: %s; these took their defaults\n", o.stateIn.c_str(),
                stateGaps.c_str());
  if (s.out.nonFinite)
    std::printf("warning  %lld output samples were not finite numbers\n",
                static_cast<long long>(s.out.nonFinite));
  if (s.gainKnown) {
    // Smoothed over 5 windows. largest starts at 0, so when no window shows positive reduction,
    // the line reports 0 dB at 0.00 s.
    const std::vector<double> gr = render::gainReduction(s.in, s.out, s.smallSignalGainDb, 5);
    double largest = 0;
    size_t at = 0;
    for (size_t i = 0; i < gr.size(); ++i)
      if (std::isfinite(gr[i]) && gr[i] > largest) largest = gr[i], at = i;
    std::printf(
        "gain reduction   largest %.1f dB at %.2f s (both stages together, derived from the "
        "levels against the small-signal gain of %+.1f dB)\n",
        largest, double(at) * s.in.window / rate, s.smallSignalGainDb);
  } else if (s.in.peak > 0) {
    std::printf("gain reduction   not measurable: the output was silent for a test tone\n");
  } else {
    std::printf("gain reduction   not measurable: the input is silent\n");
  }
  const double audio = (s.inputFrames + s.tailFrames) / rate;
  if (s.wallSeconds > 0 && audio > 0)
    std::printf(
        "speed    %.2f s of audio in %.2f s: %.1fx real time (real-time factor %.3f, %.0f %% of "
        "one core)\n",
        audio, s.wallSeconds, audio / s.wallSeconds, s.wallSeconds / audio,
        100 * s.wallSeconds / audio);
  // This line and the cpu line appear only when block timing was recorded.
  if (s.slowestBlockShare > 0 && audio > 0)
    std::printf(
        "blocks   the plug-in alone %.1f %% of one core; slowest %u-frame block %.2f ms, %.0f %% "
        "of its duration, at %.2f s\n",
        100 * s.processSeconds / audio, o.block, 1000 * s.slowestBlockSeconds,
        100 * s.slowestBlockShare, s.slowestBlockAt);
  if (s.slowestBlockShare > 0 && audio > 0)
    std::printf("cpu      the process calls took %.1f %% of one core of processor time%s\n",
                100 * s.processCpuSeconds / audio,
                o.threads > 0 ? ", the host's worker threads included" : "");
  if (o.threads > 0 && audio > 0)
    std::printf(
        "threads  %d worker threads of the host ran %d tasks in %d requests; the audio thread "
        "and the slowest task of each request %.1f %% of one core, the slowest block so %.0f %% "
        "of its duration\n",
        o.threads, s.poolTasks, s.poolRequests, 100 * s.pathSeconds / audio,
        100 * s.slowestPathShare);
  if (!o.stateOut.empty()) std::printf("state    %s\n", o.stateOut.c_str());
  if (!o.plot.empty()) std::printf("plot     %s\n", o.plot.c_str());
  if (!o.screenshot.empty()) std::printf("editor   %s\n", o.screenshot.c_str());
}

// dlopen searches the library path for a bare file name; a plug-in path is a path.
std::string dlopenPath(const std::string &plugin) {
  // "orvane76.clap" becomes "./orvane76.clap", so the file is loaded from the working directory.
  return plugin.find('/') == std::string::npos ? "./" + plugin : plugin;
}

// Fills o.plugin where hosts would find it unless given; an error text or empty.
std::string locatePlugin(render::Options &o) {
  if (o.plugin.empty()) {
    const auto folders = render::pluginFolders(std::getenv("CLAP_PATH"), std::getenv("HOME"));
    o.plugin = render::findPlugin(folders);
    if (o.plugin.empty()) return render::notFoundMessage(folders);
  }
  // This readability check also covers a path given with --plugin.
  if (access(o.plugin.c_str(), R_OK) != 0) return o.plugin + ": no such plug-in file";
  return "";
}

int listPresets(render::Options &o) {
  const std::string err = locatePlugin(o);
  if (!err.empty()) return fail(err);
  clh::Library lib(dlopenPath(o.plugin));
  if (!lib.ok()) return fail(o.plugin + ": not a CLAP plug-in (" + lib.error() + ")");
  const std::string list = render::presetList(lib);
  // presetList signals failure in its text: a leading "error: " (7 characters) is stripped and the
  // rest reported.
  if (list.rfind("error: ", 0) == 0) return fail(o.plugin + ": " + list.substr(7));
  std::printf("factory presets of %s\n%s", o.plugin.c_str(), list.c_str());
  return 0;
}

int run(render::Options &o) {
  std::string dry;
  // Derives the dry, plot and screenshot names from OUT's stem: "orvane76-demo.wav" gives
  // "orvane76-demo-dry.wav", "-plot.png" and "-editor.png". The flag records whether the
  // screenshot was defaulted rather than asked for.
  if (o.demo) {
    const std::string base = stem(o.out);
    dry = base + "-dry.wav";
    if (o.plot.empty()) o.plot = base + "-plot.png";
    o.screenshotDefaulted = o.screenshot.empty();
    if (o.screenshotDefaulted) o.screenshot = base + "-editor.png";
  }
  // Checked before anything is opened or written, so a bad path stops the run with no side
  // effects.
  std::string err = checkOutputs(o, dry);
  if (!err.empty()) return fail(err);

  render::SoundIn in;
  // The demo's input does not exist yet; it is written and opened further down.
  if (!o.demo) {
    err = in.open(o.in);
    if (!err.empty()) return fail(err);
  }
  render::SoundIn key;
  if (!o.key.empty()) {
    err = key.open(o.key);
    if (!err.empty()) return fail("--key " + err);
    // Before the --set options, which may say otherwise.
    o.sets.insert(o.sets.begin(), "Sidechain source=External");
  }

  // The X server outlives the instance, whose editor may hold a connection to it.
  render::XServer x;
  // Each step needs the one before it: a readable file, a loadable library, a factory, and then an
  // instance with PLUGIN_ID.
  err = locatePlugin(o);
  if (!err.empty()) return fail(err);
  clh::Library lib(dlopenPath(o.plugin));
  if (!lib.ok()) return fail(o.plugin + ": not a CLAP plug-in (" + lib.error() + ")");
  const clap_plugin_factory_t *factory = lib.factory();
  if (!factory) return fail(o.plugin + ": not a CLAP plug-in (no plug-in factory)");
  clh::Instance inst(lib, PLUGIN_ID);
  if (!inst.ok()) return fail(o.plugin + ": holds no Orvane 76 plug-in");

  std::string stateGaps;
  if (!o.stateIn.empty()) {
    std::string text;
    if (!render::readFile(o.stateIn, text))
      return fail("--state " + o.stateIn + ": cannot read the file");
    // The state file must have non-blank text and a KEY=VALUE line, and the plug-in must accept
    // it. stateGaps then names the parameters the text left out, for the summary's warning.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
      return fail("--state " + o.stateIn + ": the file is empty");
    if (!render::hasStateLine(text))
      return fail("--state " + o.stateIn + ": not a saved state (no line KEY=VALUE)");
    if (!inst.loadState(text))
      return fail("--state " + o.stateIn + ": the plug-in refused this state");
    stateGaps = render::stateGaps(render::paramRows(inst), text);
  }
  std::string presetName;
  // The order is state, then preset, then --set, as the usage text promises: each later source
  // overrides the earlier ones.
  if (!o.preset.empty()) {
    err = render::loadNamedPreset(lib, inst, o.preset, presetName);
    if (!err.empty()) return fail(err);
  }
  err = render::applySettings(inst, o.sets);
  if (!err.empty()) return fail(err);
  if (!o.screenshot.empty()) {
    err = x.open();
    // The demo's own picture is a bonus: without X it still renders.
    if (!err.empty() && !(o.demo && o.screenshotDefaulted)) return fail(err);
    if (!err.empty()) {
      std::fprintf(stderr, "orvane76-render: no editor picture: %s\n", err.c_str());
      o.screenshot.clear();
    }
  }

  // The dry file is written only after the plug-in, settings and X server are in place, so an
  // earlier failure leaves no dry file behind.
  if (o.demo) {
    o.in = dry;
    err = writeDemoInput(dry);
    if (err.empty()) err = in.open(dry);
    if (!err.empty()) return fail(err);
  }

  // Compared only here, because in demo mode the input has just been opened.
  if (!o.key.empty() && key.rate() != in.rate())
    return fail("--key " + o.key + ": " + std::to_string(key.rate()) + " Hz, but the input has " +
                std::to_string(in.rate()) + " Hz");

  int outFormat = 0;
  err = render::chooseFormat(o.out, in.format(), o.format, in.channels(), in.rate(), outFormat);
  if (!err.empty()) return fail(err);

  // The pool is configured before startPlugin, so the plug-in can see it when it starts.
  if (o.threads > 0) inst.host().setPool(clh::Host::Pool::THREADS, o.threads);
  render::PortLayout layout;
  err = render::startPlugin(inst, in.channels(), in.rate(), o.block, layout);
  if (!err.empty()) return fail(err);

  render::SoundOut out;
  err = out.open(o.out, outFormat, in.channels(), in.rate());
  if (!err.empty()) return fail(err);
  render::RenderStats stats;
  // The windows are one hundredth of a second: 480 frames at 48000 Hz. max(1, …) keeps the window
  // length positive for rates under 100 Hz.
  stats.in = stats.out = render::Levels(std::max(1, in.rate() / 100));
  // Seconds become frames at the input rate: a 1 s tail at 44100 Hz is 44100 frames.
  const int64_t tail = int64_t(std::llround(o.tail * in.rate()));
  err = render::renderAudio(inst, layout, o.block, in.rate(), in, o.key.empty() ? nullptr : &key,
                            out, tail, stats);
  // Checked before err, so an interrupted render exits with the signal status rather than with an
  // error text.
  if (render::interruption()) return interrupted();
  if (!err.empty()) return fail(err);
  // The editor first, so that its history shows the end of the render.
  if (!o.screenshot.empty()) {
    err = render::writeScreenshot(inst, x, o.screenshot);
    if (!err.empty()) return fail(err);
  }
  // Processing is stopped before the state is saved.
  inst.stopProcessing();
  std::string state;
  const bool saved = inst.saveState(state);
  // A fresh instance at the same settings and learned input peak measures
  // the small-signal gain, so the figure does not depend on what was rendered.
  if (saved) {
    clh::Instance fresh(lib, PLUGIN_ID);
    render::PortLayout freshLayout;
    // If any of these steps fails, the measurement is skipped and no error is reported.
    if (fresh.ok() && fresh.loadState(state) &&
        render::startPlugin(fresh, in.channels(), in.rate(), o.block, freshLayout).empty())
      render::measureSmallSignalGain(fresh, freshLayout, o.block, in.rate(), stats);
  }
  if (render::interruption()) return interrupted();

  if (!o.stateOut.empty()) {
    // Failing to save is fatal only when --save-state was asked for.
    if (!saved) return fail("--save-state: the plug-in could not save its state");
    err = render::writeFileAtomically(o.stateOut, state);
    if (!err.empty()) return fail(err);
  }
  if (!o.plot.empty()) {
    err = render::writePlot(o.plot, stats, in.rate(), "Orvane 76: " + baseName(o.in));
    if (!err.empty()) return fail(err);
  }
  // The output file comes last, so that a failure above leaves no output behind.
  err = out.commit();
  if (!err.empty()) return fail(err);
  // The summary is printed only after every file has been written.
  printSummary(o, in, outFormat, stats, stateGaps, presetName);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  render::Options o;
  const std::string err = render::parseArgs(argc, argv, o);
  // Parse errors exit with 2. --help and --list-presets are handled before interrupts are caught
  // and before run starts.
  if (!err.empty()) return fail(err, 2);
  if (o.help) {
    std::fputs(render::USAGE, stdout);
    return 0;
  }
  if (o.listPresets) return listPresets(o);
  render::catchInterrupts();
  return run(o);
}
