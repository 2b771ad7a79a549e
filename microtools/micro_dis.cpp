// micro_dis.cpp: the disassembler. Words are taken apart through the engine's
// field table and written in the assembler's syntax so that every one of the
// 2^40 words assembles back to its bits; the store's labels come from a walk
// of every path from the entry points.
#include "microtools/micro_dis.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <vector>

namespace {

// digits is a minimum width with leading zeros, so hexn(12, 3) gives "0x00C"; a wider value is not
// cut.
std::string hexn(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

// Falls back to the decimal number, so a field value without a name still has a written form.
std::string value(MicroFieldId f, unsigned v) {
  const char *n = micro_value_name(f, v);
  return n ? n : std::to_string(v);
}

std::string number(unsigned v) { return v < 16 ? std::to_string(v) : hexn(v, 2); }

// Two cases have an empty mask: inverted it holds for every state, plain it holds for none.
// Otherwise the selected names are joined from bit 7 down, so COND_NOT with mask 0x81 gives "!",
// name 7, "|", name 0.
std::string cond_text(unsigned sel) {
  const unsigned mask = sel & 0xFF;
  const bool inv = (sel & COND_NOT) != 0;
  if (!mask) return inv ? "always" : "never";
  std::string s = inv ? "!" : "";
  bool first = true;
  for (int b = 7; b >= 0; --b) {
    if (!(mask & (1u << b))) continue;
    if (!first) s += '|';
    s += micro_cond_names[b];
    first = false;
  }
  return s;
}

// The condition of a jump-format word can hold / can fail.
bool cond_can_hold(unsigned sel) { return (sel & COND_NOT) || (sel & 0xFF); }
// Only the inverted empty mask cannot fail. A selector with mask bits can both hold and fail, so
// microword_successors follows both ways for it.
bool cond_can_fail(unsigned sel) { return !((sel & COND_NOT) && !(sel & 0xFF)); }

bool is_dispatch(uint64_t w) { return is_dispatch_word(w); }

// The word's jump or call target, when its sequencer operation uses the
// next-address field (not a dispatch point, whose target is the jump table's).
bool has_target(uint64_t w) {
  const unsigned seq = micro_get(w, MF_SEQ);
  if (seq != SEQ_JUMP && seq != SEQ_CALL) return false;
  if (micro_get(w, MF_FMT)) return !is_dispatch(w);
  // A jump that never holds has no target. Its next field is then written as a number and gets no
  // label.
  return cond_can_hold(micro_get(w, MF_COND));
}

// Bits 13-0: the stack bit, shift count and low byte, the same in both formats.
void low_fields(uint64_t w, std::string &s) {
  // from and to are looked at only with the bus on; with it off the low byte is read as the
  // constant instead.
  const bool bus = !micro_get(w, MF_BUSOFF);
  const unsigned to = bus ? micro_get(w, MF_TO) : 0;
  // The set stack bit is the default and is left out. A clear one reads "pop" when the word has a
  // bus destination and "push" otherwise, so with the bus off it is a push.
  if (!micro_get(w, MF_STACK)) s += to ? " pop" : " push";
  if (micro_get(w, MF_SHIFT)) s += " shift=" + std::to_string(micro_get(w, MF_SHIFT));
  if (bus) {
    const unsigned from = micro_get(w, MF_FROM);
    // When from and to are both 0, from is still written. Without it a word with the bus on would
    // read the same as one with the bus off and constant 0.
    if (from || !to) s += " from=" + value(MF_FROM, from);
    if (to) s += " to=" + value(MF_TO, to);
  } else if (micro_get(w, MF_CONST)) {
    s += " const=" + number(micro_get(w, MF_CONST));
  }
}

std::string target_text(unsigned adr, const MicroLabelLookup &label) {
  // The test is for an empty std::function, which would throw if called. An empty name also falls
  // through to the number.
  std::string n = label ? label(adr) : std::string();
  return n.empty() ? hexn(adr, 3) : n;
}

} // namespace

std::string dis_microword(uint64_t word, const MicroLabelLookup &label) {
  const uint64_t w = word & MICROWORD_MASK;
  std::string s;
  const unsigned seq = micro_get(w, MF_SEQ);
  const unsigned next = micro_get(w, MF_NEXT);
  if (!micro_get(w, MF_FMT)) {
    s = "jmp";
    if (seq != SEQ_JUMP) s += " seq=" + value(MF_SEQ, seq);
    // A next field that the word does not use is still written when nonzero, as a plain number, so
    // that its bits come back on assembly. A label there would suggest a jump that does not
    // happen.
    if (has_target(w))
      s += " next=" + target_text(next, label);
    else if (next)
      s += " next=" + hexn(next, 3);
    const unsigned sel = micro_get(w, MF_COND);
    if (sel != COND_ALWAYS) s += " cond=" + cond_text(sel);
    if (micro_get(w, MF_AUX)) s += " aux";
    low_fields(w, s);
    return s;
  }
  // fn, src and dst are written even when 0; the fields after them appear only when they differ
  // from their defaults.
  s = "alu fn=" + value(MF_FN, micro_get(w, MF_FN)) + " src=" + value(MF_SRC, micro_get(w, MF_SRC)) +
      " dst=" + value(MF_DST, micro_get(w, MF_DST));
  if (micro_get(w, MF_A)) s += " a=" + std::to_string(micro_get(w, MF_A));
  if (micro_get(w, MF_B)) s += " b=" + std::to_string(micro_get(w, MF_B));
  if (micro_get(w, MF_CARRY) != CARRY_ZERO) s += " carry=" + value(MF_CARRY, micro_get(w, MF_CARRY));
  if (micro_get(w, MF_SR)) s += " sr";
  if (micro_get(w, MF_FILL)) s += " fill";
  low_fields(w, s);
  // The default sequencer operation depends on the format: continue for alu, jump for jmp. Each
  // branch leaves out its own, so the two tests must not be merged.
  if (seq != SEQ_CONT) s += " seq=" + value(MF_SEQ, seq);
  if (has_target(w)) s += " next=" + target_text(next, label);
  if (micro_get(w, MF_AUX)) s += " aux";
  return s;
}

unsigned microword_marks(uint64_t w) {
  unsigned m = 0;
  const unsigned seq = micro_get(w, MF_SEQ);
  const bool alu = micro_get(w, MF_FMT) != 0;
  // An alu word has no condition and acts unconditionally. A jump-format word whose condition
  // never holds does not carry out its sequencer operation, so it gets neither of the next two
  // marks.
  const bool acts = alu || cond_can_hold(micro_get(w, MF_COND));
  if (acts && (seq == SEQ_POP || seq == SEQ_RET || seq == SEQ_CALL)) m |= MARK_MICRO_STACK;
  if (acts && (seq == 2 || seq == 5 || seq == 6)) m |= MARK_ILLEGAL_SEQ;
  if (alu) {
    if (is_dispatch(w)) m |= MARK_DISPATCH;
    if (!micro_get(w, MF_BUSOFF)) {
      const unsigned from = micro_get(w, MF_FROM), to = micro_get(w, MF_TO);
      if (to == BD_CSRC) m |= MARK_CSRC;
      if (from >= 9 && from <= 13) m |= MARK_ILLEGAL_FROM;
      if (to >= 9 && to <= 12) m |= MARK_ILLEGAL_TO;
    }
  } else {
    // The assembler's jmp leaves the stack and the bus off and the rest 0; an
    // all-zero word (an empty PROM location) is no surprise either.
    const unsigned stack = micro_get(w, MF_STACK), busoff = micro_get(w, MF_BUSOFF);
    const bool rest = micro_get(w, MF_SHIFT) || micro_get(w, MF_CONST);
    const bool assembler_default = stack && busoff && !rest;
    const bool empty = !stack && !busoff && !rest;
    // Only two patterns pass. Stack bit set, bus on and the rest 0 matches neither and is marked,
    // as is the assembler's default with a shift count of 3.
    if (!assembler_default && !empty) m |= MARK_SPARE_BITS;
  }
  return m;
}

// The order is the table's and not that of the bit values: MARK_MICRO_STACK with MARK_DISPATCH
// gives "dispatch, micro stack". Zero gives an empty string.
std::string microword_mark_text(unsigned m) {
  static const struct {
    unsigned bit;
    const char *text;
  } names[] = {
      {MARK_DISPATCH, "dispatch"},
      {MARK_MICRO_STACK, "micro stack"},
      {MARK_CSRC, "conditional source"},
      {MARK_ILLEGAL_SEQ, "illegal seq (fatal error 11)"},
      {MARK_ILLEGAL_FROM, "illegal bus source (fatal error 12)"},
      {MARK_ILLEGAL_TO, "illegal bus target (fatal error 13)"},
      {MARK_SPARE_BITS, "unused bits 13-0 set"},
  };
  std::string s;
  for (const auto &n : names)
    if (m & n.bit) s += (s.empty() ? "" : ", ") + std::string(n.text);
  return s;
}

int microword_successors(unsigned adr, uint64_t w, unsigned out[3]) {
  int n = 0;
  const unsigned follow = adr + 1;
  const unsigned seq = micro_get(w, MF_SEQ);
  const unsigned next = micro_get(w, MF_NEXT);
  auto add = [&](unsigned a) {
    // Drops addresses beyond the store: the word at 4095 has no follower, since 4096 is no
    // address.
    if (a < MICRO_CODE_SIZE) out[n++] = a;
  };
  if (!micro_get(w, MF_FMT)) {
    const unsigned sel = micro_get(w, MF_COND);
    // The failing condition goes on at adr + 1 whatever the sequencer operation is, so it is added
    // before the switch. With a condition that never holds it is the only successor.
    if (cond_can_fail(sel)) add(follow);
    if (!cond_can_hold(sel)) return n;
  }
  const bool own_target = !is_dispatch(w);
  // Keeps adr + 1 from being added twice. At the last address add dropped it and fell is false,
  // but the second add drops it as well. A target equal to adr + 1 can still appear twice in out,
  // which the walk in label_micro_store tolerates.
  const bool fell = n > 0; // the failing condition already continues at adr + 1
  switch (seq) {
  case SEQ_POP:
  case SEQ_CONT:
    if (!fell) add(follow);
    break;
  case SEQ_CALL: // the return comes back to adr + 1
    if (own_target) add(next);
    if (!fell) add(follow);
    break;
  case SEQ_JUMP:
    if (own_target) add(next);
    break;
  default: // a return goes where its call said; 2, 5 and 6 stop the machine
    break;
  }
  return n;
}

namespace {

// Turns "2+" into "_2_": other characters become "_" and a leading digit gets one in front. An
// empty mnemonic stays empty, which give ignores, so the entry falls to its op_XX name.
std::string as_name(const std::string &mnemonic) {
  std::string s;
  for (char c : mnemonic) s += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
  if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) s = "_" + s;
  return s;
}

} // namespace

