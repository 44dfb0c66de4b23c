#pragma once
// Parameters by name and values by the plug-in's own texts.

#include "tools/host/clachost.h"

#include <string>
#include <vector>

namespace render {

struct ParamRow {
  clap_id id = 0;
  std::string name;
  double min = 0;
  double max = 0;
  std::vector<std::string> choices;  // value texts of a stepped parameter
};

// The plug-in's parameters with the texts of every stepped value.
std::vector<ParamRow> paramRows(const clh::Instance &inst);

// The row for `name`: its full name, the name without its part in
// parentheses, or a unique prefix, in that order, ignoring case from the
// second step on; else, when no name matches, a name the parameter had
// before or a prefix of one.
// Returns an error text (listing candidates) or empty.
std::string findParam(const std::vector<ParamRow> &rows, const std::string &name, size_t &index);

// The value of `text` by the plug-in's text_to_value; refuses texts the
// plug-in does not read as a value in range. Returns an error text or empty.
std::string readValue(const clh::Instance &inst, const ParamRow &row, const std::string &text,
                      double &value);

// True when some line of `text` has the saved state's form KEY=NUMBER, with a
// whole-number key; a file with no such line is no saved state at all.
bool hasStateLine(const std::string &text);

// What a state text leaves to the plug-in's defaults: the parameters it
// gives a value that is no number ("2=" or "2=loud") and those it does not
// name, each as "id (name)". Empty when it sets every parameter.
std::string stateGaps(const std::vector<ParamRow> &rows, const std::string &text);

// Applies each NAME=VALUE through a parameter flush; returns an error text or empty.
std::string applySettings(clh::Instance &inst, const std::vector<std::string> &sets);

}  // namespace render
