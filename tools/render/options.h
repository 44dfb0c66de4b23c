#pragma once
// Command-line options of orvane76-render.

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct Options {
  std::string in;
  std::string out;
  std::vector<std::string> sets;  // NAME=VALUE, in the order given
  std::string key;                // audio file fed to the sidechain input
  std::string stateIn;
  std::string stateOut;
  std::string preset;  // factory preset name, unique prefix or load key
  std::string plugin;  // empty: searched where hosts look
  std::string plot;
  std::string screenshot;
  std::string format;  // sample format of OUT; empty = the container's default
  uint32_t block = 512;
  double tail = 1.0;  // seconds processed and written after the input
  int threads = 0;    // worker threads of the host's thread pool; 0: no pool offered
  bool demo = false;
  bool screenshotDefaulted = false;  // the demo chose the screenshot path itself
  bool help = false;
  bool listPresets = false;
};

extern const char USAGE[];

// Fills `o` from the command line; returns an error text, or empty on success.
std::string parseArgs(int argc, char **argv, Options &o);

}  // namespace render
