#pragma once
// Running the LV2 command-line tools and our render tool from the tests.

#include <string>

namespace lvt {

struct Run {
  int code = -1;
  std::string out;  // standard output and standard error together
};

// Runs a shell command with LV2_PATH naming the built bundle's folder.
Run run(const std::string &command);

std::string quoted(const std::string &s);

}  // namespace lvt
