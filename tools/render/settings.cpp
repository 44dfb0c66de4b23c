/*
 * Turns NAME=VALUE settings into parameter values of a CLAP instance and checks saved-state texts.
 * paramRows reads each parameter's id, name and range through the params extension and, for
 * stepped parameters spanning under 64, the text of each whole value. findParam resolves a name
 * against those rows by current names, then through OLD_NAMES; readValue converts a text with the
 * plug-in's text_to_value and checks it against the range and the plug-in's own value text.
 * applySettings runs both for every setting, stops at the first error and sends all values in one
 * flush. hasStateLine and stateGaps scan KEY=NUMBER lines without the instance.
 */
#include "tools/render/settings.h"

#include <clap/ext/params.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace render {

namespace {

std::string lower(std::string s) {
  // The cast avoids passing a negative char to tolower.
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string &s) {
  // Only spaces and tabs are trimmed; an all-blank text gives "".
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// "Attack (7 fast)" -> "Attack".
std::string shortName(const std::string &name) {
  // Only the first " (" counts: "A (b) (c)" gives "A".
  const size_t paren = name.find(" (");
  return paren == std::string::npos ? name : name.substr(0, paren);
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

std::string joined(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &s : items) out += (out.empty() ? "" : ", ") + quoted(s);
  return out;
}

std::string valueText(const clh::Instance &inst, clap_id id, double v) {
  auto params = inst.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  char buf[256] = "";
  // Empty when the plug-in has no text for the value.
  if (!params->value_to_text(inst.plugin(), id, v, buf, sizeof buf)) return "";
  return buf;
}

bool startsWithNumber(const std::string &text) {
  char *end = nullptr;
  // True when strtod consumed something, so "12 ms" and "-3" count and "off" does not.
  std::strtod(text.c_str(), &end);
  return end != text.c_str();
}

std::string number(double v) {
  char buf[64];
  // %g gives short forms such as 0.5 or 20000.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Names parameters had before they were shortened to fit a host's generic
// window, with the names they have now: command lines and scripts written
// for the old names keep working.
struct OldName {
  const char *old, *now;
};
// Two old names lead to "HPF frequency", so a prefix shared by both still resolves to one name.
const OldName OLD_NAMES[] = {
    {"Attack (0 = off, 1 slow ... 7 fast)", "Attack (7 fast)"},
    {"Release (1 slow ... 7 fast)", "Release (7 fast)"},
    {"Sidechain HPF frequency (Hz)", "HPF frequency"},
    {"Sidechain HPF frequency", "HPF frequency"},
    {"Stack (second stage)", "Stack (stage 2)"},
    {"Thru (stage 2 input)", "Thru (stage 2)"},
    {"Input level (mV peak)", "Input level"},
    {"Output level (dB)", "Output level"},
    {"Pot taper (input, output)", "Pot taper"},
};

// The parameter's name now for an old name or a prefix of old names that
// all became one name; empty for none.
std::string nameNowFor(const std::string &name) {
  const std::string want = lower(name);
  std::string now;
  for (const OldName &n : OLD_NAMES)
    if (!want.empty() && lower(n.old).compare(0, want.size(), want) == 0) {
      // A prefix of old names with different names now resolves to none: "s" matches "Sidechain
      // ..." and "Stack ...", giving "", while "sidechain" gives "HPF frequency".
      if (!now.empty() && now != n.now) return "";
      now = n.now;
    }
  return now;
}

// A text that starts with a value name's part before its parenthesis, as
// "Peak of your playing (auto)" does with "Peak (auto)".
bool startsWithShortForm(const std::string &text, const std::string &name) {
  const size_t paren = name.find(" (");
  if (paren == std::string::npos) return false;
  // The short form must end the text or be followed by a space: for "peak (auto)", "peak of your
  // playing" passes and "peaks" does not.
  return text.compare(0, paren, name, 0, paren) == 0 &&
         (text.size() == paren || text[paren] == ' ');
}

// The rows a name matches by findParam's rules for the names of now: one
// (its index in `index`), several (ambiguous) or none.
std::vector<std::string> matchCurrent(const std::vector<ParamRow> &rows, const std::string &name,
                                      size_t &index) {
  // Pass one is exact and case-sensitive; the first equal row wins.
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].name == name) return index = i, std::vector<std::string>{rows[i].name};
  const std::string want = lower(name);
  // Pass two ignores case and also accepts the name without its parenthesised part.
  for (size_t i = 0; i < rows.size(); ++i)
    if (lower(rows[i].name) == want || lower(shortName(rows[i].name)) == want)
      return index = i, std::vector<std::string>{rows[i].name};
  std::vector<std::string> matches;
  for (size_t i = 0; i < rows.size(); ++i)
    if (!want.empty() && lower(rows[i].name).compare(0, want.size(), want) == 0) {
      matches.push_back(rows[i].name);
      // index ends on the last prefix match; callers use it only when exactly one row matched.
      index = i;
    }
  return matches;
}

}  // namespace

