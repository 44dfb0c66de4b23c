#include "lv2/ports.h"

#include <cctype>

namespace lv2 {

std::string symbolOf(int id) {
  std::string s;
  bool gap = false;
  for (const char *c = PD[id].name; *c && *c != '('; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (std::isalnum(u)) {
      if (gap && !s.empty()) s += '_';
      s += char(std::tolower(u));
      gap = false;
    } else {
      gap = true;
    }
  }
  return s;
}

}  // namespace lv2
