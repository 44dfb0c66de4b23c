// Writes the LV2 bundle's Turtle files (manifest.ttl, orvane76.ttl,
// presets.ttl) into the folder given, from the parameter and preset tables.

#include "lv2/ports.h"
#include "model/halfband.h"
#include "params/laws.h"
#include "params/presets.h"
#include "params/table.h"
#include "shell/identity.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Written at the top of each of the three files, so every prefixed name they use resolves in
// whichever file a host reads.
constexpr char PREFIXES[] =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// Escapes only quotes and backslashes; every other character, a line break included, is copied as
// it is.
std::string quoted(const char *text) {
  std::string s = "\"";
  for (const char *c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') s += '\\';
    s += *c;
  }
  return s + "\"";
}

// A Turtle decimal or double literal that reads back to v.
std::string number(double v) {
  char buf[40];
  // Nine significant digits let any float read back unchanged. An integral value such as 48000
  // prints as "48000" and gets ".0" appended so Turtle reads it as a decimal rather than an
  // integer; "1e+06" already has an 'e' and stays a double.
  std::snprintf(buf, sizeof buf, "%.9g", v);
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string uriRef(const std::string &uri) { return "<" + uri + ">"; }

// A parameter named by the on/off table is written as a toggle instead of an enumeration.
bool switchOf(const Param &d) { return d.names == N_ONOFF; }

// Hz and dB use the units vocabulary; millivolts and ratio are described inline as blank-node
// units with their own render format. Any other text kind gets null, and no units:unit line is
// written.
const char *unitOf(HostText text) {
  switch (text) {
    case HostText::HZ: return "units:hz";
    case HostText::DB: return "units:db";
    case HostText::MV:
      return "[ a units:Unit ; rdfs:label \"millivolts\" ; units:symbol \"mV\" ; "
             "units:render \"%.0f mV\" ]";
    case HostText::RATIO:
      return "[ a units:Unit ; rdfs:label \"ratio\" ; units:symbol \":1\" ; "
             "units:render \"%.1f:1\" ]";
    default: return nullptr;
  }
}

// Writes one port without trailing punctuation; the caller adds the comma or the closing period,
// so the port list can end wherever it needs to.
void controlPort(std::ostream &o, int id) {
  const Param &d = PD[id];
  o << "  [\n    a lv2:InputPort, lv2:ControlPort ;\n"
    << "    lv2:index " << id << " ;\n"
    << "    lv2:symbol \"" << d.symbol << "\" ;\n"
    << "    lv2:name " << quoted(d.name) << " ;\n"
    << "    lv2:default " << number(d.def) << " ;\n"
    << "    lv2:minimum " << number(d.min) << " ;\n"
    << "    lv2:maximum " << number(d.max);
  if (const char *unit = unitOf(d.text)) o << " ;\n    units:unit " << unit;
  if (switchOf(d)) {
    o << " ;\n    lv2:portProperty lv2:toggled";
  } else if (d.names) {
    o << " ;\n    lv2:portProperty lv2:integer, lv2:enumeration";
    for (int v = 0; v < d.nameCount; ++v)
      o << " ;\n    lv2:scalePoint [ rdfs:label " << quoted(d.names[v]) << " ; rdf:value "
        << number(v) << " ]";
  }
  o << "\n  ]";
}

// A null unit or extra leaves that line out; extra is copied verbatim after the range.
void outputPort(std::ostream &o, uint32_t index, const char *symbol, const char *name, double min,
                double max, const char *unit, const char *extra) {
  o << "  [\n    a lv2:OutputPort, lv2:ControlPort ;\n"
    << "    lv2:index " << index << " ;\n"
    << "    lv2:symbol \"" << symbol << "\" ;\n"
    << "    lv2:name " << quoted(name) << " ;\n"
    << "    lv2:minimum " << number(min) << " ;\n"
    << "    lv2:maximum " << number(max);
  if (unit) o << " ;\n    units:unit " << unit;
  if (extra) o << " ;\n    " << extra;
  o << "\n  ]";
}

void audioPort(std::ostream &o, uint32_t index, bool input, const std::string &symbol,
               const std::string &name, bool key) {
  o << "  [\n    a lv2:" << (input ? "InputPort" : "OutputPort") << ", lv2:AudioPort ;\n"
    << "    lv2:index " << index << " ;\n"
    << "    lv2:symbol \"" << symbol << "\" ;\n"
    << "    lv2:name " << quoted(name.c_str());
  // Only sidechain ports are marked optional, which lets run go without a key when the host leaves
  // them unconnected.
  if (key) o << " ;\n    lv2:portProperty lv2:isSideChain, lv2:connectionOptional";
  o << "\n  ]";
}

// Each port is followed by a comma before the next one, and the statement ends with " ." after the
// last audio port. The port indexes come from the ports.h functions, so their order here need not
// follow the indexes.
void plugin(std::ostream &o, const char *uri, uint32_t channels) {
  const bool mono = channels == 1;
  o << uriRef(uri) << "\n"
    << "  a lv2:Plugin, lv2:CompressorPlugin, doap:Project ;\n"
    << "  doap:name " << quoted((std::string(identity::NAME) + (mono ? " (mono)" : "")).c_str())
    << " ;\n"
    << "  doap:maintainer [ foaf:name " << quoted(identity::VENDOR) << " ] ;\n"
    << "  rdfs:comment " << quoted(identity::DESCRIPTION) << " ;\n"
    << "  lv2:optionalFeature lv2:hardRTCapable, urid:map, work:schedule ;\n"
    << "  lv2:extensionData state:interface, work:interface ;\n"
    << "  ui:ui " << uriRef(lv2::URI_UI) << " ;\n"
    << "  lv2:port\n";
  for (int id = 0; id < PARAM_COUNT; ++id) {
    controlPort(o, id);
    o << ",\n";
  }
  outputPort(o, lv2::GR1, "gr1", "Gain reduction, stage 1", 0, 40, "units:db", nullptr);
  o << ",\n";
  outputPort(o, lv2::GR2, "gr2", "Gain reduction, stage 2", 0, 40, "units:db", nullptr);
  o << ",\n";
  outputPort(o, lv2::OUT_LEVEL, "out_level", "Output level (dBu)", lv2::LEVEL_FLOOR_DBU, 30,
             "[ a units:Unit ; rdfs:label \"decibels over 0.775 volts\" ; units:symbol \"dBu\" ; "
             "units:render \"%.1f dBu\" ]",
             nullptr);
  o << ",\n";
  // The latency port's maximum is the resampler latency at the highest oversampling setting, so
  // every value run can report lies inside the declared range.
  const double most = u76::Resampler::latencyOf(law::oversamplingFactor(PD[pid::OVERSAMPLING].max));
  outputPort(o, lv2::LATENCY, "latency", "Latency", 0, most, nullptr,
             "lv2:designation lv2:latency ;\n    lv2:portProperty lv2:reportsLatency, lv2:integer");
  o << ",\n  [\n    a lv2:InputPort, lv2:ControlPort ;\n"
    << "    lv2:index " << lv2::FREEWHEEL << " ;\n"
    << "    lv2:symbol \"freewheel\" ;\n"
    << "    lv2:name \"Freewheeling\" ;\n"
    << "    lv2:designation lv2:freeWheeling ;\n"
    << "    lv2:default 0.0 ;\n    lv2:minimum 0.0 ;\n    lv2:maximum 1.0 ;\n"
    << "    lv2:portProperty lv2:toggled\n  ]";
  static const char *const SIDE[2] = {"l", "r"};
  static const char *const SIDE_NAME[2] = {"left", "right"};
  struct Group {
    const char *symbol;
    const char *name;
    bool input;
    bool key;
  };
  const Group groups[] = {{"in", "Input", true, false},
                          {"out", "Output", false, false},
                          {"key", "Sidechain", true, true}};
  for (const Group &g : groups) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      // The key test comes first because the sidechain group is also an input; checking input
      // first would give key ports the audio input indexes.
      const uint32_t index = g.key     ? lv2::keyIn(channels, ch)
                             : g.input ? lv2::audioIn(ch)
                                       : lv2::audioOut(channels, ch);
      o << ",\n";
      // Mono symbols are the bare group names ("in", "out", "key"); stereo ones get a side, as in
      // "in_l" and "key_r", with names such as "Input left".
      audioPort(o, index, g.input, mono ? g.symbol : std::string(g.symbol) + "_" + SIDE[ch],
                mono ? g.name : std::string(g.name) + " " + SIDE_NAME[ch], g.key);
    }
  }
  o << " .\n\n";
}

