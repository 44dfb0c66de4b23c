/*
 * Keeps the factory presets as state texts and turns one into a full parameter array: values()
 * fills in the defaults and overwrites the slots its text names. matching() rebuilds each preset's
 * array that way and compares it. byKey and byName find a preset by exact load key, or by
 * case-insensitive name or unique prefix. Nothing is kept between calls.
 */
#include "params/presets.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <strings.h>

namespace preset {

// Keys are parameter ids (pid:: in params/table.h); each names the stereo
// link (20), which a saved state without it would take as off. Chosen by ear and
// measured on synthetic material (scripts/preset-material.py,
// scripts/preset-check.py); Output level (17) puts the presets within
// 2 dB of each other on two differently shaped mixes at -14 dBFS RMS
// (scripts/preset-check.py --levels, which the suite runs).
const Preset ALL[COUNT] = {
    {"Lead vocal", "lead-vocal",
     "4:1, medium attack and release: holds a sung line steady with about 6 dB on the loud words",
     "vocal;lead", "0=1.5\n2=3\n3=5\n17=4.2\n20=1\n"},
    {"Gentle levelling", "gentle-levelling",
     "4:1, slow attack and release: 2 to 3 dB of even levelling that lets every transient through",
     "levelling;gentle", "0=1\n2=2\n3=2\n17=6.1\n20=1\n"},
    {"Bass, even", "bass-even",
     "8:1, slower release for low distortion: evens out the notes of a bass line with about 5 dB",
     "bass", "0=2\n2=3\n3=3\n4=1\n17=1.6\n20=1\n"},
    {"Acoustic guitar", "acoustic-guitar",
     "4:1, slow attack keeps the pick, medium release: about 4 dB off the strums",
     "guitar;acoustic", "0=1.8\n2=2\n3=5\n17=3.4\n20=1\n"},
    {"Room mics, all buttons", "room-all-buttons",
     "All buttons in, fastest attack and release: about 15 dB that crushes room microphones into "
     "an explosive ambience",
     "drums;room;aggressive", "0=5\n2=7\n3=7\n4=4\n17=-2.8\n20=1\n"},
    {"Parallel drum bus", "parallel-drums",
     "All buttons, fast and heavy, with much of the dry signal mixed back in: body and sustain "
     "with the transients kept",
     "drums;parallel", "0=6\n1=5\n2=6\n3=7\n4=4\n7=8\n17=1.5\n20=1\n"},
    {"Drum bus, kick ignored", "drums-sidechain-hpf",
     "4:1 with the sidechain high-pass at 150 Hz: snare and cymbals set the 2 to 5 dB of "
     "compression, the kick does not pump the bus",
     "drums;bus;sidechain", "0=2.5\n2=3\n3=6\n8=1\n9=150\n17=-1.6\n20=1\n"},
    {"Snare snap", "snare-snap",
     "8:1, slowest attack lets the crack through, fast release: about 8 dB that fattens a snare",
     "drums;snare", "0=3\n2=1\n3=6\n4=1\n17=-0.4\n20=1\n"},
    {"Peak catcher", "peak-catcher",
     "20:1, fastest attack: leaves most of the music alone and takes 2 to 4 dB off the peaks",
     "limiter;peaks", "0=1.5\n2=7\n3=5\n4=3\n17=0.6\n20=1\n"},
    {"Aggressive vocal", "aggressive-vocal",
     "12:1, fast attack and release: a dense, upfront vocal with about 10 dB on the loud words",
     "vocal;aggressive", "0=3\n2=5\n3=6\n4=2\n17=-0.8\n20=1\n"},
    {"Two stages, smooth vocal", "stack-vocal",
     "Stack on: a light first stage into a second that catches the rest, about 9 dB in all; "
     "smoother than one stage working as hard",
     "vocal;stack", "0=1\n2=3\n3=5\n10=1\n11=3\n12=5\n13=5\n14=9\n17=3.6\n20=1\n"},
    {"Mix glue", "mix-glue",
     "Variable ratio 6:1, slow attack, sidechain high-pass at 80 Hz, a little dry: 1 to 3 dB that "
     "holds a mix together",
     "mix;bus;gentle", "0=1.8\n2=2\n3=6\n4=5\n5=6\n7=2\n8=1\n9=80\n20=1\n"},
};

// Every slot starts from its row's default, then each valid "id=value" line overwrites its slot; a
// later line for the same id wins over an earlier one.
void values(int index, double out[PARAM_COUNT]) {
  for (int i = 0; i < PARAM_COUNT; ++i) out[i] = PD[i].def;
  // Walks line by line until the text's terminating zero; an empty state text leaves only
  // defaults.
  for (const char *at = ALL[index].state; *at;) {
    const char *end = std::strchr(at, '\n');
    if (!end) end = at + std::strlen(at);
    int id = -1;
    double v = 0;
    // from_chars reads without the locale and leaves id at -1 when no integer starts the line,
    // which the range check then rejects.
    const auto key = std::from_chars(at, end, id);
    // A line is skipped unless '=' follows the id directly, a number follows the '=', and the id
    // lies in 0..PARAM_COUNT-1.
    if (key.ec == std::errc() && key.ptr < end && *key.ptr == '=' &&
        std::from_chars(key.ptr + 1, end, v).ec == std::errc() && id >= 0 && id < PARAM_COUNT)
      out[id] = v;
    // Steps past the newline, or stays on the terminating zero so the loop ends; a last line
    // without a newline is still read.
    at = *end ? end + 1 : end;
  }
}

int matching(const double v[PARAM_COUNT]) {
  for (int k = 0; k < COUNT; ++k) {
    double p[PARAM_COUNT];
    values(k, p);
    // Exact double comparison over all slots, defaults included, so any parameter moved off a
    // preset's value gives no match; the first equal preset in ALL order wins, and each call
    // reparses every preset.
    if (std::equal(p, p + PARAM_COUNT, v)) return k;
  }
  return -1;
}

int byKey(const char *key) {
  if (!key) return -1;
  for (int i = 0; i < COUNT; ++i)
    if (std::strcmp(ALL[i].key, key) == 0) return i;
  return -1;
}

int byName(const char *name) {
  // An empty name would be a prefix of every name, so it is rejected up front.
  if (!name || !*name) return -1;
  int found = -1;
  for (int i = 0; i < COUNT; ++i) {
    // An exact match returns at once, even after other names matched as prefixes.
    if (strcasecmp(ALL[i].name, name) == 0) return i;
    // found goes from -1 to the first prefix match's index, then to -2 at a second: "Two" finds
    // only "Two stages, smooth vocal", while "A" matches both "Acoustic guitar" and "Aggressive
    // vocal" and ends at -2.
    if (strncasecmp(ALL[i].name, name, std::strlen(name)) == 0) found = found == -1 ? i : -2;
  }
  // Both -2 (several) and -1 (none) come back as -1.
  return found < 0 ? -1 : found;
}

}  // namespace preset
