/*
 * Builds a netlist by node name or number. Each name gets a number the first time it is seen,
 * counting up from 1, and "0" is always ground. The adders append element records in call order.
 * clear, assign and reserve pass the name table's nodes through a caller's spare list, so a
 * netlist rebuilt in place allocates nothing once that storage is big enough.
 */
#include "circuit/net.h"

#include <algorithm>

namespace dk {
namespace {

// Adds name with its number before hint, in a table node from spare when it holds one.
void addName(std::map<std::string, int> &names, std::map<std::string, int>::const_iterator hint,
             const std::string &name, int number, Net::NameNodes &spare) {
  // With no spare node left, emplace_hint allocates a new table node.
  if (spare.empty()) {
    names.emplace_hint(hint, name, number);
    return;
  }
  // A recycled node may still hold an old or empty name, so its key and value are overwritten
  // before it is inserted.
  Net::NameNodes::value_type node = std::move(spare.back());
  spare.pop_back();
  node.key() = name;
  node.mapped() = number;
  names.insert(hint, std::move(node));
}

}  // namespace

int Net::n(const std::string &name) {
  NameNodes none;
  return n(name, none);
}

int Net::n(const std::string &name, NameNodes &spare) {
  // Ground never enters the table, so the first named node gets number 1.
  if (name == "0") return 0;
  // lower_bound gives both the match test and the insertion hint for a new name.
  const auto it = names.lower_bound(name);
  if (it != names.end() && it->first == name) return it->second;
  addName(names, it, name, ++nodes, spare);
  return nodes;
}

void Net::clear(NameNodes &spare) {
  while (!names.empty()) spare.push_back(names.extract(names.begin()));
  nodes = 0;
  res.clear();
  caps.clear();
  cpls.clear();
  srcs.clear();
  ports.clear();
  outs.clear();
  vcs.clear();
  isrcs.clear();
}

void Net::assign(const Net &o, NameNodes &spare) {
  // Without this guard, clear would also empty o before it is copied.
  if (this == &o) return;
  clear(spare);
  // o.names iterates in key order, so each name is inserted at the end hint.
  for (const auto &[name, number] : o.names) addName(names, names.end(), name, number, spare);
  nodes = o.nodes;
  res = o.res;
  caps = o.caps;
  cpls = o.cpls;
  srcs = o.srcs;
  ports = o.ports;
  outs = o.outs;
  vcs = o.vcs;
  isrcs = o.isrcs;
}

void Net::reserve(int nodeCount, std::size_t elements, NameNodes &spare) {
  res.reserve(elements);
  caps.reserve(elements);
  srcs.reserve(elements);
  ports.reserve(elements);
  outs.reserve(elements);
  vcs.reserve(elements);
  isrcs.reserve(elements);
  const std::size_t want = std::size_t(std::max(nodeCount, 0));
  spare.reserve(want);
  std::map<std::string, int> fresh;
  // Each extract empties fresh again, so every emplace of the empty name succeeds and yields one
  // new node.
  while (names.size() + spare.size() < want)
    spare.push_back(fresh.extract(fresh.emplace(std::string(), 0).first));
}

// For example, 0 ohms is stored as 0.001.
void Net::r(int a, int b, double ohms) { res.push_back({a, b, std::max(ohms, MIN_OHMS)}); }

void Net::c(int a, int b, double farads) { caps.push_back({a, b, farads}); }

int Net::port(int a, int b) {
  ports.push_back({a, b});
  return int(ports.size()) - 1;
}

void Net::out(int a, int b) { outs.push_back({a, b}); }

void Net::vccs(int a, int b, int c, int d, double g) { vcs.push_back({a, b, c, d, g}); }

void Net::r(const std::string &a, const std::string &b, double ohms) {
  // a is resolved before b, so a new a gets the lower number.
  const int na = n(a);
  const int nb = n(b);
  r(na, nb, ohms);
}

void Net::c(const std::string &a, const std::string &b, double farads) {
  const int na = n(a);
  const int nb = n(b);
  c(na, nb, farads);
}

int Net::port(const std::string &a, const std::string &b) {
  const int na = n(a);
  const int nb = n(b);
  return port(na, nb);
}

void Net::out(const std::string &a, const std::string &b) {
  const int na = n(a);
  const int nb = n(b);
  out(na, nb);
}

void Net::vccs(const std::string &a, const std::string &b, const std::string &c,
               const std::string &d, double g) {
  const int na = n(a);
  const int nb = n(b);
  const int nc = n(c);
  const int nd = n(d);
  vccs(na, nb, nc, nd, g);
}

}  // namespace dk
