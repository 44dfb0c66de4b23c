/*
 * Path helpers built on POSIX calls: canonicalisation through realpath that tolerates a missing
 * last component, file identity by device and inode with a canonical-path fallback, and
 * PendingFile, which writes into a mkstemp file beside the target and renames it over the target
 * on commit. create() must run before fd() is used, and commit() at most once after it; the
 * destructor closes any descriptor still open and unlinks the temporary unless commit() renamed
 * it. writeFileAtomically and readFile are whole-file conveniences on top.
 */
#include "tools/render/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace render {

namespace {

// realpath fails for a path that does not exist, which gives an empty string here; canonicalPath
// relies on that to fall back to the folder.
std::string resolved(const std::string &path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Splits at the last slash: "a/b/c" gives "a/b" and "c", "/x" gives "/" and "x", "name" gives "."
// and "name", and "dir/" gives "dir" and an empty base.
void splitPath(const std::string &path, std::string &dir, std::string &base) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// The file a chain of symbolic links ends at (the path itself when it is no
// link); empty for a loop.
std::string followLinks(std::string path) {
  // Gives up after 40 hops and returns empty, which create() reports as ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A path that cannot be lstat'ed, such as one not existing yet, ends the chain as it stands,
    // so a link to a missing file yields the missing file's path.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // st_size is the link text's length; the extra byte lets a result that fills the whole buffer
    // be recognised as truncated.
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || size_t(n) >= buf.size()) return "";
    const std::string link(buf.data(), size_t(n));
    std::string dir, base;
    splitPath(path, dir, base);
    // A relative link is resolved against the link's own folder, not the working directory.
    path = link[0] == '/' ? link : dir + "/" + link;
  }
  return "";
}

}  // namespace

std::string canonicalPath(const std::string &path) {
  if (path.empty()) return "";
  std::string full = resolved(path);
  if (!full.empty()) return full;
  std::string dir, base;
  splitPath(path, dir, base);
  const std::string d = resolved(dir);
  // A missing folder, or a base that is empty, "." or "..", cannot be joined into a canonical
  // name, so the result is empty.
  if (d.empty() || base.empty() || base == "." || base == "..") return "";
  // Avoids a doubled slash when the folder is the root: "/" and "x" give "/x".
  return d == "/" ? "/" + base : d + "/" + base;
}

bool sameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  // When both exist, identity is device and inode, so hard links and symbolic links to one file
  // compare equal.
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // Otherwise canonical paths are compared, so an output that does not exist yet can still match;
  // two empty results never count as the same.
  const std::string ca = canonicalPath(a);
  return !ca.empty() && ca == canonicalPath(b);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty() && !committed_) unlink(temp_.c_str());
}

std::string PendingFile::create(const std::string &target) {
  name_ = target;
  target_ = followLinks(target);
  if (target_.empty()) return target + ": " + std::strerror(ELOOP);
  std::string dir, base;
  splitPath(target_, dir, base);
  if (base.empty()) return target + ": not a file name";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return target + ": no such folder";
  // An existing non-regular target: folders are refused, while character devices and FIFOs are
  // opened for writing in place with temp_ left empty.
  if (stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return target + ": is a folder";
    // Renaming over a device or a pipe would replace it with a plain file.
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
      return target + ": not a regular file, character device or FIFO";
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_ < 0 ? target + ": " + std::strerror(errno) : "";
  }
  // The temporary is the base with a leading dot and six random characters, in the target's own
  // folder so the final rename stays within one file system.
  std::string pattern = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return target + ": " + std::strerror(errno);
  // mkstemp creates 0600; give the file the permissions a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  temp_ = name.data();
  fd_ = fd;
  return "";
}

std::string PendingFile::commit() {
  // On disk before it takes the final name, so that a crash cannot leave an
  // empty file there.
  const bool synced = temp_.empty() || fsync(fd_) == 0;
  int err = synced ? 0 : errno;
  // A close error is reported only when fsync succeeded, so the first error is the one returned.
  if (close(fd_) != 0 && synced) err = errno;
  fd_ = -1;
  if (err) return name_ + ": " + std::strerror(err);
  if (!temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0)
    return name_ + ": " + std::strerror(errno);
  committed_ = true;
  return "";
}

std::string writeFileAtomically(const std::string &path, const std::string &text) {
  PendingFile f;
  std::string err = f.create(path);
  if (!err.empty()) return err;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(f.fd(), text.data() + done, text.size() - done);
    // An interrupted write is retried; a zero return is treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return path + ": " + std::strerror(errno);
    done += size_t(n);
  }
  return f.commit();
}

bool readFile(const std::string &path, std::string &text) {
  struct stat st;
  // Only regular files are read, so folders, devices and FIFOs give false before any open.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  text = s.str();
  return !f.bad();
}

}  // namespace render
