#include "circuit/net.h"

#include <algorithm>

namespace dk {

int Net::n(const std::string& name) {
    if (name == "0")
        return 0;
    auto it = names.find(name);
    if (it != names.end())
        return it->second;
    ++nodes;
    names.emplace(name, nodes);
    return nodes;
}

void Net::r(const std::string& a, const std::string& b, double ohms) {
    const int na = n(a);
    const int nb = n(b);
    res.push_back({na, nb, std::max(ohms, 0.001)});
}

void Net::c(const std::string& a, const std::string& b, double farads) {
    const int na = n(a);
    const int nb = n(b);
    caps.push_back({na, nb, farads});
}

int Net::port(const std::string& a, const std::string& b) {
    const int na = n(a);
    const int nb = n(b);
    ports.push_back({na, nb});
    return int(ports.size()) - 1;
}

void Net::out(const std::string& a, const std::string& b) {
    const int na = n(a);
    const int nb = n(b);
    outs.push_back({na, nb});
}

void Net::vccs(const std::string& a, const std::string& b, const std::string& c, const std::string& d, double g) {
    const int na = n(a);
    const int nb = n(b);
    const int nc = n(c);
    const int nd = n(d);
    vcs.push_back({na, nb, nc, nd, g});
}

} // namespace dk
