// replace_file_posix.cpp: replacing a file through a temporary file beside
// it, on POSIX hosts. All of the host's calls for it are here.
#include "host/replace_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "host/replace_file_parts.h"

namespace {

// The directory part of path with its separator ("" for a bare name).
std::string dir_part(const std::string &p) {
  size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

// The file that path finally names: symbolic links of the last component are
// followed (a dangling one names the file it would create). False with errno
// ELOOP for a circle of links.
bool resolve_target(const char *path, std::string &target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= buf.size()) { // grew meanwhile: look again
      --hops;
      continue;
    }
    std::string link(buf.data(), static_cast<size_t>(n));
    target = link[0] == '/' ? link : dir_part(target) + link;
  }
  errno = ELOOP;
  return false;
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the contents of from into target itself (a file with other hard
// links), then cuts target to that length and syncs it. touched: target was
// opened for the copy (so it may be half copied when this fails).
bool copy_in_place(const std::string &from, const std::string &target, ReplaceLinks links, bool &touched) {
  touched = false;
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  int out = open(target.c_str(), O_WRONLY | (links == REPLACE_NOFOLLOW ? O_NOFOLLOW : 0));
  if (out < 0) {
    KeepErrno keep;
    close(in);
    return false;
  }
  touched = true;
  bool ok = true;
  off_t total = 0;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
    total += n;
  }
  if (ok) ok = ftruncate(out, total) == 0;
  if (ok) ok = fsync(out) == 0 || errno == EINVAL;
  KeepErrno keep;
  if (close(out) != 0 && ok) {
    ok = false;
    keep.saved = errno;
  }
  close(in);
  return ok;
}

// Makes a rename into dir last across a crash; a host that cannot sync a
// directory loses nothing but that.
void sync_directory(const std::string &target) {
  std::string dir = dir_part(target);
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY);
  if (fd < 0) return;
  if (fsync(fd) != 0) errno = 0;
  close(fd);
}

// The kept copy of an in-place replacement of target.
std::string kept_name(const std::string &target) {
  std::string name = target.substr(dir_part(target).size());
  if (name.size() > 200) name.resize(200);
  return dir_part(target) + "." + name + ".new";
}

// A file with other hard links gets the new contents in place, by the rule of
// the kept copy (replace_file.h). The temporary file is complete and synced.
bool commit_in_place(const std::string &temp, const std::string &target, ReplaceLinks links) {
  const std::string kept = kept_name(target);
  if (std::rename(temp.c_str(), kept.c_str()) != 0) return false;
  forget_temp(temp);
  sync_directory(target);
  bool touched = false;
  bool ok = copy_in_place(kept, target, links, touched);
  if (ok || !touched) {
    // The file holds the new contents, or was never opened: the copy has
    // nothing left to rescue.
    KeepErrno keep;
    unlink(kept.c_str());
    sync_directory(target);
  }
  return ok;
}

} // namespace

std::FILE *replace_open(const char *path, std::string &temp, ReplaceLinks links) {
  temp.clear();
  std::string target;
  struct stat st;
  if (links == REPLACE_NOFOLLOW) {
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return nullptr;
    }
    target = path;
  } else if (!resolve_target(path, target)) {
    return nullptr;
  }
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return nullptr;
    }
    // A rename in a writable directory would get past a write-protected file.
    int probe = open(target.c_str(), O_WRONLY);
    if (probe < 0) return nullptr;
    close(probe);
  }
  // Hidden, and named after the file it replaces; the name stays within the
  // host's limit for one path component.
  std::string name = target.substr(dir_part(target).size());
  if (name.size() > 200) name.resize(200);
  std::string tmpl = dir_part(target) + "." + name + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // No signal handler may run between the file's creation and its entry in the
  // list of temporary files: it could not remove the file.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  int fd = mkstemp(buf.data());
  std::FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (f) {
    temp = buf.data();
    remember_temp(temp);
  } else if (fd >= 0) {
    KeepErrno keep;
    close(fd);
    unlink(buf.data());
  }
  {
    KeepErrno keep;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  return f;
}

bool replace_commit(std::FILE *f, const std::string &temp, const char *path, ReplaceLinks links) {
  Committing committing_now;
  bool ok = std::fflush(f) == 0;
  if (ok && std::ferror(f)) { // an earlier write failed
    ok = false;
    if (errno == 0) errno = EIO;
  }
  // The data reaches the disk before the name does.
  if (ok) ok = fsync(fileno(f)) == 0 || errno == EINVAL;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    replace_abandon(nullptr, temp);
    return false;
  }
  std::string target;
  struct stat st;
  if (links == REPLACE_NOFOLLOW) {
    target = path;
    // A link put in the file's place meanwhile is refused too.
    ok = !(lstat(path, &st) == 0 && S_ISLNK(st.st_mode));
    if (!ok) errno = ELOOP;
  } else {
    ok = resolve_target(path, target);
  }
  bool exists = ok && stat(target.c_str(), &st) == 0;
  if (ok && exists && st.st_nlink > 1) {
    // Every name of the file keeps seeing it: its contents change, not its inode.
    ok = commit_in_place(temp, target, links);
    if (!ok) replace_abandon(nullptr, temp); // gone already unless the rename failed
    return ok;
  }
  if (ok) {
    if (exists) {
      // Owner first: a change of owner may clear the set-id bits again. Only
      // a privileged user may give a file away; anyone else keeps it (no error).
      if (st.st_uid != geteuid() || st.st_gid != getegid()) {
        if (chown(temp.c_str(), st.st_uid, st.st_gid) != 0) errno = 0;
      }
      ok = chmod(temp.c_str(), st.st_mode & 07777) == 0;
    } else {
      ok = chmod(temp.c_str(), new_file_mode()) == 0;
    }
  }
  if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
  if (ok) {
    forget_temp(temp);
    // A kept copy of an older in-place replacement would undo this one.
    unlink(kept_name(target).c_str());
    sync_directory(target);
  }
  if (!ok) replace_abandon(nullptr, temp);
  return ok;
}

std::string replace_kept_copy(const char *path) {
  std::string target;
  if (!resolve_target(path, target)) target = path;
  return kept_name(target);
}

ReplaceRecovery replace_recover(const char *path, std::string &kept) {
  kept = replace_kept_copy(path);
  struct stat st;
  if (lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ReplaceRecovery::none;
  std::string target;
  if (!resolve_target(path, target)) return ReplaceRecovery::failed;
  Committing committing_now;
  bool touched = false;
  if (!copy_in_place(kept, target, REPLACE_FOLLOW, touched)) return ReplaceRecovery::failed;
  unlink(kept.c_str());
  sync_directory(target);
  return ReplaceRecovery::finished;
}

void remove_file_now(const char *name) { unlink(name); }

std::string replace_failure_text(const char *path, int err) {
  struct stat st;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO: not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device: not a regular file";
    if (S_ISSOCK(st.st_mode)) return "is a socket: not a regular file";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
  } else if (errno == ENOTDIR || err == EEXIST || err == ENOTDIR) {
    // Some part of the path that should be a directory is a file.
    const std::string p = path;
    for (size_t cut = p.find('/', 1); cut != std::string::npos; cut = p.find('/', cut + 1)) {
      const std::string dir = p.substr(0, cut);
      if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return dir + " is not a directory";
    }
  }
  return std::strerror(err);
}
