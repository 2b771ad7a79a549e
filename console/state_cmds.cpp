// state_cmds.cpp: the console over the state table. Every shown row of every
// device is examined and deposited by its name (dep r5 1234, dep Pc_reg 100,
// ex MD120 for a device's rows); values are hexadecimal as everywhere at the
// console; save and restore write and read state files.
#include "console/state_cmds.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/checks.h"
#include "console/console_args.h"
#include "console/machine_view.h"
#include "engine/cpu.h"
#include "shell/history.h"
#include "shell/input_log.h"
#include "shell/loops.h"
#include "shell/machine_state.h"

namespace {

// One element in as many hex digits as its width holds.
std::string hex_of(const StateRow &r, uint32_t i) {
  char b[24];
  if (r.flags & STATE_BOOL) return state_get(r, i) ? "1" : "0";
  // An 8-byte element takes the all-ones constant because shifting a 64-bit value by 64 is
  // undefined. For width 2 the mask is FFFF. It drops whatever lies above the element's width, so
  // the text never exceeds two digits per byte; 1F in a 2-byte row prints as 001F.
  const uint64_t mask = r.width >= 8 ? ~0ull : (1ull << (8 * r.width)) - 1;
  std::snprintf(b, sizeof b, "%0*" PRIX64, 2 * r.width, static_cast<uint64_t>(state_get(r, i)) & mask);
  return b;
}

// Keeps a large row on one line: bs_mem with 16 elements appears whole, stack with 18 stops after
// 16 and ends in "... (18 elements)".
constexpr uint32_t LINE_ELEMENTS = 16; // an array's elements shown on ex NAME

void print_row(const std::string &prefix, const StateRow &r) {
  std::string v;
  const uint32_t n = r.count < LINE_ELEMENTS ? r.count : LINE_ELEMENTS;
  for (uint32_t i = 0; i < n; ++i) v += (i ? " " : "") + hex_of(r, i);
  if (r.count > n) v += " ... (" + std::to_string(r.count) + " elements)";
  std::string name = prefix + r.name + (r.count > 1 ? "[" + std::to_string(r.count) + "]" : "");
  std::printf("%-22s %s   %s\n", name.c_str(), v.c_str(), r.desc);
}

// The registers by the short names regs shows and a SIMH user types (ex pc,
// dep sp 3), beside the state table's names; bits is the register's width
// on the machine (0: as the row holds it).
struct ShortName {
  const char *name, *row;
  int bits;
};
const ShortName short_names[] = {
    {"pc", "Pc_reg", 16},      {"f", "F_reg", 16},       {"sr", "SR_reg", 4},      {"md", "Md_reg", 16},
    {"ma", "Ma_reg", 0},       {"bank", "Bnk_reg", 0},   {"q", "bs_q", 16},        {"c", "C", 0},
    {"psw", "psw", 0},         {"sp", "stack_ptr", 0},   {"upc", "bs_mcadr", 12},  {"usp", "mc_stack_ptr", 0},
    {"mask", "int_msk_reg", 16},
};

bool same_word(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// A short name's row, its element and width: r0-r15 are the Am2901's
// registers, 16 bits each.
bool short_name(const std::string &word, std::string &row, int &bits) {
  if (word.size() >= 2 && word.size() <= 3 && (word[0] == 'r' || word[0] == 'R') &&
      std::isdigit(static_cast<unsigned char>(word[1])) &&
      (word.size() == 2 || std::isdigit(static_cast<unsigned char>(word[2]))) && std::atoi(word.c_str() + 1) < 16) {
    row = "bs_mem[" + std::to_string(std::atoi(word.c_str() + 1)) + "]";
    bits = 16;
    return true;
  }
  for (const ShortName &n : short_names)
    if (same_word(word, n.name)) {
      row = n.row;
      bits = n.bits;
      return true;
    }
  return false;
}

// The value of ref's element cut to the machine register's width.
std::string register_hex(const StateRef &ref, int bits) {
  const uint64_t v = static_cast<uint64_t>(state_get(*ref.row, ref.indexed ? ref.index : 0));
  std::string text;
  for (int shift = (bits + 3) / 4 * 4 - 4; shift >= 0; shift -= 4) text += "0123456789ABCDEF"[(v >> shift) & 15];
  return text;
}

} // namespace

bool state_names_row(const std::string &word) {
  std::string row;
  int bits;
  StateRef ref;
  std::string error;
  return short_name(word, row, bits) || state_device_named(word) || state_lookup(word, ref, error);
}

void state_ex(const std::vector<std::string> &w) {
  if (w.size() != 2) {
    complain("usage: ex NAME | NAME[I] | DEVICE   (a row of info state, or all of a device's)");
    return;
  }
  if (const StateDevice *d = state_device_named(w[1])) {
    for (size_t k = 0; k < d->count; ++k)
      if (d->rows[k].flags & STATE_SHOW) print_row(std::string(d->name) + ".", d->rows[k]);
    return;
  }
  StateRef ref;
  std::string error, row = w[1];
  int bits = 0;
  const bool is_short = short_name(w[1], row, bits);
  if (!state_lookup(row, ref, error)) {
    complain("ex: " + error);
    return;
  }
  if (is_short && bits) // the register as the machine has it: ex r5 gives 16 bits
    std::printf("%s %s   %s (%s)\n", w[1].c_str(), register_hex(ref, bits).c_str(), ref.row->desc, row.c_str());
  else if (ref.indexed)
    std::printf("%s[%u] %s\n", ref.row->name, ref.index, hex_of(*ref.row, ref.index).c_str());
  else
    print_row("", *ref.row);
}

void state_dep(const std::vector<std::string> &w) {
  StateRef ref;
  std::string error;
  uint64_t v = 0;
  if (w.size() != 3) {
    complain("usage: dep NAME VALUE | dep NAME[I] VALUE   (value hexadecimal)");
    return;
  }
  std::string row = w[1];
  int bits = 0;
  short_name(w[1], row, bits);
  if (!state_lookup(row, ref, error)) {
    complain("dep: " + error);
    return;
  }
  const StateRow &r = *ref.row;
  // A row that is shown but not saved follows the host's files (an image
  // loaded, a file open): only the device itself may change it.
  if (!(r.flags & STATE_SHOW)) {
    complain(std::string("dep: ") + r.name + " is not a register the console changes (ex shows it)");
    return;
  }
  if (!(r.flags & STATE_SAVE)) {
    complain(std::string("dep: ") + r.name + " follows the host's files: ex shows it, dep cannot change it");
    return;
  }
  if (!ref.indexed && r.count > 1) {
    complain(std::string("dep: ") + r.name + " has " + std::to_string(r.count) + " elements: dep " + r.name +
             "[I] VALUE");
    return;
  }
  const uint64_t max = (r.flags & STATE_BOOL) ? 1
                       : bits                  ? (1ull << bits) - 1
                       : r.width >= 8          ? ~0ull
                                               : (1ull << (8 * r.width)) - 1;
  if (!parse_hex_wide(w[2], max, v)) {
    char b[32];
    std::snprintf(b, sizeof b, "%" PRIX64, max);
    complain("dep: '" + w[2] + "' is not a hexadecimal value 0-" + b + " for " + (bits ? w[1] : r.name));
    return;
  }
  // What the hardware, or the code that indexes with it, can hold there.
  if (!state_value_ok(r, v)) {
    complain("dep: " + std::string(r.name) + " holds " + state_range_text(r) + " only (decimal)");
    return;
  }
  // The full name, so that a replay finds the same row.
  const std::string full = std::string(ref.device->name) + "." + r.name;
  if (!input_passes(INPUT_DEP, static_cast<int>(ref.indexed ? ref.index : 0), static_cast<int>(v), 0, nullptr,
                    full.c_str()))
    return;
  state_set(r, ref.indexed ? ref.index : 0, v);
}

void state_info(const std::vector<std::string> &w) {
  if (w.size() == 3) {
    const StateDevice *d = state_device_named(w[2]);
    if (!d) {
      complain("info state: no device '" + w[2] + "'");
      return;
    }
    for (size_t k = 0; k < d->count; ++k) {
      const StateRow &r = d->rows[k];
      std::printf("  %-20s %u x %u bytes  %s%s%s%s  %s\n", r.name, r.count, r.width,
                  (r.flags & STATE_SAVE) ? "save " : "", (r.flags & STATE_SHOW) ? "show " : "",
                  (r.flags & STATE_RESET) ? "reset " : "", (r.flags & STATE_COLD) ? "cold " : "", r.desc);
    }
    return;
  }
  std::printf("The machine's state: %zu devices (info state DEVICE lists its rows; ex DEVICE shows them)\n",
              machine_state_count);
  for (size_t d = 0; d < machine_state_count; ++d) {
    const StateDevice &dev = *machine_state[d];
    size_t saved = 0;
    std::string names;
    for (size_t k = 0; k < dev.count; ++k) {
      // The byte total counts saved rows only, while the list of names also takes in rows that are
      // neither saved nor shown.
      if (dev.rows[k].flags & STATE_SAVE) saved += state_bytes(dev.rows[k]);
      names += std::string(k ? " " : "") + dev.rows[k].name;
    }
    std::printf("  %-7s %2zu rows, %8zu bytes saved: %s\n", dev.name, dev.count, saved, names.c_str());
  }
}

void state_save(const std::vector<std::string> &w) {
  if (w.size() != 2) {
    complain("usage: save FILE   (the machine's state, for restore or --restore)");
    return;
  }
  std::string error;
  if (!save_state(w[1].c_str(), error)) {
    complain("save: " + w[1] + ": " + error);
    return;
  }
  std::printf("State saved to %s at step %" PRIu64 ".\n", w[1].c_str(), total_steps());
}

void state_restore(const std::vector<std::string> &w) {
  const bool force = w.size() == 3 && w[2] == "--force";
  if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !force)) {
    complain("usage: restore FILE [--force]   (--force: also over other PROMs or unsaved cartridge sectors)");
    return;
  }
  std::string error, notes;
  if (!restore_state(w[1].c_str(), force, false, error, notes)) {
    complain("restore: " + w[1] + ": " + error + "; the machine is unchanged");
    return;
  }
  rebase_watches();
  history_restart(); // nothing before the restored state can be reached
  if (!notes.empty()) std::printf("%s\n", notes.c_str());
  std::printf("State restored from %s: step %" PRIu64 ".\n", w[1].c_str(), total_steps());
  std::printf("%s\n", view_dis_line(bs_mcadr, true).c_str());
}
