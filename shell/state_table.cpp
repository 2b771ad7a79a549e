// state_table.cpp: reading, writing and clearing the rows of the state table.
#include "shell/state_table.h"

#include <atomic>
#include <cstring>
#include <string>

StateFiles state_files = {nullptr, nullptr, nullptr};

namespace {

// The index is widened before the multiplication, so the byte offset is not cut to 32 bits.
unsigned char *element(const StateRow &r, uint32_t i) {
  return static_cast<unsigned char *>(r.ptr) + static_cast<size_t>(i) * r.width;
}

} // namespace

// Reads element i in the host's byte order and widens it. The signed flag decides how the top bit
// counts: a byte 0xFF gives -1 with it and 255 without. memcpy keeps the access free of alignment
// and aliasing rules. Atomic elements are single bytes and are read unsigned.
int64_t state_get(const StateRow &r, uint32_t i) {
  unsigned char *p = element(r, i);
  if (r.flags & STATE_ATOMIC)
    return reinterpret_cast<std::atomic<unsigned char> *>(p)->load(std::memory_order_relaxed);
  switch (r.width) {
  case 1: {
    uint8_t v;
    std::memcpy(&v, p, 1);
    return (r.flags & STATE_SIGNED) ? static_cast<int64_t>(static_cast<int8_t>(v)) : static_cast<int64_t>(v);
  }
  case 2: {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return (r.flags & STATE_SIGNED) ? static_cast<int64_t>(static_cast<int16_t>(v)) : static_cast<int64_t>(v);
  }
  case 4: {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (r.flags & STATE_SIGNED) ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(v);
  }
  default: {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return static_cast<int64_t>(v);
  }
  }
}

// Stores the low bytes of v that fit the element; no range is checked here, that is the work of
// state_value_ok and state_check.
void state_set(const StateRow &r, uint32_t i, uint64_t v) {
  unsigned char *p = element(r, i);
  // Must come before the narrowing below: 0x100 is true, but cut to one byte it would be stored as
  // 0.
  if (r.flags & STATE_BOOL) v = v != 0;
  if (r.flags & STATE_ATOMIC) {
    reinterpret_cast<std::atomic<unsigned char> *>(p)->store(static_cast<unsigned char>(v),
                                                             std::memory_order_relaxed);
    return;
  }
  switch (r.width) {
  case 1: {
    uint8_t b = static_cast<uint8_t>(v);
    std::memcpy(p, &b, 1);
    break;
  }
  case 2: {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
    break;
  }
  case 4: {
    uint32_t w = static_cast<uint32_t>(v);
    std::memcpy(p, &w, 4);
    break;
  }
  default: std::memcpy(p, &v, 8); break;
  }
}

namespace {

// The value element i of r would have if p held r's bytes.
int64_t decoded(const StateRow &r, const unsigned char *p, uint32_t i) {
  // Builds the value low byte first, whatever the host's order, matching what state_append writes:
  // the bytes 34 12 (hex) give 0x1234.
  uint64_t v = 0;
  p += static_cast<size_t>(i) * r.width;
  for (unsigned b = 0; b < r.width; ++b) v |= static_cast<uint64_t>(p[b]) << (8 * b);
  // Extends the sign by hand: for width 2, 0xFFFE has bit 15 set, so all bits from 16 up are set
  // and the result is -2. Width 8 is left out because it needs no extension and a shift by 64 is
  // undefined.
  if ((r.flags & STATE_SIGNED) && r.width < 8 && (v >> (8 * r.width - 1)) & 1) v |= ~0ull << (8 * r.width);
  return static_cast<int64_t>(v);
}

bool in_range(const StateRow &r, int64_t v) {
  if (r.flags & STATE_BOOL) return v == 0 || v == 1;
  return v >= r.lo && v <= r.hi;
}

} // namespace

