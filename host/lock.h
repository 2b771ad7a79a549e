// lock.h: one owner per disk image. A program that loads or rewrites an
// image holds a lock on the image file for as long as it uses it, so that a
// second program finds the image in use instead of overwriting it. This is the
// one place with the host's locking calls.
//
// - The lock is an open file description lock on the image itself (Linux
//   F_OFD_SETLK): it goes with the process, so a crash leaves no stale lock.
// - Beside the image a small note, ".NAME.lock", holds the process id of the
//   holder, since the host cannot tell who holds such a lock. Only the lock
//   decides; the note only names the holder, and a stale one is harmless.
// - Where the file system has no locks, the note itself is the lock: created
//   only when absent, and taken over when the process it names is gone.
// - On Windows the lock is a LockFileEx lock on the note itself (the image's
//   own bytes stay readable, and a rewrite may replace the image while it is
//   held); the note holds a writer's process id and goes with the last
//   holder (a crash leaves a note without a lock, which is harmless).
#pragma once

#include <string>

struct HostLock {
  int fd = -1;          // the open file that holds the lock (POSIX)
  void *handle = nullptr; // the note's handle that holds the lock (Windows)
  bool by_note = false; // the note is the lock (a file system without locks)
  std::string note;     // the note's path ("" when none was written)
  bool held() const { return fd >= 0 || handle || by_note; }
};

enum class LockResult {
  taken, // lock now holds the file
  busy,  // another process holds it; holder tells which (0: unknown)
  none,  // the file cannot be locked here (cannot be opened, no locks and no
         // note possible): nothing is held, nothing is known of other users
};

// Locks the file path names (a symbolic link is followed). exclusive: no other
// holder at all (a writer); otherwise only writers are kept out (a reader).
// A file that the user may only read is locked shared whatever is asked, which
// still keeps every writer out.
LockResult lock_file(const char *path, bool exclusive, HostLock &lock, long &holder);
// Whether the lock still holds the file that path names now (true when the
// lock is the note alone, which cannot tell, and when nothing is at path). A
// file moved or renamed into the path since the lock was taken is not the
// file the lock keeps.
bool lock_follows(const HostLock &lock, const char *path);
// Gives the lock up (nothing when none is held).
void unlock_file(HostLock &lock);
// "process 1234", or "another process" when the holder is unknown.
std::string lock_holder_text(long holder);
// Tests: lock as on a file system without locks (by the note alone).
void lock_by_note_only(bool on);
