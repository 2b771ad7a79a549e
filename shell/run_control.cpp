// run_control.cpp: the request flags. They are lock-free atomics, written by
// signal handlers and by the window's callbacks, read by the emulation loop.
#include "shell/run_control.h"

#include <atomic>

namespace {
std::atomic<int> exit_request{0};
std::atomic<int> stop_request{0};
std::atomic<bool> usable{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need lock-free flags");
} // namespace

// Called by the handlers: true when a request of this kind already waits.
bool raise_exit_request() { return exit_request.exchange(1) != 0; }
bool raise_stop_request() { return stop_request.exchange(1) != 0; }

bool exit_requested() { return exit_request.load(std::memory_order_relaxed) != 0; }
bool stop_requested() { return stop_request.load(std::memory_order_relaxed) != 0; }
void clear_exit_request() { exit_request.store(0); }
void clear_stop_request() { stop_request.store(0); }
void request_exit() { exit_request.store(1); }

bool request_console_stop() {
  if (!console_usable()) return false;
  stop_request.store(1);
  return true;
}

void set_console_usable(bool u) { usable.store(u); }
bool console_usable() { return usable.load(); }

namespace {
bool paused = false; // set and read on the emulation thread (menu, keys, loop)
} // namespace

void set_machine_paused(bool p) { paused = p; }
bool machine_paused() { return paused; }
