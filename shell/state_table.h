// state_table.h: the machine's state described once, beside the globals it
// lives in. Each device (the processor, the bus, each controller, the run)
// lists its globals as rows: name, where, element width, element count and
// what save, the console and reset do with it. Save and restore, examine and
// deposit, and the reset walk these rows; the step never looks at them.
// Adding a piece of state is adding its row in the file that owns it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

enum StateFlags : unsigned {
  STATE_SAVE = 1,   // kept in a saved state
  STATE_SHOW = 2,   // examined and deposited by name at the console
  STATE_RESET = 4,  // cleared by a warm reset of the processor (and a cold one)
  STATE_COLD = 8,   // cleared by a cold reset only
  STATE_ATOMIC = 16, // a clock_flag (std::atomic<unsigned char>), width 1 (set by STATE_ROW)
  STATE_SIGNED = 32, // shown as a signed number
  STATE_BOOL = 64,  // a bool: stores 0 or 1 only (set by STATE_ROW)
};

struct StateRow {
  const char *name;  // the global's name, as the console takes it
  void *ptr;         // its first element
  uint8_t width;     // bytes of an element: 1, 2, 4 or 8
  uint32_t count;    // elements
  unsigned flags;    // StateFlags
  const char *desc;  // a few words for info state and ex
  // The values an element may hold (as state_get gives them): what the
  // hardware can hold there, or what the code indexing with it can take. A
  // restore, a replay and the console's dep refuse anything else.
  int64_t lo = INT64_MIN, hi = INT64_MAX;
};

struct StateDevice {
  const char *name;      // the section's name in a state file, as "ex NAME" takes it
  const StateRow *rows;
  size_t count;
};

// The element i of row r, zero-extended (sign-extended with STATE_SIGNED).
int64_t state_get(const StateRow &r, uint32_t i);
// Stores v in element i of r, cut to the element's width.
void state_set(const StateRow &r, uint32_t i, uint64_t v);
// Bytes the row holds.
inline size_t state_bytes(const StateRow &r) { return static_cast<size_t>(r.width) * r.count; }
// Whether v may be stored in element i of r (its range, and 0 or 1 for a bool).
bool state_value_ok(const StateRow &r, uint64_t v);
// Checks the state_bytes(r) bytes at p, in state_append's order, against r's
// range; false with error naming prefix + the row, the element and its value.
bool state_check(const StateRow &r, const unsigned char *p, const std::string &prefix, std::string &error);
// The range of r as text ("0-63").
std::string state_range_text(const StateRow &r);
// Sets to zero every element of every row of d with a flag in mask.
void state_clear(const StateDevice &d, unsigned mask);
// The row named name in d, or null.
const StateRow *state_find(const StateDevice &d, const char *name);
// The row's bytes appended to out in little-endian element order (the state
// file's order on every host), and put back from p (state_bytes(r) bytes).
void state_append(const StateRow &r, std::string &out);
void state_load(const StateRow &r, const unsigned char *p);

// Saving and restoring the whole machine (shell/machine_state.h) for the
// layers that may not call the program's entry (the window's menu). The
// program installs them; null until then.
struct StateFiles {
  bool (*save)(const char *path, std::string &error);
  bool (*restore)(const char *path, bool force, bool take_format, std::string &error, std::string &notes,
                  bool drop_writes);
  bool (*drops_writes)(); // a restore now would drop the cartridge's unsaved sectors
};
extern StateFiles state_files;

// A row for a scalar or an array global g, named as in the source, or name:
//   STATE_ROW(Pc_reg, STATE_SAVE | STATE_SHOW, "Mcode program counter")
#define STATE_NAMED(name, g, flags, desc)                                                              \
  {                                                                                                    \
    name, static_cast<void *>(&(g)), static_cast<uint8_t>(sizeof(state_element_t<decltype(g)>)),     \
        static_cast<uint32_t>(sizeof(g) / sizeof(state_element_t<decltype(g)>)),                      \
        (flags) | state_type_flags<state_element_t<decltype(g)>>(), (desc)                            \
  }
#define STATE_ROW(g, flags, desc) STATE_NAMED(#g, g, flags, desc)
// A row whose elements hold lo to hi only: STATE_RANGE(stack_ptr, ..., 0, 17, "...").
#define STATE_RANGE(g, flags, lo, hi, desc)                                                            \
  {                                                                                                    \
    #g, static_cast<void *>(&(g)), static_cast<uint8_t>(sizeof(state_element_t<decltype(g)>)),       \
        static_cast<uint32_t>(sizeof(g) / sizeof(state_element_t<decltype(g)>)),                      \
        (flags) | (std::is_same_v<state_element_t<decltype(g)>, bool> ? STATE_BOOL : 0u), (desc),     \
        static_cast<int64_t>(lo), static_cast<int64_t>(hi)                                             \
  }
// The rows of a device's table, counted.
#define STATE_DEVICE(name, rows) \
  StateDevice { name, rows, sizeof(rows) / sizeof(rows[0]) }

template <typename T> using state_element_t = std::remove_cv_t<std::remove_all_extents_t<T>>;
// The flags an element's type implies.
template <typename E> constexpr unsigned state_type_flags() {
  return (std::is_same_v<E, bool> ? STATE_BOOL : 0u) |
         (std::is_same_v<E, std::atomic<unsigned char>> ? STATE_ATOMIC : 0u);
}
