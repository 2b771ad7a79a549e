// paths_posix.cpp: the executable's directory (/proc/self/exe on Linux), new
// directories and copies that never replace a file, on POSIX hosts.
#include "host/paths.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

std::string executable_dir() {
  std::string path;
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
  // counts as cut: 4096 bytes or more give "".
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return "";
  path.assign(buf.data(), static_cast<size_t>(n));
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return "";
  // A program directly in the root keeps its slash: "/prog" gives "/", while "/opt/bin/prog" gives
  // "/opt/bin".
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::string scratch_beside(const std::string &path) {
  return path + ".partial-" + std::to_string(static_cast<long>(getpid()));
}

bool make_directory(const char *path) {
  if (mkdir(path, 0777) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat s;
  // stat follows a symbolic link, so a link to a directory counts as one. A dangling link makes
  // stat set its own errno, hence the EEXIST put back below.
  if (stat(path, &s) == 0 && (s.st_mode & S_IFMT) == S_IFDIR) return true;
  errno = EEXIST;
  return false;
}

bool change_directory(const char *path) {
  return chdir(path) == 0;
}

std::string current_directory() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return "";
  return buf;
}

namespace {

// write may take fewer bytes than asked; the loop goes on from where it stopped and repeats a call
// that a signal interrupted.
bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

} // namespace

// The copy goes to a temporary file beside the target, then link() gives it
// its name: link never replaces, so a user's file that appears meanwhile stays.
CopyResult copy_file_if_absent(const char *from, const char *to) {
  struct stat ts;
  // lstat also sees a dangling link, which is kept like a file. This check only saves work; the
  // link call below decides.
  if (lstat(to, &ts) == 0) return CopyResult::KEPT;
  int in = open(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return CopyResult::FAILED;
  struct stat s;
  if (fstat(in, &s) != 0 || (s.st_mode & S_IFMT) != S_IFREG) {
    close(in);
    errno = EINVAL;
    return CopyResult::FAILED;
  }
  std::string temp = std::string(to) + ".XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int out = mkstemp(name.data());
  if (out < 0) {
    int e = errno;
    close(in);
    errno = e;
    return CopyResult::FAILED;
  }
  // The umask can only be read by setting it, so it is put back at once. mkstemp makes the file
  // private; a umask of 022 turns that into 0644, as for an ordinary new file.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(out, 0666 & ~mask) == 0;
  char buf[65536];
  while (ok) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    ok = write_all(out, buf, static_cast<size_t>(r));
  }
  // The contents reach the disk before the name does, so a crash cannot leave the name on a
  // half-written copy.
  if (ok) ok = fsync(out) == 0;
  int e = errno;
  close(in);
  // A failed close counts as a failed copy, but an earlier error keeps its errno.
  if (close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  CopyResult result = CopyResult::FAILED;
  if (ok) {
    if (link(name.data(), to) == 0) {
      result = CopyResult::COPIED;
    } else if (errno == EEXIST) {
      result = CopyResult::KEPT;
    } else {
      e = errno;
    }
  }
  // After a successful link the file has two names and only the temporary one goes; otherwise this
  // deletes the copy.
  unlink(name.data());
  errno = e;
  return result;
}

std::string host_app_data_dir() { return ""; }