// First walks the store for reached, then hands out names in order of preference. Old contents of
// lb are cleared, so it can be used again for another set.
void label_micro_store(const MicroSet &set, MicroStoreLabels &lb) {
  for (int a = 0; a < MICRO_CODE_SIZE; ++a) {
    lb.label[a].clear();
    lb.reached[a] = false;
  }
  // Reachability: every path from the entry points.
  std::vector<unsigned> todo = {0, MC_ENTRY_TIMER, MC_ENTRY_DISK};
  // The mask keeps an entry within the store, as it becomes an index into reached and word.
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) todo.push_back(set.jt[b] & (MICRO_CODE_SIZE - 1));
  while (!todo.empty()) {
    unsigned a = todo.back();
    todo.pop_back();
    // An address can be pushed several times before it is first popped. This test expands it once,
    // which also ends the walk on loops.
    if (lb.reached[a]) continue;
    lb.reached[a] = true;
    unsigned succ[3];
    int n = microword_successors(a, set.word[a], succ);
    for (int i = 0; i < n; ++i)
      if (!lb.reached[succ[i]]) todo.push_back(succ[i]);
  }
  lb.reached_count = 0;
  for (bool r : lb.reached) lb.reached_count += r;

  std::set<std::string> used;
  // An address keeps the first name it gets, so the order of the calls below is the order of
  // preference. A name in use gets a number from 2 up: the same mnemonic at two entry addresses
  // gives "ADD" and then "ADD_2".
  auto give = [&](unsigned a, const std::string &base) {
    if (!lb.label[a].empty() || base.empty()) return;
    std::string n = base;
    for (int k = 2; used.count(n); ++k) n = base + "_" + std::to_string(k);
    used.insert(n);
    lb.label[a] = n;
  };
  // The source's own labels first (the first of an address names it), and
  // none of the made-up names may take one of theirs.
  for (const auto &s : set.symbols) used.insert(s.second);
  for (const auto &s : set.symbols) {
    std::string &l = lb.label[s.first & (MICRO_CODE_SIZE - 1)];
    if (l.empty()) l = s.second;
  }
  give(0, "reset");
  give(MC_ENTRY_TIMER, "int_timer");
  give(MC_ENTRY_DISK, "int_disk");
  // Bytes go upwards, so the lowest byte with a usable mnemonic names a shared entry. The op_XX
  // loop is separate so that a mnemonic on a higher byte still wins over a number on a lower one.
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b)
    give(set.jt[b] & (MICRO_CODE_SIZE - 1), as_name(set.mnemonic[b]));
  char buf[16];
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) {
    std::snprintf(buf, sizeof buf, "op_%02X", static_cast<unsigned>(b));
    give(set.jt[b] & (MICRO_CODE_SIZE - 1), buf);
  }
  // Covers unreached words too, because the listing prints them and needs a name for their
  // targets. A jump to 0x03A gives "L_03A" unless that address is already named.
  for (unsigned a = 0; a < MICRO_CODE_SIZE; ++a) {
    const uint64_t w = set.word[a];
    if (!has_target(w)) continue;
    const unsigned t = micro_get(w, MF_NEXT);
    std::snprintf(buf, sizeof buf, "L_%03X", t);
    give(t, buf);
  }
}

