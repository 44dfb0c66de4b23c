// u76-stress: several plug-in instances in one process, each on its own audio
// thread, with random block sizes, random automation, re-activation at other
// sample rates and channel counts while background rebuilds run, editors
// opening and closing (when an X display is there) and state saved and loaded
// while processing. Reports what ran and fails on any fault.
//
//   u76-stress [--seconds N] [--instances N] [--seed N] [--no-editor]

#include "params/table.h"
#include "tools/stress/editor.h"
#include "tools/stress/lane.h"
#include "tools/stress/probe.h"

#include <clap/entry.h>
#include <clap/ext/params.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

extern "C" const clap_plugin_entry_t clap_entry;

namespace {

// The lanes index this table with rng() % 6, so it must keep six entries.
const double RATES[] = {22050, 44100, 48000, 88200, 96000, 192000};
// Matches the wording "for a minute" in the stall fault below.
constexpr double STALL_LIMIT = 60;  // seconds without a finished block

struct Options {
  double seconds = 30;
  int instances = 4;
  uint64_t seed = 0;
  bool editor = true;
};

bool parse(int argc, char **argv, Options &o) {
  // The default seed comes from the clock and is printed at start, so that a run can be repeated
  // with --seed.
  o.seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // An unknown option, or a value option given as the last argument, fails the parse. An
    // --instances value below 1 becomes 1.
    if (a == "--seconds" && hasValue)
      o.seconds = std::atof(argv[++i]);
    else if (a == "--instances" && hasValue)
      o.instances = std::max(1, std::atoi(argv[++i]));
    else if (a == "--seed" && hasValue)
      o.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--no-editor")
      o.editor = false;
    else
      return false;
  }
  // An unparsable --seconds gives 0 through atof and so also fails here.
  return o.seconds > 0;
}

// Every parameter finite and within its range.
void checkValues(stress::Lane &lane, stress::Faults &faults) {
  auto params = lane.rig().params();
  // Parameter ids are taken to be 0 through count - 1.
  for (clap_id id = 0; id < params->count(lane.rig().plugin()); ++id) {
    clap_param_info_t info{};
    params->get_info(lane.rig().plugin(), id, &info);
    const double v = lane.rig().value(id);
    // The negated test also catches NaN, which compares false both ways.
    if (!(v >= info.min_value && v <= info.max_value))
      faults.add("lane " + std::to_string(lane.index) + ": parameter " + std::to_string(id) +
                 " out of range: " + std::to_string(v));
  }
}

