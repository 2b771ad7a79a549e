// lock_posix.cpp: image locks on POSIX hosts (open file description locks,
// and a note file where the file system has no locks).
#include "host/lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool note_only = false;

// The note sits beside the file itself, so a link and its target share one.
std::string note_path(const char *path) {
  char *real = realpath(path, nullptr);
  std::string p = real ? real : path;
  std::free(real);
  size_t cut = p.find_last_of('/');
  std::string dir = cut == std::string::npos ? "" : p.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
  return dir + "." + name + ".lock";
}

// An open note that is not a regular file (a FIFO, a device put there) is
// no note: nothing is read from it or written to it. The opens never wait.
bool regular_fd(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The process id in the note; 0 when there is none or it cannot be read.
long read_note(const std::string &note) {
  int fd = open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  if (!regular_fd(fd)) {
    close(fd);
    return 0;
  }
  char buf[32];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char *end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  if (end == buf || pid <= 0 || (*end != '\n' && *end != '\0')) return 0;
  return pid;
}

bool alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Writes this process's id into the note; create_only: only when there is none.
bool write_note(const std::string &note, bool create_only) {
  // O_TRUNC waits for the open's check: a FIFO is not truncated, only refused.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create_only ? O_EXCL : 0);
  int fd = open(note.c_str(), flags, 0644);
  if (fd < 0) return false;
  if (!regular_fd(fd) || ftruncate(fd, 0) != 0) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%ld\n", static_cast<long>(getpid()));
  // Registered before the write: a signal from here on removes the note, and
  // so does an exit that skips the unlock (a start-up refused after a restore).
  static const bool at_exit = std::atexit(replace_remove_temps) == 0;
  (void)at_exit;
  remove_at_signal_end(note);
  bool ok = write(fd, buf, static_cast<size_t>(n)) == n;
  close(fd);
  if (!ok) {
    unlink(note.c_str());
    keep_at_signal_end(note);
  }
  return ok;
}

// The note as the lock. A note whose process has ended, or one left unreadable
// for more than a few seconds (a crash while it was written), is stale.
LockResult lock_by_note(const std::string &note, HostLock &lock, long &holder) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (write_note(note, true)) {
      lock.by_note = true;
      lock.note = note;
      return LockResult::taken;
    }
    if (errno != EEXIST) return LockResult::none;
    struct stat st;
    if (lstat(note.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      holder = 0; // not a note: nobody's to remove, so the file counts as in use
      return LockResult::busy;
    }
    long pid = read_note(note);
    bool fresh = stat(note.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < 5;
    if (alive(pid) || (pid == 0 && fresh)) {
      holder = pid;
      return LockResult::busy;
    }
    unlink(note.c_str());
  }
  return LockResult::busy;
}

} // namespace

LockResult lock_file(const char *path, bool exclusive, HostLock &lock, long &holder) {
  holder = 0;
  lock = HostLock();
  std::string note = note_path(path);
#ifdef F_OFD_SETLK
  if (!note_only) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      bool shared = !exclusive;
      int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        shared = true;
      }
      if (fd < 0) return LockResult::none;
      struct flock fl {};
      // A writer that may only read the file still wants it alone: any other
      // holder, a reader too, makes it busy (two users of a read-only image
      // are told so as on a writable one).
      if (shared && exclusive) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
          close(fd);
          holder = read_note(note);
          if (!alive(holder)) holder = 0;
          return LockResult::busy;
        }
      }
      fl.l_type = shared ? F_RDLCK : F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        int err = errno;
        close(fd);
        if (err == EAGAIN || err == EACCES) {
          holder = read_note(note);
          if (!alive(holder)) holder = 0;
          return LockResult::busy;
        }
        return lock_by_note(note, lock, holder); // no locks on this file system
      }
      // A rewrite may have given the name to a new file between the open and
      // the lock; then the lock holds a file nobody uses any more.
      struct stat a, b;
      if (fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        lock.fd = fd;
        if (write_note(note, false)) lock.note = note;
        return LockResult::taken;
      }
      close(fd);
    }
    return LockResult::none;
  }
#endif
  return lock_by_note(note, lock, holder);
}

bool lock_follows(const HostLock &lock, const char *path) {
  // A name that leads nowhere now (its directory moved away) holds no other
  // file: a write-back there fails or makes the file anew.
  struct stat a, b;
  if (lock.fd < 0 || stat(path, &b) != 0) return true;
  return fstat(lock.fd, &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void unlock_file(HostLock &lock) {
  // The note goes first: whoever takes the lock next writes its own.
  if (!lock.note.empty() && read_note(lock.note) == static_cast<long>(getpid())) unlink(lock.note.c_str());
  if (!lock.note.empty()) keep_at_signal_end(lock.note);
  if (lock.fd >= 0) close(lock.fd);
  lock = HostLock();
}

void lock_by_note_only(bool on) { note_only = on; }