namespace {

// A mnemonic as .jt's third argument: bare, or quoted when it holds a
// character the line would read otherwise.
std::string mnemonic_arg(const std::string &m) {
  bool plain = true;
  for (char c : m)
    if (c == ',' || c == ';' || c == '"' || c == '\'' || c == '\\' || c == '(' || c == ')')
      plain = false;
  if (plain) return m;
  std::string s = "\"";
  for (char c : m) {
    // Inside the quotes only the quote and the backslash need escaping: a"b becomes "a\"b".
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

void pad_to(std::string &line, size_t col) {
  // Text that already reaches the column still gets one space, so the comment never touches it.
  if (line.size() < col) line.append(col - line.size(), ' ');
  else line += ' ';
}

} // namespace

// from and to index the arrays unchecked and must lie within 0..4095. lb must come from
// label_micro_store for this same set, or targets and marks will not fit the words.
std::string dis_listing(const MicroSet &set, const MicroStoreLabels &lb, int from, int to,
                        const std::string &heading) {
  std::string out;
  for (size_t i = 0, j; i < heading.size(); i = j + 1) {
    j = heading.find('\n', i);
    if (j == std::string::npos) j = heading.size();
    out += "; " + heading.substr(i, j - i) + "\n";
  }
  auto name = [&](unsigned a) { return lb.label[a]; };

  // Labels used here but placed outside the range become constants.
  std::set<unsigned> outside;
  auto note = [&](unsigned a) {
    if ((static_cast<int>(a) < from || static_cast<int>(a) > to) && !lb.label[a].empty())
      outside.insert(a);
  };
  // The whole jump table is printed whatever the range, so entries outside it need their constants
  // as well.
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) note(set.jt[b] & (MICRO_CODE_SIZE - 1));
  for (int a = from; a <= to; ++a)
    if (has_target(set.word[a])) note(micro_get(set.word[a], MF_NEXT));
  if (!outside.empty()) {
    out += "\n; Labels outside the listed range\n";
    for (unsigned a : outside) out += "        .equ " + lb.label[a] + ", " + hexn(a, 3) + "\n";
  }

  out += "\n; Jump table: Mcode byte -> entry address -> name\n";
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) {
    const unsigned e = set.jt[b] & (MICRO_CODE_SIZE - 1);
    std::string line = "        .jt " + hexn(static_cast<unsigned>(b), 2) + ", " +
                       target_text(e, name);
    if (!set.mnemonic[b].empty()) line += ", " + mnemonic_arg(set.mnemonic[b]);
    pad_to(line, 48);
    line += "; " + hexn(static_cast<unsigned>(b), 2) + " -> " + hexn(e, 3) + " -> " +
            target_text(e, name);
    out += line + "\n";
  }

