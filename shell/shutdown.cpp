// shutdown.cpp: the shutdown list, a fixed table filled once at start-up.
#include "shell/shutdown.h"

namespace {

struct ShutdownEntry {
  const char *name;
  shutdown_fn close;
};

ShutdownEntry entries[SHUTDOWN_MAX];
int entry_count = 0;
bool running = false;
const char *first_failure = nullptr;

} // namespace

bool at_shutdown(const char *name, shutdown_fn close) {
  if (!close) return false;
  // Looked up before the full test, so a close already listed gives true even when the table is
  // full; its first name stays.
  for (int i = 0; i < entry_count; ++i)
    if (entries[i].close == close) return true;
  if (entry_count == SHUTDOWN_MAX) return false;
  entries[entry_count++] = {name, close};
  return true;
}

bool run_shutdown() {
  if (running) return false;
  running = true;
  first_failure = nullptr;
  bool all_kept = true;
  for (int i = 0; i < entry_count; ++i) {
    // A failed close does not stop the loop; the closes after it still run.
    if (entries[i].close()) continue;
    // all_kept is still true only at the first failure, so later ones don't replace the name.
    if (all_kept) first_failure = entries[i].name;
    all_kept = false;
  }
  running = false;
  return all_kept;
}

const char *shutdown_failure() { return first_failure; }

void clear_shutdown() { entry_count = 0; }