std::string state_range_text(const StateRow &r) {
  if (r.flags & STATE_BOOL) return "0 or 1";
  return std::to_string(r.lo) + "-" + std::to_string(r.hi);
}

// Tells whether v may be stored in an element of r, without touching the row. For a signed
// one-byte row, -1 arrives as 64 set bits, is cut to 0xFF and is judged as -1 again.
bool state_value_ok(const StateRow &r, uint64_t v) {
  // A value as the console gives it: cut to the element's width, then read
  // as state_get would read it back.
  if (r.width < 8) v &= (1ull << (8 * r.width)) - 1;
  unsigned char b[8];
  for (unsigned k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(v >> (8 * k));
  StateRow one = r;
  one.count = 1;
  return in_range(r, decoded(one, b, 0));
}

// Checks a saved row before it is loaded: p must point to state_bytes(r) bytes in the form
// state_append writes. It stops at the first bad element, names it in error and changes no state.
bool state_check(const StateRow &r, const unsigned char *p, const std::string &prefix, std::string &error) {
  // Limits that span the whole 64-bit range cannot fail, so the elements need not be decoded.
  const bool full = !(r.flags & STATE_BOOL) && r.lo == INT64_MIN && r.hi == INT64_MAX;
  if (full) return true;
  for (uint32_t i = 0; i < r.count; ++i) {
    const int64_t v = decoded(r, p, i);
    if (in_range(r, v)) continue;
    error = "row " + prefix + r.name + (r.count > 1 ? "[" + std::to_string(i) + "]" : "") + " holds " +
            std::to_string(v) + "; it must be " + state_range_text(r);
    return false;
  }
  return true;
}

// Zeroes the rows that share at least one flag bit with mask. Atomic rows go through state_set, so
// that the write stays an atomic store.
void state_clear(const StateDevice &d, unsigned mask) {
  for (size_t k = 0; k < d.count; ++k) {
    const StateRow &r = d.rows[k];
    if (!(r.flags & mask)) continue;
    if (r.flags & STATE_ATOMIC)
      state_set(r, 0, 0);
    else
      std::memset(r.ptr, 0, state_bytes(r));
  }
}

// Returns a pointer into the device's own table, the first match if a name occurs twice, or null.
const StateRow *state_find(const StateDevice &d, const char *name) {
  for (size_t k = 0; k < d.count; ++k)
    if (std::strcmp(d.rows[k].name, name) == 0) return &d.rows[k];
  return nullptr;
}

void state_append(const StateRow &r, std::string &out) {
  const size_t at = out.size();
  out.resize(at + state_bytes(r));
  // Taken only after the resize, which may move the string's storage.
  unsigned char *q = reinterpret_cast<unsigned char *>(&out[at]);
  // Single bytes have no byte order, so the row can be copied in one go; atomic elements still
  // need their own loads.
  if (r.width == 1 && !(r.flags & STATE_ATOMIC)) {
    std::memcpy(q, r.ptr, r.count);
    return;
  }
  for (uint32_t i = 0; i < r.count; ++i) {
    uint64_t v = static_cast<uint64_t>(state_get(r, i));
    for (unsigned b = 0; b < r.width; ++b) *q++ = static_cast<unsigned char>(v >> (8 * b));
  }
}

// The reverse of state_append. Values are not checked, so state_check has to come first where the
// bytes may be out of range.
void state_load(const StateRow &r, const unsigned char *p) {
  // Boolean rows are kept off the block copy so that state_set can turn a nonzero byte into 1.
  if (r.width == 1 && !(r.flags & (STATE_ATOMIC | STATE_BOOL))) {
    std::memcpy(r.ptr, p, r.count);
    return;
  }
  for (uint32_t i = 0; i < r.count; ++i) {
    uint64_t v = 0;
    for (unsigned b = 0; b < r.width; ++b) v |= static_cast<uint64_t>(*p++) << (8 * b);
    state_set(r, i, v);
  }
}