  out += "\n; Microcode\n";
  // -1 matches no address, so the first word printed gets an .org.
  int expect = -1; // the address the assembler's counter holds
  int gap_from = -1;
  char wbuf[32];
  for (int a = from; a <= to; ++a) {
    const uint64_t w = set.word[a];
    // An all-zero word with a label is printed, because the label needs a place to stand.
    if (w == 0 && lb.label[a].empty()) {
      if (gap_from < 0) gap_from = a;
      continue;
    }
    if (gap_from >= 0 && gap_from < a) {
      out += "        ; " + hexn(static_cast<unsigned>(gap_from), 3) + "-" +
             hexn(static_cast<unsigned>(a - 1), 3) + ": " + std::to_string(a - gap_from) +
             " all-zero word(s) left out\n";
    }
    gap_from = -1;
    // Needed at the start and after a gap. With 0 printed, 1 to 3 left out and 4 next, expect is
    // 1, so the gap is noted as 3 words and ".org 0x004" follows.
    if (a != expect) out += "        .org " + hexn(static_cast<unsigned>(a), 3) + "\n";
    if (!lb.label[a].empty()) out += lb.label[a] + ":\n";
    std::string line = "        " + dis_microword(w, name);
    pad_to(line, 64);
    std::snprintf(wbuf, sizeof wbuf, "; %03X %010llX", static_cast<unsigned>(a),
                  static_cast<unsigned long long>(w));
    line += wbuf;
    std::string marks = microword_mark_text(microword_marks(w));
    if (!lb.reached[a]) marks = marks.empty() ? "unreached" : "unreached, " + marks;
    if (!marks.empty()) line += " " + marks;
    out += line + "\n";
    expect = a + 1;
  }
  // A gap that runs to the end of the range has no later word to report it. With to at 4095 and a
  // gap from 4000 it counts 96 words.
  if (gap_from >= 0)
    out += "        ; " + hexn(static_cast<unsigned>(gap_from), 3) + "-" +
           hexn(static_cast<unsigned>(to), 3) + ": " + std::to_string(to - gap_from + 1) +
           " all-zero word(s) left out\n";
  return out;
}
