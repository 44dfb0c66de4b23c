/*
 * Runs shell commands for the tests with LV2_PATH set, capturing both output streams into one
 * string.
 */
#include "tests/lv2/tools.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace lvt {

std::string quoted(const std::string &s) {
  std::string q = "'";
  // Each embedded quote becomes '\'', so it's gives 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Run run(const std::string &command) {
  Run r;
  const std::string full = "LV2_PATH=" + quoted(U76_LV2_PATH) + " " + command + " 2>&1";
  FILE *pipe = popen(full.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int status = pclose(pipe);
  // -1 when the child did not exit normally.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace lvt