// The editor needs direct access to the instance, which is how it reaches the core through
// lv2::coreOf.
void editor(std::ostream &o) {
  o << uriRef(lv2::URI_UI) << "\n"
    << "  a ui:X11UI ;\n"
    << "  lv2:requiredFeature ui:idleInterface, <http://lv2plug.in/ns/ext/instance-access> ;\n"
    << "  lv2:optionalFeature ui:resize ;\n"
    << "  lv2:extensionData ui:idleInterface .\n\n";
}

// Each preset names its values by port symbol, which is why symbols must be distinct, and applies
// to both the stereo and the mono plug-in.
void presets(std::ostream &o) {
  for (int i = 0; i < preset::COUNT; ++i) {
    double values[PARAM_COUNT];
    preset::values(i, values);
    o << uriRef(std::string(lv2::URI_PRESETS) + preset::ALL[i].key) << "\n"
      << "  a pset:Preset ;\n"
      << "  lv2:appliesTo " << uriRef(lv2::URI_STEREO) << ", " << uriRef(lv2::URI_MONO) << " ;\n"
      << "  rdfs:label " << quoted(preset::ALL[i].name) << " ;\n"
      << "  rdfs:comment " << quoted(preset::ALL[i].description) << " ;\n"
      << "  lv2:port";
    // A comma goes before every port entry but the first, so the list closes cleanly with " ."
    // after the last one.
    for (int id = 0; id < PARAM_COUNT; ++id)
      o << (id ? "," : "") << "\n    [ lv2:symbol \"" << PD[id].symbol << "\" ; pset:value "
        << number(values[id]) << " ]";
    o << " .\n\n";
  }
}