// Saves one lane and loads into it either that text or one kept from earlier.
void stateRound(stress::Lane &lane, std::vector<std::string> &kept, std::mt19937_64 &rng,
                stress::Faults &faults) {
  std::string text;
  if (!lane.rig().saveState(text))
    faults.add("lane " + std::to_string(lane.index) + ": save failed");
  if (std::count(text.begin(), text.end(), '\n') !=
      PARAM_COUNT + 1)  // every parameter and the peak
    faults.add("lane " + std::to_string(lane.index) + ": saved state has an odd shape");
  // Up to 16 saves are kept, taken from any lane, so a lane may later load another lane's state.
  if (kept.size() < 16) kept.push_back(text);
  // Half the time the text just saved is loaded back; otherwise a kept one, which may be that same
  // text.
  const std::string &load = rng() % 2 ? text : kept[rng() % kept.size()];
  chk::ChunkReader r(load, {1, 2, 3, 5, 7, 11, 13});
  if (!lane.rig().loadState(r)) faults.add("lane " + std::to_string(lane.index) + ": load failed");
  // The check runs right after the load, while the lane's audio thread goes on processing.
  checkValues(lane, faults);
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: u76-stress [--seconds N] [--instances N] [--seed N] [--no-editor]\n");
    return 2;
  }
  std::printf("u76-stress: %d instances for %.0f s, seed %llu\n", opt.instances, opt.seconds,
              (unsigned long long)opt.seed);
  std::fflush(stdout);
  // The plug-in's entry is linked into this program; init and deinit bracket every use of its
  // factory.
  if (!clap_entry.init("")) return 1;
  auto factory =
      static_cast<const clap_plugin_factory_t *>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!factory) return 1;

  const double startMb = stress::residentMb();
  // Runs before any lane exists, so its memory differences see only its own instances.
  const stress::Probe probe = stress::runProbe(factory);
  std::printf(
      "memory: %.1f MB at start; first instance at a new rate +%.1f MB, each further instance "
      "+%.1f MB, each further cached rate +%.1f MB\n",
      startMb, probe.firstInstanceMb, probe.instanceMb, probe.rateMb);
  std::printf("subnormal input costs %.2fx the time of a normal signal\n", probe.subnormalRatio);
  std::fflush(stdout);

  stress::Faults faults;
  if (probe.subnormalRatio > 2) faults.add("subnormal input slows processing more than twofold");
  std::mt19937_64 rng(opt.seed);
  std::vector<std::unique_ptr<stress::Lane>> owned;
  std::vector<stress::Lane *> lanes;
  for (int i = 0; i < opt.instances; ++i) {
    // Each lane's seed is drawn from the main generator, so one --seed yields the same lane seeds,
    // though thread timing still varies.
    owned.push_back(std::make_unique<stress::Lane>(factory, i, rng(), faults));
    lanes.push_back(owned.back().get());
    // Start at a random rate with 1 or 2 channels; a lane that fails to start stays in the list
    // and is still visited below.
    if (!lanes.back()->start(RATES[rng() % 6], 1 + uint32_t(rng() % 2)))
      faults.add("lane " + std::to_string(i) + " did not start");
  }
  std::unique_ptr<stress::Editors> editors;
  if (opt.editor) {
    editors = std::make_unique<stress::Editors>(lanes.size(), faults);
    std::printf("editors: %s\n", editors->ok() ? "on" : "off (no X display)");
  }

  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<std::string> kept;
  uint64_t stateRounds = 0;
  double nextReport = 10;
  bool stalled = false;
  while (elapsed() < opt.seconds && !stalled) {
    // The main thread polls about every 10 ms; each lane's main-thread work is pumped on every
    // pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double now = elapsed();
    for (stress::Lane *lane : lanes) {
      lane->rig().pump();
      lane->rig().flushed.clear();  // not kept over a long run
      // A chance of 1 in 600 per pass re-activates a lane roughly every 6 s at 100 passes per
      // second.
      if (rng() % 600 == 0) lane->reconfigure(RATES[rng() % 6], 1 + uint32_t(rng() % 2));
      if (lane->stalledFor() > STALL_LIMIT) {
        faults.add("lane " + std::to_string(lane->index) + ": no block finished for a minute");
        stalled = true;
      }
    }
    // About one pass in 25, roughly four times a second, one random lane has its state saved and
    // loaded.
    if (rng() % 25 == 0) {
      stateRound(*lanes[rng() % lanes.size()], kept, rng, faults);
      ++stateRounds;
    }
    if (editors) editors->step(lanes, rng, now);
    // A progress line is printed every 10 s of wall time.
    if (now >= nextReport) {
      uint64_t blocks = 0;
      for (stress::Lane *lane : lanes) blocks += lane->blocks;
      std::printf("  %4.0f s: %llu blocks, %zu faults, %.1f MB resident, %.1f MB heap in use\n",
                  now, (unsigned long long)blocks, faults.count(), stress::residentMb(),
                  stress::heapMb());
      std::fflush(stdout);
      nextReport += 10;
    }
  }
  if (stalled) {
    // A stuck audio thread cannot be joined: report and leave.
    for (const std::string &f : faults.list()) std::printf("FAULT: %s\n", f.c_str());
    std::fflush(stdout);
    // _Exit skips destructors, including the Lane destructor, whose finish would wait forever on
    // the stuck thread.
    std::_Exit(1);
  }
  const double duration = elapsed();
  // Editors are closed first, while every instance is still alive.
  if (editors) editors->closeAll(lanes);
  for (stress::Lane *lane : lanes) {
    // finish stops the audio thread, so the pump, the value check and the thread-rule violations
    // are read with no processing running.
    lane->finish();
    lane->rig().pump();
    checkValues(*lane, faults);
    for (const std::string &v : lane->rig().host().violations())
      faults.add("lane " + std::to_string(lane->index) + ": " + v);
  }

  uint64_t blocks = 0, requests = 0, adoptions = 0, nonFinite = 0;
  double audioSeconds = 0;
  std::printf("\nran %.1f s\n", duration);
  for (stress::Lane *lane : lanes) {
    // Samples are divided by the lane's final rate, so the figure is approximate for lanes that
    // changed rate, hence "about" in the output.
    const double audio = double(lane->samples) / lane->rate();
    std::printf(
        "  instance %d: %llu blocks (about %.0f s of audio), %llu rebuilds requested, %llu "
        "adopted, "
        "%d activations, longest block %.1f ms (%s)\n",
        lane->index, (unsigned long long)lane->blocks.load(), audio,
        (unsigned long long)lane->rebuildRequests.load(),
        (unsigned long long)lane->adoptions.load(), lane->activations, lane->longestBlock * 1e3,
        lane->longestBlockInfo.c_str());
    blocks += lane->blocks;
    requests += lane->rebuildRequests;
    adoptions += lane->adoptions;
    nonFinite += lane->nonFinite;
    audioSeconds += audio;
  }
  std::printf(
      "blocks processed: %llu (%.0f s of audio); worker runs requested: %llu, adopted: %llu; "
      "non-finite outputs: %llu\n",
      (unsigned long long)blocks, audioSeconds, (unsigned long long)requests,
      (unsigned long long)adoptions, (unsigned long long)nonFinite);
  if (editors && editors->ok())
    std::printf("editor open/close cycles: %llu, timer ticks: %llu\n",
                (unsigned long long)editors->cycles, (unsigned long long)editors->ticks);
  std::printf("state save/load rounds while processing: %llu\n", (unsigned long long)stateRounds);
  std::printf("peak memory: %.1f MB\n", stress::peakMb());
  const std::vector<std::string> list = faults.list();
  for (const std::string &f : list) std::printf("FAULT: %s\n", f.c_str());
  std::printf("%s: %zu fault(s)\n", faults.count() ? "FAILED" : "OK", faults.count());
  // Teardown order: editors first, then the lanes, whose destructors call finish again, then the
  // entry's deinit.
  editors.reset();
  owned.clear();
  clap_entry.deinit();
  return faults.count() ? 1 : 0;
}