std::vector<ParamRow> paramRows(const clh::Instance &inst) {
  std::vector<ParamRow> rows;
  auto params = inst.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  // Without the params extension the list is empty, which applySettings reports.
  if (!params) return rows;
  const uint32_t n = params->count(inst.plugin());
  for (uint32_t i = 0; i < n; ++i) {
    clap_param_info_t info{};
    // Rows whose info cannot be read are skipped, so row positions need not equal parameter
    // indices.
    if (!params->get_info(inst.plugin(), i, &info)) continue;
    ParamRow r;
    r.id = info.id;
    r.name = info.name;
    r.min = info.min_value;
    r.max = info.max_value;
    // min 0 and max 7 give 8 texts for 0..7; ceil keeps the steps on whole numbers.
    if ((info.flags & CLAP_PARAM_IS_STEPPED) && r.max - r.min < 64)
      for (double v = std::ceil(r.min); v <= r.max; v += 1)
        r.choices.push_back(valueText(inst, r.id, v));
    rows.push_back(r);
  }
  return rows;
}

std::string findParam(const std::vector<ParamRow> &rows, const std::string &name, size_t &index) {
  std::vector<std::string> matches = matchCurrent(rows, name, index);
  // Old names are consulted only when no current name matches.
  if (matches.empty()) {
    const std::string now = nameNowFor(name);
    if (!now.empty()) matches = matchCurrent(rows, now, index);
    // An old name whose name now is itself ambiguous counts as no match.
    if (matches.size() > 1) matches.clear();
  }
  // index was set by matchCurrent.
  if (matches.size() == 1) return "";
  if (matches.size() > 1) return quoted(name) + " is ambiguous: " + joined(matches);
  std::vector<std::string> all;
  for (const ParamRow &r : rows) all.push_back(r.name);
  return "no parameter " + quoted(name) + "; parameters: " + joined(all);
}

std::string readValue(const clh::Instance &inst, const ParamRow &row, const std::string &text,
                      double &value) {
  auto params = inst.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  std::string t = trim(text);
  // A choice may be given in any case or by a unique prefix ("0 dBFS", "all");
  // the plug-in reads its own spelling.
  std::vector<std::string> prefixed;
  // With choices "Off" and "On", "o" matches both and is left as typed, while "of" becomes "Off".
  for (const std::string &c : row.choices)
    if (!t.empty() && lower(c).compare(0, t.size(), lower(t)) == 0) prefixed.push_back(c);
  // An exact match ignoring case wins over longer choices that share it as prefix.
  for (const std::string &c : row.choices)
    if (lower(c) == lower(t)) prefixed = {c};
  if (prefixed.size() == 1) t = prefixed[0];
  double v = 0;
  const bool read = params->text_to_value(inst.plugin(), row.id, t.c_str(), &v);
  // Non-finite and out-of-range results are refused.
  bool ok = read && std::isfinite(v) && v >= row.min && v <= row.max;
  if (ok) {
    const std::string shown = lower(valueText(inst, row.id, v));
    // A choice must be named (a bare number would pick an unexpected entry);
    // a continuous value must be a number or the plug-in's own word for it.
    if (!row.choices.empty())
      ok = !shown.empty() &&
           (lower(t).compare(0, shown.size(), shown) == 0 || startsWithShortForm(lower(t), shown));
    else
      ok = startsWithNumber(t) || lower(t) == shown;
  }
  if (ok) {
    value = v;
    return "";
  }
  std::string expected;
  if (!row.choices.empty()) {
    expected = "one of " + joined(row.choices);
  } else {
    expected = "a number from " + number(row.min) + " to " + number(row.max);
    const std::string low = valueText(inst, row.id, row.min);
    // Adds the minimum's text when it is a word rather than a number.
    if (!low.empty() && !startsWithNumber(low)) expected += " or " + quoted(low);
  }
  return quoted(text) + " is not a value of " + quoted(row.name) + "; expected " + expected;
}