// Both plug-ins and the editor point to the same binary and to orvane76.ttl; each preset points to
// presets.ttl, with its URI built as in presets so the two files name it alike.
void manifest(std::ostream &o) {
  for (const char *uri : {lv2::URI_STEREO, lv2::URI_MONO})
    o << uriRef(uri) << "\n  a lv2:Plugin ;\n  lv2:binary <" << lv2::BINARY
      << "> ;\n  rdfs:seeAlso <orvane76.ttl> .\n\n";
  o << uriRef(lv2::URI_UI) << "\n  a ui:X11UI ;\n  ui:binary <" << lv2::BINARY
    << "> ;\n  rdfs:seeAlso <orvane76.ttl> .\n\n";
  for (int i = 0; i < preset::COUNT; ++i)
    o << uriRef(std::string(lv2::URI_PRESETS) + preset::ALL[i].key)
      << "\n  a pset:Preset ;\n  lv2:appliesTo " << uriRef(lv2::URI_STEREO) << ", "
      << uriRef(lv2::URI_MONO) << " ;\n  rdfs:seeAlso <presets.ttl> .\n\n";
}

// The stream state is checked after close, so a failure to open, write or flush all give false.
bool writeFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  f.close();
  return bool(f);
}

}  // namespace

// Exits with 2 on wrong usage and 1 when a file cannot be written. All three texts are built in
// memory before any write, but a failure on a later file can leave earlier ones already written.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BUNDLE_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::ostringstream man, plug, pre;
  man << PREFIXES;
  manifest(man);
  plug << PREFIXES;
  // Both plug-ins and the editor go into the one orvane76.ttl that the manifest's rdfs:seeAlso
  // names.
  plugin(plug, lv2::URI_STEREO, 2);
  plugin(plug, lv2::URI_MONO, 1);
  editor(plug);
  pre << PREFIXES;
  presets(pre);
  if (!writeFile(dir + "/manifest.ttl", man.str()) ||
      !writeFile(dir + "/orvane76.ttl", plug.str()) ||
      !writeFile(dir + "/presets.ttl", pre.str())) {
    std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
