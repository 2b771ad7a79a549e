// replace_file.cpp: what the replace-safely helper does alike on every host:
// the list of temporary files under way, the commits that defer a signal, and
// the whole cycle for contents in memory. The host's calls are in
// replace_file_posix.cpp and replace_file_win.cpp.
#include "host/replace_file.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/replace_file_parts.h"

namespace {

// Fixed slots, each filled before it is marked in use: the temporary files of
// the replacements under way, and the image locks' notes.
constexpr int TEMP_SLOTS = 16;
constexpr size_t TEMP_NAME_MAX = 4096;
struct TempSlot {
  std::atomic<int> state{0}; // 0 free, 1 being filled, 2 in use
  char name[TEMP_NAME_MAX];
};
TempSlot temp_slots[TEMP_SLOTS];

// Commits under way, and a signal that waits for them to end.
std::atomic<int> committing{0};
std::atomic<int> deferred_signal{0};

[[noreturn]] void end_by_signal(int sig) {
  replace_remove_temps();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig); // not reached: these signals end the process
}

} // namespace

void remember_temp(const std::string &name) {
  if (name.size() >= TEMP_NAME_MAX) return;
  for (TempSlot &t : temp_slots) {
    int expected = 0;
    if (!t.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(t.name, name.c_str(), name.size() + 1);
    t.state.store(2);
    return;
  }
}

void forget_temp(const std::string &name) {
  for (TempSlot &t : temp_slots)
    if (t.state.load() == 2 && name == t.name) {
      t.state.store(0);
      return;
    }
}

Committing::Committing() { committing.fetch_add(1); }

Committing::~Committing() {
  if (committing.fetch_sub(1) != 1) return;
  if (int sig = deferred_signal.exchange(0)) end_by_signal(sig);
}

void replace_abandon(std::FILE *f, const std::string &temp) {
  KeepErrno keep;
  if (f) std::fclose(f);
  if (!temp.empty()) remove_file_now(temp.c_str());
  forget_temp(temp);
}

bool replace_file(const char *path, const void *data, std::size_t len) {
  // Contents held in memory are written whole before any signal is served.
  Committing committing_now;
  std::string temp;
  std::FILE *f = replace_open(path, temp);
  if (!f) return false;
  if (len && std::fwrite(data, 1, len, f) != len) {
    replace_abandon(f, temp);
    return false;
  }
  return replace_commit(f, temp, path);
}

bool replace_defer_signal(int sig) {
  deferred_signal.store(sig);
  if (committing.load() > 0) return true;
  // No commit under way (or the last one has just taken the signal over).
  return deferred_signal.exchange(0) == 0;
}

void remove_at_signal_end(const std::string &path) { remember_temp(path); }
void keep_at_signal_end(const std::string &path) { forget_temp(path); }

void replace_remove_temps() {
  for (TempSlot &t : temp_slots)
    if (t.state.load() == 2) remove_file_now(t.name);
}