std::string applySettings(clh::Instance &inst, const std::vector<std::string> &sets) {
  // Without settings the plug-in is not queried.
  if (sets.empty()) return "";
  const std::vector<ParamRow> rows = paramRows(inst);
  if (rows.empty()) return "the plug-in has no parameters";
  clh::InputEvents events;
  for (const std::string &s : sets) {
    // Values never hold '=', an old name did: "Attack (0 = off, ...)".
    const size_t eq = s.rfind('=');
    if (eq == std::string::npos) return "--set " + s + ": expected NAME=VALUE";
    size_t index = 0;
    // The name is trimmed here; readValue trims the value itself.
    std::string err = findParam(rows, trim(s.substr(0, eq)), index);
    if (!err.empty()) return "--set " + s + ": " + err;
    double v = 0;
    // rows[index] is valid because findParam returned no error.
    err = readValue(inst, rows[index], s.substr(eq + 1), v);
    if (!err.empty()) return "--set " + s + ": " + err;
    // Values are only collected; an error in any later setting returns before the flush, so none
    // is applied.
    events.paramValue(rows[index].id, v);
  }
  clh::OutputEvents ignored;
  // Output events of the flush are not looked at.
  if (!inst.flush(events, ignored)) return "the plug-in refused the settings";
  return "";
}

std::string stateGaps(const std::vector<ParamRow> &rows, const std::string &text) {
  std::map<long, bool> readable;  // by key: whether some line gave it a number
  for (size_t start = 0; start < text.size();) {
    // A last line without newline ends at the text's end; start then passes size and ends the
    // loop.
    const size_t lf = std::min(text.find('\n', start), text.size());
    const std::string line = trim(text.substr(start, lf - start));
    start = lf + 1;
    const size_t eq = line.find('=');
    // Only lines with a non-empty, all-digit key before the first '=' count: "12=0.5" does, "x=1",
    // "=1" and "1 2=3" do not.
    if (eq == 0 || eq == std::string::npos || line.find_first_not_of("0123456789") != eq) continue;
    const std::string value = trim(line.substr(eq + 1));
    char *end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // The whole trimmed value must be a finite number: "0.5" is, "" and "loud" and "1x" are not.
    const bool number = !value.empty() && *end == '\0' && std::isfinite(v);
    // Keys go through strtol, so "007" and "7" are one key.
    bool &r = readable[std::strtol(line.c_str(), nullptr, 10)];
    // Once any line gives a key a number, later lines cannot undo it.
    r = r || number;
  }
  std::string bad, missing;
  for (const ParamRow &row : rows) {
    const auto at = readable.find(long(row.id));
    if (at != readable.end() && at->second) continue;
    // A key seen only without a number goes to bad; an id with no line at all goes to missing.
    std::string &list = at == readable.end() ? missing : bad;
    list += (list.empty() ? "" : ", ") + std::to_string(row.id) + " (" + row.name + ")";
  }
  std::string gaps;
  if (!bad.empty()) gaps = "no readable value for " + bad;
  if (!missing.empty()) gaps += (gaps.empty() ? "" : "; ") + std::string("no line for ") + missing;
  return gaps;
}

bool hasStateLine(const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = std::min(text.find('\n', start), text.size());
    const std::string line = trim(text.substr(start, lf - start));
    start = lf + 1;
    const size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos || line.find_first_not_of("0123456789") != eq) continue;
    const std::string value = line.substr(eq + 1);
    char *end = nullptr;
    std::strtod(value.c_str(), &end);
    // The number may be followed only by blanks and '\r', so lines ending in CRLF pass.
    if (end != value.c_str() && trim(end).find_first_not_of('\r') == std::string::npos) return true;
  }
  return false;
}

}  // namespace render
