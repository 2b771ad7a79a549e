// lock_win.cpp: image locks on Windows. The lock is a LockFileEx range of the
// note ".NAME.lock" beside the image, far beyond its end, so that the note's
// process id stays readable; Windows gives the lock up when the process ends,
// and the last holder removes the note.
#include "host/lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <windows.h>

#include "host/win.h"

namespace {

// The note beside the file's full path, so that two names of one file agree.
std::wstring note_path(const char *path) {
  std::wstring w = widen(path);
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(w.c_str(), MAX_PATH * 4, full, nullptr);
  if (n > 0 && n < MAX_PATH * 4) w.assign(full, n);
  size_t cut = w.find_last_of(L"\\/");
  std::wstring dir = cut == std::wstring::npos ? L"" : w.substr(0, cut + 1);
  std::wstring name = cut == std::wstring::npos ? w : w.substr(cut + 1);
  return dir + L"." + name + L".lock";
}

long read_note(HANDLE h) {
  char buf[32];
  DWORD n = 0;
  OVERLAPPED at{};
  if (!ReadFile(h, buf, sizeof buf - 1, &n, &at) || n == 0) return 0;
  buf[n] = '\0';
  char *end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  return end != buf && pid > 0 ? pid : 0;
}

bool alive(long pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  CloseHandle(p);
  return running;
}

// The locked byte: at 2^62, where no note ever reaches.
OVERLAPPED lock_range() {
  OVERLAPPED ov{};
  ov.OffsetHigh = 0x40000000;
  return ov;
}

// The note is going away (its last holder marked it): a lock on it holds nothing.
bool delete_pending(HANDLE h) {
  FILE_STANDARD_INFO info{};
  return GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

} // namespace

LockResult lock_file(const char *path, bool exclusive, HostLock &lock, long &holder) {
  holder = 0;
  lock = HostLock();
  std::wstring file = widen(path);
  DWORD attrs = GetFileAttributesW(file.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return LockResult::none;
  // A file the user may only read keeps writers out all the same.
  bool shared = !exclusive || (attrs & FILE_ATTRIBUTE_READONLY);
  std::wstring note = note_path(path);
  for (int attempt = 0; attempt < 50; ++attempt) {
    HANDLE h = CreateFileW(note.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // A note that its last holder is removing refuses every open until it is gone.
      if (GetLastError() != ERROR_ACCESS_DENIED) return LockResult::none;
      Sleep(2);
      continue;
    }
    OVERLAPPED ov = lock_range();
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
    if (!LockFileEx(h, flags, 0, 1, 0, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
        holder = read_note(h);
        if (!alive(holder)) holder = 0;
        CloseHandle(h);
        return LockResult::busy;
      }
      CloseHandle(h);
      return LockResult::none;
    }
    if (delete_pending(h)) {
      CloseHandle(h);
      Sleep(2);
      continue;
    }
    lock.handle = h;
    if (!shared) {
      char buf[32];
      int n = std::snprintf(buf, sizeof buf, "%lu\n", GetCurrentProcessId());
      DWORD written = 0;
      OVERLAPPED at{};
      if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(h) &&
          WriteFile(h, buf, static_cast<DWORD>(n), &written, &at) && written == static_cast<DWORD>(n))
        lock.note = narrow(note.c_str());
    }
    return LockResult::taken;
  }
  return LockResult::busy;
}

void unlock_file(HostLock &lock) {
  if (lock.handle) {
    HANDLE h = static_cast<HANDLE>(lock.handle);
    OVERLAPPED ov = lock_range();
    UnlockFileEx(h, 0, 1, 0, &ov);
    // The last holder removes the note: when nobody else holds it, an
    // exclusive lock succeeds, and the note goes when the handle is closed.
    // Whoever opened it meanwhile finds it going and opens a new one.
    ov = lock_range();
    if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
      FILE_DISPOSITION_INFO gone{};
      gone.DeleteFile = TRUE;
      SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    }
    CloseHandle(h);
  }
  lock = HostLock();
}

// The lock is on the note, not on the image: a replaced image cannot be told.
bool lock_follows(const HostLock &, const char *) { return true; }

void lock_by_note_only(bool) {}
