#pragma once
// File-system helpers: comparing paths by what they name, and files that
// appear under their final name only when complete.

#include <string>

namespace render {

// The absolute path with symbolic links resolved; for a file that does not
// exist yet, its folder is resolved. Empty when the folder does not exist.
std::string canonicalPath(const std::string &path);

// True when both paths name the same file (also through links).
bool sameFile(const std::string &a, const std::string &b);

// A file written under a hidden temporary name in the target's folder,
// flushed to disk and renamed over the target by commit(); removed unless
// committed. A symbolic link is followed to the file it names, and a
// character device or FIFO (/dev/null, a pipe) is written in place.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;

  // Opens the file to write; returns an error text, or empty on success.
  std::string create(const std::string &target);
  // The open descriptor, owned by this object.
  int fd() const { return fd_; }
  // Closes the file and renames it to the target; returns an error text or empty.
  std::string commit();

 private:
  std::string name_;    // as the user gave it, for messages
  std::string target_;  // with symbolic links followed
  std::string temp_;    // empty when written in place
  int fd_ = -1;
  bool committed_ = false;
};

// Writes `text` to `path` through a PendingFile; returns an error text or empty.
std::string writeFileAtomically(const std::string &path, const std::string &text);

// Reads a whole file; false when it cannot be read.
bool readFile(const std::string &path, std::string &text);

}  // namespace render
