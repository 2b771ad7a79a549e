// masm.cpp: the micro-assembler. Pass one reads the files, expands includes and
// macros, places every word at its address, defines labels and constants and
// claims jump-table entries; pass two evaluates the fields of every word and
// the jump-table targets, now that every label is known, and encodes the words
// through the engine's table of the microword's fields.
#include "microtools/masm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "host/open.h"

namespace fs = std::filesystem;

namespace {

// Compared with the size of Masm::includes, which counts the top file too: with 16 files open, the
// next .include is refused.
constexpr int MAX_INCLUDE_DEPTH = 16;
// Bounds the recursion expand_macro -> process_line -> expand_macro, which a macro calling itself
// would otherwise drive until the stack runs out.
constexpr int MAX_MACRO_DEPTH = 32;
constexpr size_t MAX_ERRORS = 100;
// What macros may expand to in one assembly: a whole store of words many times
// over, where macros that call each other twice would double it at every level.
constexpr long MAX_EXPANDED_LINES = 100000;
// 4 << 20 is 4,194,304 bytes, counted over the whole assembly and not per call.
constexpr size_t MAX_EXPANDED_BYTES = size_t{4} << 20;
// Parentheses and unary operators nested deeper than this are no real program.
constexpr int MAX_EXPR_DEPTH = 200;
// Errors kept while assembling: those shown and one more, so that "too many"
// still shows; the rest are dropped as they come, earliest lines kept.
constexpr size_t KEEP_ERRORS = 8 * MAX_ERRORS;
// A diamond of includes reads a file many times; what all of them hold is
// bounded, in bytes and in lines (each line costs a line of the listing).
constexpr size_t SOURCE_TOTAL_LIMIT = SOURCE_FILE_LIMIT;
constexpr long MAX_SOURCE_LINES = 1000000;

// Where a line comes from: its file and line, and for a line of a macro body
// the macro and the body line, so that an error names both.
struct Loc {
  std::string file;
  int line = 0;
  std::string note; // " (in macro 'm' at FILE:LINE)" or ""
  int order = 0;    // position in the program, to report errors in order
};

std::string where(const Loc &l) { return l.file + ":" + std::to_string(l.line); }

// Labels and constants share one table, so a name can be only one of the two. The label flag
// decides which symbols masm_assemble hands out in result.labels.
struct Symbol {
  long long value = 0;
  bool label = false;
  std::string defined; // FILE:LINE
};

struct Macro {
  bool broken = false; // its body has errors (reported once, at .endm)
  std::vector<std::string> params;
  std::vector<std::pair<int, std::string>> body; // line number, text
  std::string file;
  int line = 0;
};

// A word or a .jt line, finished in pass two.
struct Stmt {
  // Pass one fills a Stmt with text and positions only; the expressions in fields wait for pass
  // two because they may name labels further down.
  Loc loc;
  bool jt = false;
  bool alu = false;     // word: the format keyword
  std::string fields;   // word: the field text; .jt: the target expression
  int adr = 0;          // word: its address
  bool stored = true;   // word: false when another word holds its address
  int lo = 0, hi = 0;   // .jt: the bytes
  bool range = false;
  std::string mnemonic;
  size_t list_line = 0; // its line in the listing
};

// The state of one assembly, created afresh by masm_assemble. Pass one fills the symbols, macros,
// statements and ownership tables; pass two reads them and adds only errors and results. An empty
// string in word_at, jt_single or jt_range means that nobody has claimed the entry yet.
struct Masm {
  MasmResult *r = nullptr;
  std::map<std::string, Symbol> syms;
  std::map<std::string, Macro> macros;
  std::vector<Stmt> stmts;
  std::vector<std::pair<int, std::string>> errors; // order, text
  std::vector<std::string> includes;                // the files being read, outermost first
  // The address of the next word, and the value a label gets. It may run past the store's end,
  // where place_word reports each word.
  int pc = 0;
  // Counts the lines given to process_line, those from macro bodies included, so it follows the
  // program as expanded and not line numbers within a file.
  int order = 0;
  int expansions = 0;
  int macro_depth = 0;
  long expanded_lines = 0;   // lines of macro bodies expanded so far
  size_t expanded_bytes = 0; // and their text
  // Once set it stays set: the expansions in progress unwind and later macro calls do nothing, so
  // the limit is reported a single time.
  bool expansion_full = false;
  Loc top_call;          // the line outside any macro that called the one expanding
  std::string top_macro; // and that macro
  size_t source_bytes = 0; // of every file read, includes as often as read
  long source_lines = 0;    // and their lines
  bool too_long = false;    // past MAX_SOURCE_LINES: the rest is not read
  std::string word_at[MICRO_CODE_SIZE];   // FILE:LINE of the word at an address
  std::string jt_single[JUMP_TABLE_SIZE]; // FILE:LINE of a .jt for one byte
  std::string jt_range[JUMP_TABLE_SIZE];  // FILE:LINE of a .jt range
  // The macro being defined.
  bool defining = false;
  // Empty while defining is true means that the head was wrong: the body is still consumed, but
  // finish_macro drops it.
  std::string def_name;
  Macro def;
};

// Pass two adds errors for lines that pass one has long gone by, so the list is not in program
// order as it grows. When it reaches KEEP_ERRORS it is sorted and cut to the earliest 101. An
// error dropped here has at least 101 before it, so it could not have been among the 100 shown.
void error(Masm &m, const Loc &l, const std::string &msg) {
  m.errors.emplace_back(l.order, where(l) + ": " + msg + l.note);
  if (m.errors.size() >= KEEP_ERRORS) {
    std::stable_sort(m.errors.begin(), m.errors.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    m.errors.resize(MAX_ERRORS + 1);
  }
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 may be.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool is_name(const std::string &s) {
  if (s.empty() || !name_start(s[0])) return false;
  return std::all_of(s.begin(), s.end(), name_char);
}

std::string hex(long long v, int digits) {
  // Room for "0x", the 16 digits of a 64-bit value and the NUL. digits is a minimum width: 10 with
  // 3 digits gives 0x00A, and a larger value simply takes more.
  char b[24];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

// Skips a quoted string or character constant starting at s[i]; returns the
// index after it (or s.size() when it is not closed).
size_t skip_quoted(const std::string &s, size_t i) {
  const char q = s[i];
  for (++i; i < s.size(); ++i) {
    // A backslash takes the next character with it, so an escaped quote does not close the text:
    // in "a\"b" the index returned is that after the last quote.
    if (s[i] == '\\' && i + 1 < s.size())
      ++i;
    else if (s[i] == q)
      return i + 1;
  }
  return s.size();
}

// The line without its comment.
std::string strip_comment(const std::string &s) {
  // A ';' inside quotes is not a comment. After a quote that is never closed, skip_quoted returns
  // the end of the line, so a later ';' stays in the text and the unclosed quote is left for the
  // parsers to report.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ';') return s.substr(0, i);
    if (s[i] == '"' || s[i] == '\'')
      i = skip_quoted(s, i);
    else
      ++i;
  }
  return s;
}

// Splits at commas outside parentheses and quotes (directive and macro arguments).
std::vector<std::string> split_args(const std::string &s) {
  std::vector<std::string> out;
  // Blank text means no arguments at all, which is what a macro without parameters needs.
  // Otherwise empty pieces count: "a,,b" gives three arguments, the middle one empty.
  if (trim(s).empty()) return out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      i = skip_quoted(s, i);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
    ++i;
  }
  out.push_back(trim(s.substr(start)));
  return out;
}

// Splits a word's fields at blanks and commas outside parentheses and quotes;
// blanks around '=' belong to the field.
std::vector<std::string> split_fields(const std::string &s) {
  // "const = 5, push" comes out as "const=5" and "push". Other blanks end a field, so an
  // expression with blanks must stand in parentheses: "const=A + 1" falls into "const=A", "+" and
  // "1", while "const=(A + 1)" stays whole.
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      size_t j = skip_quoted(s, i);
      cur += s.substr(i, j - i);
      i = j;
      continue;
    }
    if (depth == 0 && (std::isspace(static_cast<unsigned char>(c)) || c == ',')) {
      // A blank before '=' or after it joins the two sides.
      size_t j = i;
      while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      // Only a blank can join the two sides of '='; a comma ends the field even right after the
      // sign, which leaves an empty value for field_value to report.
      if (c != ',' && ((j < s.size() && s[j] == '=') || (!cur.empty() && cur.back() == '='))) {
        i = j;
        continue;
      }
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      ++i;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    cur += c;
    ++i;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// ---- Expressions ----------------------------------------------------------
// Numbers (123, 0x7B, 0b1111011, 'c'), names, + - * / % & | ^ ~ << >> and
// parentheses with C's precedence, over signed 64-bit values. A result that
// does not fit in them is an error, never a value wrapped into a field's range.

struct Expr {
  // A recursive-descent parser with one method per precedence level, from expr ('|', loosest)
  // through bxor, band, shift, add and mul to unary and primary. Each reads an operand from the
  // next tighter level, then loops over its own operators, so equal ones group to the left. Both
  // members are references: the text must outlive the Expr.
  const Masm &m;
  const std::string &s;
  size_t i = 0;
  int depth = 0; // of parentheses and unary operators
  std::string err;
  Expr(const Masm &mm, const std::string &ss) : m(mm), s(ss) {}

  void blank() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool eat(const char *op) {
    blank();
    size_t n = std::strlen(op);
    // blank leaves i at s.size() at most, which compare accepts; too few characters left simply
    // compare as unequal.
    if (s.compare(i, n, op) != 0) return false;
    i += n;
    return true;
  }
  bool fail(const std::string &e) {
    // The first error is kept, since it lies closest to the cause. Returning false lets a caller
    // write "return fail(...)" and unwind through all levels.
    if (err.empty()) err = e;
    return false;
  }
  bool too_big() { return fail("value does not fit in 64 bits"); }
  // One level deeper; false (with the error) past the limit.
  bool deeper() {
    // A failure leaves depth raised, which does no harm because parsing stops for good at the
    // first error.
    if (++depth <= MAX_EXPR_DEPTH) return true;
    return fail("expression nested too deeply (more than " + std::to_string(MAX_EXPR_DEPTH) + " levels)");
  }

  bool primary(long long &v) {
    blank();
    if (i >= s.size()) return fail("expression ends too early");
    char c = s[i];
    if (c == '(') {
      ++i;
      if (!deeper() || !expr(v)) return false;
      --depth;
      if (!eat(")")) return fail("')' missing");
      return true;
    }
    if (c == '\'') {
      size_t j = i + 1;
      if (j >= s.size()) return fail("unterminated character constant");
      char ch = s[j];
      if (ch == '\\' && j + 1 < s.size()) {
        char e = s[++j];
        // Besides \n, \t, \r and \0, an escaped character stands for itself, which is how a quote
        // or a backslash is written.
        ch = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
      }
      if (j + 1 >= s.size() || s[j + 1] != '\'') return fail("unterminated character constant");
      // Through unsigned char, so bytes above 127 give 128-255 and not negative values.
      v = static_cast<unsigned char>(ch);
      i = j + 2;
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // The whole run of letters and digits is taken, so "12ab" is reported as one bad number
      // instead of 12 followed by something unexpected.
      size_t j = i;
      while (j < s.size() && name_char(s[j])) ++j;
      std::string t = lower(s.substr(i, j - i));
      int base = 10;
      std::string digits = t;
      // t is in lower case, so 0X and 0B work too. A leading zero alone does not mean octal: "010"
      // is ten. A bare "0x" stays decimal and fails at the 'x'.
      if (t.size() > 2 && t[0] == '0' && t[1] == 'x') base = 16, digits = t.substr(2);
      else if (t.size() > 2 && t[0] == '0' && t[1] == 'b') base = 2, digits = t.substr(2);
      long long n = 0;
      for (char d : digits) {
        int dv = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                 : (d >= 'a' && d <= 'f')                    ? d - 'a' + 10
                                                             : 99;
        if (dv >= base) return fail("bad number '" + s.substr(i, j - i) + "'");
        n = n * base + dv;
        // Tested after each digit, so n is at most 2^40 before the next step and n * 16 + 15
        // cannot overflow. The value 2^40 itself still passes.
        if (n > (1ll << 40)) return fail("number '" + s.substr(i, j - i) + "' too large");
      }
      v = n;
      i = j;
      return true;
    }
    if (name_start(c)) {
      size_t j = i;
      while (j < s.size() && name_char(s[j])) ++j;
      std::string name = s.substr(i, j - i);
      auto it = m.syms.find(name);
      // In pass one the table holds just the names defined so far, so .equ, .org and the bytes of
      // a .jt can use earlier names only. Fields and .jt targets are evaluated in pass two, when
      // later labels are known as well.
      if (it == m.syms.end()) return fail("undefined label or constant '" + name + "'");
      v = it->second.value;
      i = j;
      return true;
    }
    return fail(std::string("unexpected '") + c + "' in expression");
  }
  // A chain of signs is read in a loop, not by recursion, and counts as
  // nesting all the same.
  bool unary(long long &v) {
    const int outer = depth;
    std::string ops;
    for (;;) {
      if (eat("-"))
        ops += '-';
      else if (eat("~"))
        ops += '~';
      else if (!eat("+"))
        break;
      if (!deeper()) return false;
    }
    if (!primary(v)) return false;
    // The signs' levels are given back once their operand is read; otherwise a long sum of signed
    // terms would use up the limit without being nested at all.
    depth = outer;
    // For "-~5" ops holds "-~": the '~' is applied first and gives -6, then the '-' gives 6.
    for (size_t k = ops.size(); k-- > 0;) { // the innermost first
      if (ops[k] == '~')
        v = ~v;
      else if (__builtin_sub_overflow(0ll, v, &v))
        return too_big();
    }
    return true;
  }
  bool mul(long long &v) {
    if (!unary(v)) return false;
    for (;;) {
      char op = eat("*") ? '*' : eat("/") ? '/' : eat("%") ? '%' : 0;
      if (!op) return true;
      long long r;
      if (!unary(r)) return false;
      if (op != '*' && r == 0) return fail("division by zero");
      if (op == '*') {
        if (__builtin_mul_overflow(v, r, &v)) return too_big();
      } else if (r == -1) { // the one quotient that may not fit
        // The smallest 64-bit value divided by -1 does not fit, and the processor may trap on it
        // for '/' and '%' alike. The remainder by -1 is 0 anyway, and the quotient is a negation
        // with an overflow check.
        if (op == '%')
          v = 0;
        else if (__builtin_sub_overflow(0ll, v, &v))
          return too_big();
      } else {
        // Division truncates toward zero as in C: -7 / 2 is -3 and -7 % 2 is -1.
        v = op == '/' ? v / r : v % r;
      }
    }
  }
  bool add(long long &v) {
    if (!mul(v)) return false;
    for (;;) {
      char op = eat("+") ? '+' : eat("-") ? '-' : 0;
      if (!op) return true;
      long long r;
      if (!mul(r)) return false;
      if (op == '+' ? __builtin_add_overflow(v, r, &v) : __builtin_sub_overflow(v, r, &v)) return too_big();
    }
  }
  bool shift(long long &v) {
    if (!add(v)) return false;
    for (;;) {
      int op = eat("<<") ? 1 : eat(">>") ? 2 : 0;
      if (!op) return true;
      long long r;
      if (!add(r)) return false;
      if (r < 0 || r > 62) return fail("shift count " + std::to_string(r) + " out of range");
      if (op == 2) {
        // The sign is kept: -8 >> 1 gives -4.
        v >>= r;
        continue;
      }
      // Shifted back, the value must come out as it went in.
      const long long t = static_cast<long long>(static_cast<unsigned long long>(v) << r);
      // 1 << 62 comes back as 1 and passes. 3 << 62 sets the sign bit, comes back as -1 and is
      // refused.
      if ((t >> r) != v) return too_big();
      v = t;
    }
  }
  bool band(long long &v) {
    if (!shift(v)) return false;
    while (eat("&")) {
      long long r;
      if (!shift(r)) return false;
      v &= r;
    }
    return true;
  }
  bool bxor(long long &v) {
    if (!band(v)) return false;
    while (eat("^")) {
      long long r;
      if (!band(r)) return false;
      v ^= r;
    }
    return true;
  }
  bool expr(long long &v) {
    if (!bxor(v)) return false;
    while (eat("|")) {
      long long r;
      if (!bxor(r)) return false;
      v |= r;
    }
    return true;
  }
};

// Evaluates text; on failure err says why.
bool eval(const Masm &m, const std::string &text, long long &v, std::string &err) {
  Expr e(m, text);
  // Tested before parsing, so that an empty value gets a plainer message than "expression ends too
  // early".
  if (trim(text).empty()) {
    err = "value missing";
    return false;
  }
  if (!e.expr(v)) {
    err = e.err;
    return false;
  }
  e.blank();
  // The parser stops at the first thing it cannot use as an operator; whatever remains there makes
  // the whole text invalid, as in "1 2".
  if (e.i != text.size()) {
    err = "unexpected '" + text.substr(e.i) + "' in expression";
    return false;
  }
  return true;
}

// Evaluates text into lo..hi, reporting an error at l for what (a field or directive).
bool eval_in(Masm &m, const Loc &l, const std::string &what, const std::string &text, long long lo,
             long long hi, long long &v) {
  std::string err;
  if (!eval(m, text, v, err)) {
    error(m, l, what + ": " + err);
    return false;
  }
  // Callers cast v to int or unsigned right after a true result, so this test on the full 64-bit
  // value is what keeps them from cutting it.
  if (v < lo || v > hi) {
    error(m, l, what + ": value " + std::to_string(v) + " out of range (" + std::to_string(lo) +
                    "-" + std::to_string(hi) + ")");
    return false;
  }
  return true;
}

// ---- Pass one: lines, directives, macros, labels, addresses ---------------

void process_line(Masm &m, const std::string &raw, const Loc &loc);

bool define(Masm &m, const Loc &l, const std::string &name, long long value, bool label) {
  if (!is_name(name)) {
    error(m, l, "'" + name + "' is not a name (letters, digits and '_', not starting with a digit)");
    return false;
  }
  // The first definition stands and a second is only reported. Macros live in a table of their
  // own, so a macro and a label may have the same name.
  auto it = m.syms.find(name);
  if (it != m.syms.end()) {
    error(m, l, std::string("duplicate ") + (label ? "label" : "constant") + " '" + name +
                    "' (first defined at " + it->second.defined + ")");
    return false;
  }
  m.syms[name] = Symbol{value, label, where(l)};
  return true;
}

// Format keywords count in any case. directive_macro refuses them as macro names, since
// process_line looks for keywords first and would not reach such a macro.
bool keyword(const std::string &w) {
  std::string lw = lower(w);
  return lw == "jmp" || lw == "alu";
}

void read_file_lines(Masm &m, const std::string &path, const Loc &from) {
  if (m.too_long) return;
  std::string text, why;
  bool ok = read_regular_file(path.c_str(), SOURCE_FILE_LIMIT, text, why);
  // errno is read before any other call can change it; it only chooses between the wordings
  // "cannot open" and "cannot read".
  const bool missing = !ok && errno == ENOENT;
  if (ok && m.source_bytes + text.size() > SOURCE_TOTAL_LIMIT) {
    ok = false;
    why = "the sources read add up to more than " + std::to_string(SOURCE_TOTAL_LIMIT) + " bytes";
  }
  if (!ok) {
    // No file is open yet, so this is the program's own file and there is no line to blame. Order
    // 0 sorts the message to the front.
    if (m.includes.empty())
      m.errors.emplace_back(0, path + ": " + why);
    else
      error(m, from, std::string(missing ? ".include: cannot open '" : ".include: cannot read '") + path + "': " + why);
    return;
  }
  m.source_bytes += text.size();
  // The path stays on this stack while its lines are processed, and directive_include searches it
  // for cycles. The loop is left by break and not by return, so that the pop below is always
  // reached.
  m.includes.push_back(path);
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // The last line need not end in a newline. When it does, at equals text.size() and no empty
    // extra line follows.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Accepts files with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Loc l;
    l.file = path;
    l.line = ++n;
    if (++m.source_lines > MAX_SOURCE_LINES) {
      // The flag also stops the files that included this one, at their next line, and keeps
      // read_file_lines from opening further ones.
      m.too_long = true;
      error(m, l, "more than " + std::to_string(MAX_SOURCE_LINES) + " source lines in all; the rest is not read");
    }
    if (m.too_long) break;
    process_line(m, line, l);
  }
  m.includes.pop_back();
}

void directive_include(Masm &m, const Loc &l, const std::string &arg) {
  std::string a = trim(arg);
  if (a.size() < 2 || a.front() != '"' || a.back() != '"') {
    error(m, l, ".include: the file name must be in double quotes");
    return;
  }
  // The text between the quotes is used as it stands: backslashes are not escapes here.
  std::string name = a.substr(1, a.size() - 2);
  // The host's open stops at a NUL: the file read would not be the one named.
  if (name.find('\0') != std::string::npos) {
    error(m, l, ".include: a file name cannot hold a NUL byte");
    return;
  }
  fs::path p(name);
  // A relative name counts from the directory of the file that holds the .include, not from the
  // current one: "b.mc" named in src/a.mc is src/b.mc. For a line from a macro, l.file is the file
  // of the outermost call.
  if (p.is_relative()) p = fs::path(l.file).parent_path() / p;
  const std::string path = p.lexically_normal().string();
  if (static_cast<int>(m.includes.size()) >= MAX_INCLUDE_DEPTH) {
    error(m, l, ".include: files nested too deeply (more than " +
                    std::to_string(MAX_INCLUDE_DEPTH) + ")");
    return;
  }
  // Only files still open are compared, so reading one file twice in a row or through two branches
  // is allowed. The comparison is on normalised names, without asking the file system.
  for (const std::string &f : m.includes)
    if (fs::path(f).lexically_normal() == fs::path(path)) {
      error(m, l, ".include: '" + name + "' includes itself");
      return;
    }
  read_file_lines(m, path, l);
}

void directive_macro(Masm &m, const Loc &l, const std::string &arg) {
  std::string a = trim(arg);
  size_t sp = 0;
  while (sp < a.size() && !std::isspace(static_cast<unsigned char>(a[sp])) && a[sp] != ',') ++sp;
  std::string name = a.substr(0, sp);
  m.defining = true; // the body is skipped up to .endm even when the head is wrong
  m.def = Macro{};
  m.def.file = l.file;
  m.def.line = l.line;
  // The name is set at the very end, after every check has passed; each early return below
  // therefore leaves a definition that finish_macro discards.
  m.def_name.clear();
  if (!is_name(name)) {
    error(m, l, ".macro: '" + name + "' is not a name");
    return;
  }
  if (keyword(name)) {
    error(m, l, ".macro: '" + name + "' is a format keyword");
    return;
  }
  auto it = m.macros.find(name);
  if (it != m.macros.end()) {
    error(m, l, "duplicate macro '" + name + "' (first defined at " + it->second.file + ":" +
                    std::to_string(it->second.line) + ")");
    return;
  }
  std::string rest = a.substr(sp);
  // Parameters may be separated by commas, blanks or both.
  for (char &c : rest)
    if (c == ',') c = ' ';
  std::istringstream ps(rest);
  std::string p;
  while (ps >> p) {
    if (!is_name(p)) {
      error(m, l, ".macro " + name + ": parameter '" + p + "' is not a name");
      return;
    }
    if (std::find(m.def.params.begin(), m.def.params.end(), p) != m.def.params.end()) {
      error(m, l, ".macro " + name + ": parameter '" + p + "' given twice");
      return;
    }
    m.def.params.push_back(p);
  }
  m.def_name = name;
}

// At .endm: every \NAME in the body must be a parameter.
void finish_macro(Masm &m) {
  m.defining = false;
  if (m.def_name.empty()) return;
  bool ok = true;
  for (const auto &bl : m.def.body) {
    const std::string &t = bl.second;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '"' || t[i] == '\'') {
        // One less than the index after the quote, because the loop adds one. Quoted text is
        // passed over, so '\n' is a character constant and not a parameter n; expand_macro copies
        // it unchanged for the same reason.
        i = skip_quoted(t, i) - 1;
        continue;
      }
      if (t[i] != '\\') continue;
      // \@ is not a parameter: expand_macro replaces it by the number of the expansion.
      if (i + 1 < t.size() && t[i + 1] == '@') continue;
      size_t j = i + 1;
      while (j < t.size() && name_char(t[j])) ++j;
      std::string p = t.substr(i + 1, j - i - 1);
      if (std::find(m.def.params.begin(), m.def.params.end(), p) == m.def.params.end()) {
        Loc bl_loc;
        bl_loc.file = m.def.file;
        bl_loc.line = bl.first;
        // The message names the body line, but sorts at the place of the .endm, where the check is
        // made.
        bl_loc.order = m.order;
        error(m, bl_loc, "macro '" + m.def_name + "': '\\" + p + "' is not one of its parameters");
        ok = false;
      }
    }
  }
  m.def.broken = !ok;
  // A broken macro is stored as well: its calls are then recognised and silently skipped, instead
  // of each being reported as an unknown instruction.
  m.macros[m.def_name] = m.def;
}

// Builds each body line with the arguments put in and sends it back through process_line, so a
// body may hold labels, directives, words and further macro calls. The reference mac stays valid
// even if an included file defines macros meanwhile: std::map does not move its elements, and a
// second definition of a name is refused.
void expand_macro(Masm &m, const Loc &l, const std::string &name, const std::string &args) {
  const Macro &mac = m.macros.at(name);
  if (mac.broken) return;
  std::vector<std::string> a = split_args(args);
  if (a.size() != mac.params.size()) {
    error(m, l, "macro '" + name + "' takes " + std::to_string(mac.params.size()) +
                    " argument(s), " + std::to_string(a.size()) + " given");
    return;
  }
  if (m.macro_depth >= MAX_MACRO_DEPTH) {
    error(m, l, "macro '" + name + "' nested too deeply (a macro that calls itself?)");
    return;
  }
  if (m.expansion_full) return; // said once, at the call that started it
  // Only the outermost call is remembered, because the expansion limit is reported against the
  // line the user wrote.
  if (m.macro_depth == 0) {
    m.top_call = l;
    m.top_macro = name;
  }
  // Taken once per call, so each \@ in this body gives the same number while a nested call gets
  // its own. With "L\@:" in its body, the first expansion defines L1 and the next L2, and their
  // labels do not collide.
  const std::string unique = std::to_string(++m.expansions);
  ++m.macro_depth;
  for (const auto &bl : mac.body) {
    const std::string &t = bl.second;
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '"' || t[i] == '\'') {
        const size_t j = skip_quoted(t, i);
        out += t.substr(i, j - i);
        i = j - 1;
        continue;
      }
      if (t[i] != '\\') {
        out += t[i];
        continue;
      }
      if (i + 1 < t.size() && t[i + 1] == '@') {
        out += unique;
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < t.size() && name_char(t[j])) ++j;
      std::string p = t.substr(i + 1, j - i - 1);
      auto pi = std::find(mac.params.begin(), mac.params.end(), p);
      // Plain text replacement without added parentheses: with the argument A+1, "\x*2" becomes
      // "A+1*2". The index is in range because the argument count was checked above and the name
      // at .endm.
      out += a[static_cast<size_t>(pi - mac.params.begin())];
      i = j - 1;
      // Stops a line that uses a long argument many times from growing without bound; its size
      // alone then exceeds the limit tested after the loop.
      if (out.size() > MAX_EXPANDED_BYTES) break; // reported below
    }
    m.expanded_bytes += out.size();
    if (++m.expanded_lines > MAX_EXPANDED_LINES || m.expanded_bytes > MAX_EXPANDED_BYTES) {
      m.expansion_full = true;
      error(m, m.top_call, "macro '" + m.top_macro + "' expands to more than " + std::to_string(MAX_EXPANDED_LINES) +
                      " lines or " + std::to_string(MAX_EXPANDED_BYTES) + " bytes in all");
      break;
    }
    Loc el = l;
    // The file and line stay those of the outermost call, while the note is replaced at each
    // level, so an error names the innermost macro and its body line.
    el.note = " (in macro '" + name + "' at " + mac.file + ":" + std::to_string(bl.first) + ")";
    process_line(m, out, el);
    // A nested call may have hit the limit, so the outer bodies end too. Leaving by break keeps
    // macro_depth balanced.
    if (m.expansion_full) break;
  }
  --m.macro_depth;
}

// The mnemonic of a .jt: a word, or a string in double quotes.
bool parse_mnemonic(Masm &m, const Loc &l, const std::string &arg, std::string &out) {
  std::string a = trim(arg);
  // In the quoted form a backslash takes the next character literally. The loop stops at the
  // closing quote, which must be the last character; without one, i ends at a.size() and fails the
  // same test.
  if (!a.empty() && a[0] == '"') {
    out.clear();
    size_t i = 1;
    for (; i < a.size() && a[i] != '"'; ++i) {
      if (a[i] == '\\' && i + 1 < a.size()) ++i;
      out += a[i];
    }
    if (i != a.size() - 1) {
      error(m, l, ".jt: mnemonic " + a + ": the closing '\"' is missing or not last");
      return false;
    }
  } else {
    out = a;
  }
  if (out.empty() || out.size() > 19 ||
      std::any_of(out.begin(), out.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); })) {
    error(m, l, ".jt: mnemonic '" + out + "' must be 1 to 19 characters without blanks");
    return false;
  }
  if (out == MNEMONIC_NONE) {
    error(m, l, ".jt: mnemonic '-' stands for no mnemonic in mnemo.txt");
    return false;
  }
  return true;
}

// Pass one evaluates the bytes and claims their entries; the target is kept as text for finish_jt,
// as it usually names a label that may come later.
void directive_jt(Masm &m, const Loc &l, const std::string &arg) {
  std::vector<std::string> a = split_args(arg);
  if (a.size() < 2 || a.size() > 3) {
    error(m, l, ".jt: expected BYTE, TARGET [, MNEMONIC] or LO..HI, TARGET");
    return;
  }
  Stmt s;
  s.loc = l;
  s.jt = true;
  s.fields = a[1];
  long long lo = 0, hi = 0;
  size_t dots = a[0].find("..");
  if (dots != std::string::npos) {
    s.range = true;
    if (!eval_in(m, l, ".jt byte", a[0].substr(0, dots), 0, 255, lo) ||
        !eval_in(m, l, ".jt byte", a[0].substr(dots + 2), 0, 255, hi))
      return;
    if (hi < lo) {
      error(m, l, ".jt: range " + a[0] + " runs backwards");
      return;
    }
    if (a.size() == 3) {
      error(m, l, ".jt: a range of bytes takes no mnemonic");
      return;
    }
  } else {
    if (!eval_in(m, l, ".jt byte", a[0], 0, 255, lo)) return;
    hi = lo;
    if (a.size() == 3 && !parse_mnemonic(m, l, a[2], s.mnemonic)) return;
  }
  s.lo = static_cast<int>(lo);
  s.hi = static_cast<int>(hi);
  // One byte set twice, or by two ranges, is an error; a single entry may
  // take a byte out of a range (a range is a default for the bytes it spans).
  for (int b = s.lo; b <= s.hi; ++b) {
    // Singles and ranges have separate owners, so "0..255" and a single 5 can stand together,
    // while two singles for 5 or two ranges covering it cannot.
    std::string &owner = s.range ? m.jt_range[b] : m.jt_single[b];
    if (!owner.empty()) {
      error(m, l, ".jt: jump-table entry " + hex(b, 2) + " set twice (first at " + owner + ")");
      return;
    }
  }
  // Claimed only after the whole span has been found free, so a refused .jt leaves no entry
  // marked.
  for (int b = s.lo; b <= s.hi; ++b) (s.range ? m.jt_range[b] : m.jt_single[b]) = where(l);
  // process_line has just appended this line, so it is the last one. An index is kept because the
  // vector may move its elements as it grows.
  s.list_line = m.r->listing.size() - 1;
  m.r->listing[s.list_line].jt_lo = s.lo;
  m.r->listing[s.list_line].jt_hi = s.hi;
  m.stmts.push_back(s);
}

void directive(Masm &m, const Loc &l, const std::string &dir, const std::string &arg) {
  const std::string d = lower(dir);
  if (d == ".org") {
    long long v;
    // The address may go forward or back. Going back over words already placed is no error in
    // itself; place_word reports each word that lands on a taken address.
    if (eval_in(m, l, ".org address", arg, 0, MICRO_CODE_SIZE - 1, v)) m.pc = static_cast<int>(v);
  } else if (d == ".equ") {
    std::vector<std::string> a = split_args(arg);
    if (a.size() != 2) {
      error(m, l, ".equ: expected NAME, EXPR");
      return;
    }
    long long v;
    std::string err;
    // Evaluated at once, so a constant can only use names defined above it. No range is set here:
    // a value is checked where it is used.
    if (!eval(m, a[1], v, err)) {
      error(m, l, ".equ " + a[0] + ": " + err);
      return;
    }
    define(m, l, a[0], v, false);
  } else if (d == ".include") {
    directive_include(m, l, arg);
  } else if (d == ".macro") {
    directive_macro(m, l, arg);
  } else if (d == ".endm") {
    error(m, l, ".endm without .macro");
  } else if (d == ".jt") {
    directive_jt(m, l, arg);
  } else {
    error(m, l, "unknown directive '" + dir + "'");
  }
}

void place_word(Masm &m, const Loc &l, bool alu, const std::string &fields) {
  if (m.pc >= MICRO_CODE_SIZE) {
    error(m, l, "address " + hex(m.pc, 3) + " is beyond the microcode store (0-4095)");
    // Counting goes on so that each further word is reported with the address it would have had.
    ++m.pc;
    return;
  }
  Stmt s;
  s.loc = l;
  s.alu = alu;
  s.fields = fields;
  s.adr = m.pc++;
  if (!m.word_at[s.adr].empty()) {
    // Its fields are still checked, so that one run shows every error.
    error(m, l, "two words at address " + hex(s.adr, 3) + " (the first at " + m.word_at[s.adr] + ")");
    // The word that came first keeps the address. This one goes through encode_word for its errors
    // only, and its listing line shows no address.
    s.stored = false;
  } else {
    m.word_at[s.adr] = where(l);
    m.r->placed[s.adr] = true;
    m.r->listing.back().adr = s.adr;
  }
  m.stmts.push_back(s);
}

// Every source line and every expanded macro line comes through here. It is numbered and listed
// first, then taken as part of a macro body or split into labels and one directive, word or macro
// call.
void process_line(Masm &m, const std::string &raw, const Loc &loc_in) {
  Loc l = loc_in;
  l.order = ++m.order;
  MasmListLine ll;
  ll.where = where(l);
  ll.text = raw;
  ll.depth = m.macro_depth;
  // Appended before anything is parsed: directive_jt and place_word rely on the last listing line
  // being their own. Lines with errors and lines of macro definitions appear in the listing too.
  m.r->listing.push_back(ll);

  std::string s = strip_comment(raw);
  std::string first;
  {
    std::istringstream is(s);
    is >> first;
  }
  if (m.defining) {
    const std::string f = lower(first);
    if (f == ".endm")
      finish_macro(m);
    else if (f == ".macro")
      error(m, l, ".macro inside the definition of a macro (.endm missing?)");
    else
      m.def.body.emplace_back(l.line, raw);
    // Body lines are stored raw and not acted on: nothing in them defines a label or takes an
    // address until the macro is called. Their comments are removed when the expanded line comes
    // back through here.
    return;
  }

  // Labels: NAME ':' at the start, any number of them.
  size_t i = 0;
  for (;;) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && name_char(s[j])) ++j;
    size_t k = j;
    while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
    // Without a ':' the name is not a label, and i still points at its start for the parsing of
    // the instruction below.
    if (j == i || k >= s.size() || s[k] != ':') break;
    // A label takes the address before the rest of its line acts: in "x: .org 5" x keeps the old
    // address. "a: b: jmp" gives both names the address of the one word.
    define(m, l, s.substr(i, j - i), m.pc, true);
    i = k + 1;
  }
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i >= s.size()) return;
  size_t j = i;
  while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
  const std::string head = s.substr(i, j - i);
  const std::string rest = s.substr(j);
  if (head[0] == '.')
    directive(m, l, head, rest);
  else if (keyword(head))
    place_word(m, l, lower(head) == "alu", rest);
  else if (m.macros.count(head))
    expand_macro(m, l, head, rest);
  else
    error(m, l, "unknown instruction or macro '" + head + "' (a word starts with jmp or alu)");
}

// ---- Pass two: fields and words ---------------------------------------------

std::string value_text(MicroFieldId f, unsigned v) {
  // A value without a name is shown as its number.
  const char *n = micro_value_name(f, v);
  return n ? n : std::to_string(v);
}

std::string names_of(MicroFieldId f) {
  std::string out;
  const MicroField &d = micro_fields[f];
  for (int i = 0; i < d.nvalues; ++i)
    if (d.values[i]) out += (out.empty() ? "" : " ") + std::string(d.values[i]);
  return out;
}

// A field's value: a value name of the field, or an expression.
bool field_value(Masm &m, const Loc &l, MicroFieldId f, const std::string &text, unsigned &out) {
  const MicroField &d = micro_fields[f];
  const std::string what = std::string("field '") + d.name + "'";
  if (d.nvalues) {
    // Value names are tried before symbols, so a label spelled like one of the field's values does
    // not hide it.
    int code = micro_value_code(f, text.c_str());
    if (code >= 0) {
      out = static_cast<unsigned>(code);
      return true;
    }
    // A lone name that is neither a value nor a symbol is most likely a misspelt value, so the
    // message lists the possible ones rather than calling it an undefined label.
    if (is_name(text) && !m.syms.count(text)) {
      error(m, l, what + ": unknown value '" + text + "' (" + names_of(f) + ", or a number)");
      return false;
    }
  }
  long long v;
  if (!eval_in(m, l, what, text, 0, micro_max(f), v)) return false;
  out = static_cast<unsigned>(v);
  return true;
}

// cond: always, never, [!]NAME[|NAME...], [!]EXPR or a number 0-511.
bool cond_value(Masm &m, const Loc &l, const std::string &text, unsigned &out) {
  const std::string t = lower(trim(text));
  if (t == "always") return out = COND_ALWAYS, true;
  if (t == "never") return out = COND_NEVER, true;
  const bool inv = !t.empty() && t[0] == '!';
  const std::string body = trim(inv ? text.substr(text.find('!') + 1) : text);
  unsigned mask = 0;
  bool names = !body.empty();
  std::string part;
  std::istringstream ps(body);
  // Each part between '|' must be a condition name. One that is not turns the whole body into an
  // expression, where '|' is a bitwise or: "1|2" gives 3. "!zero|carry" sets both conditions' bits
  // and COND_NOT, so the '!' applies to the whole and not to the first name.
  while (names && std::getline(ps, part, '|')) {
    part = trim(part);
    int bit = -1;
    for (int b = 0; b < 8; ++b)
      if (lower(part) == micro_cond_names[b]) bit = b;
    if (bit < 0)
      names = false;
    else
      mask |= 1u << bit;
  }
  if (names) {
    out = mask | (inv ? static_cast<unsigned>(COND_NOT) : 0u);
    return true;
  }
  if (is_name(body) && !m.syms.count(body)) {
    error(m, l, "field 'cond': unknown condition '" + body +
                    "' (always, never, or [!] with req carry zero ovf sign less bit7 empty joined by |)");
    return false;
  }
  long long v;
  // A plain number may use all nine bits of the field; behind '!' only the lower eight, since the
  // '!' supplies COND_NOT itself.
  if (!eval_in(m, l, "field 'cond'", body, 0, inv ? 255 : 511, v)) return false;
  out = static_cast<unsigned>(v) | (inv ? static_cast<unsigned>(COND_NOT) : 0u);
  return true;
}

// next is accepted in an alu word although its bits are shared with the ALU fields; encode_word
// checks that they agree. A jmp word also takes the fields the table marks as spare there.
bool allowed(MicroFieldId f, bool alu) {
  const MicroField &d = micro_fields[f];
  if (alu) return (d.formats & MF_IN_ALU) || f == MF_NEXT;
  return (d.formats & MF_IN_JMP) || d.spare_in_jmp;
}

// Works in three steps: read each field into given and val, check the fields against each other,
// then build the word. The first step goes on after an error so that one run shows as many as
// possible; the other two need every value to be good.
void encode_word(Masm &m, const Stmt &s) {
  const Loc &l = s.loc;
  const bool alu = s.alu;
  const char *fmt = alu ? "alu" : "jmp";
  bool given[MF_COUNT] = {};
  unsigned val[MF_COUNT] = {};
  std::string text[MF_COUNT];
  int stack_op = 0; // 1 push, 2 pop
  bool ok = true;

  for (const std::string &tok : split_fields(s.fields)) {
    // Split at the first '='; whatever follows belongs to the value.
    const size_t eq = tok.find('=');
    const std::string name = eq == std::string::npos ? tok : tok.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : tok.substr(eq + 1);
    const std::string lname = lower(name);
    if (lname == "push" || lname == "pop") {
      if (eq != std::string::npos) {
        error(m, l, "field '" + lname + "' takes no value");
        ok = false;
      } else if (stack_op) {
        error(m, l, "field '" + lname + "' given twice (push and pop are one bit)");
        ok = false;
      }
      stack_op = lname == "push" ? 1 : 2;
      continue;
    }
    const MicroFieldId f = micro_field_by_name(name.c_str());
    if (f == MF_COUNT) {
      error(m, l, "unknown field '" + name + "'");
      ok = false;
      continue;
    }
    const MicroField &d = micro_fields[f];
    const std::string fname = std::string("field '") + d.name + "'";
    if (!allowed(f, alu)) {
      error(m, l, fname + " is not part of the " + fmt + " format");
      ok = false;
      continue;
    }
    if (given[f]) {
      error(m, l, fname + " given twice");
      ok = false;
      continue;
    }
    given[f] = true;
    text[f] = value;
    if (eq == std::string::npos) {
      // Only a one-bit field may stand without a value, and then means 1.
      if (micro_max(f) != 1) {
        error(m, l, fname + " needs a value (" + d.name + "=...)");
        ok = false;
        continue;
      }
      val[f] = 1;
      continue;
    }
    // The value is evaluated before it is combined with ok, so that its errors are reported even
    // when an earlier field has failed.
    bool vok = f == MF_COND ? cond_value(m, l, value, val[f]) : field_value(m, l, f, value, val[f]);
    ok = ok && vok;
  }
  if (!ok) return;

  const bool bus = given[MF_FROM] || given[MF_TO];
  if (bus && given[MF_CONST]) {
    error(m, l, "field 'const' and the bus (from, to) exclude each other");
    return;
  }
  // The one stack bit says only that an operation takes place; its direction follows from the bus
  // destination, 0 for a push and anything else for a pop. push and pop in the source are thus
  // checked claims, and an explicit to=0 counts as no destination.
  const unsigned dest = bus ? val[MF_TO] : 0;
  if (stack_op == 1 && dest != 0) {
    error(m, l, "field 'push': the word drives bus destination '" + value_text(MF_TO, dest) +
                    "', so its stack operation is a pop");
    return;
  }
  if (stack_op == 2 && dest == 0) {
    error(m, l, "field 'pop': the word drives no bus destination, so its stack operation is a push");
    return;
  }
  // With next given, the target's bits fill fn, src and dst, so they may be left out.
  if (alu && !given[MF_NEXT]) {
    std::string missing;
    for (MicroFieldId f : {MF_FN, MF_SRC, MF_DST})
      if (!given[f]) missing += (missing.empty() ? "" : ", ") + std::string(micro_fields[f].name);
    if (!missing.empty()) {
      error(m, l, "field(s) " + missing + " missing: an alu word gives fn, src and dst (or next)");
      return;
    }
  }

  uint64_t w = 0;
  for (int i = 0; i < MF_COUNT; ++i) {
    const MicroFieldId f = static_cast<MicroFieldId>(i);
    if (!allowed(f, alu) && !micro_fields[f].implied) continue;
    // Skipped here because a default for next would overwrite the ALU fields that share its bits;
    // a given target is written at the end.
    if (alu && f == MF_NEXT) continue;
    const MicroField &d = micro_fields[f];
    // A field not given takes the default of its format. The format, bus and stack bits are set
    // after the loop and so replace whatever it put there.
    w = micro_set(w, f, given[f] ? val[f] : (alu ? d.dflt_alu : d.dflt_jmp));
  }
  w = micro_set(w, MF_FMT, alu ? 1 : 0);
  // This bit and the stack bit are inverted: 0 turns the bus or the stack operation on. When only
  // one of from and to is given, the other is 0 from val's initial value.
  w = micro_set(w, MF_BUSOFF, bus ? 0 : 1);
  if (bus) {
    w = micro_set(w, MF_TO, val[MF_TO]);
    w = micro_set(w, MF_FROM, val[MF_FROM]);
  }
  w = micro_set(w, MF_STACK, stack_op ? 0 : 1);

  if (alu && given[MF_NEXT]) {
    // The target's bits are the ALU fields' top twelve bits: they must agree.
    const uint64_t t = micro_set(0, MF_NEXT, val[MF_NEXT]);
    for (MicroFieldId f : {MF_DST, MF_FN, MF_SRC, MF_CARRY}) {
      if (given[f] && val[f] != micro_get(t, f)) {
        error(m, l, std::string("field '") + micro_fields[f].name + "': " + value_text(f, val[f]) +
                        " disagrees with next=" + text[MF_NEXT] + " (" + hex(val[MF_NEXT], 3) +
                        "), whose bits give " + micro_fields[f].name + "=" +
                        value_text(f, micro_get(t, f)));
        ok = false;
      }
    }
    // a is only partly covered: its top bit is the lowest bit of next. With a=9, 9 >> 3 is 1, so
    // next=0x123 agrees and next=0x122 does not.
    if (given[MF_A] && (val[MF_A] >> 3) != (val[MF_NEXT] & 1)) {
      error(m, l, "field 'a': " + std::to_string(val[MF_A]) + " disagrees with next=" +
                      text[MF_NEXT] + " (" + hex(val[MF_NEXT], 3) +
                      "), whose lowest bit is the top bit of a");
      ok = false;
    }
    if (!ok) return;
    // Written last, so the target replaces the defaults of the ALU fields that were not given.
    w = micro_set(w, MF_NEXT, val[MF_NEXT]);
  }
  if (s.stored) m.r->set.word[s.adr] = w;
}

void finish_jt(Masm &m, const Stmt &s) {
  long long target;
  if (!eval_in(m, s.loc, ".jt target", s.fields, 0, MICRO_CODE_SIZE - 1, target)) return;
  m.r->listing[s.list_line].jt_target = static_cast<int>(target);
  for (int b = s.lo; b <= s.hi; ++b) {
    // A single entry wins over a range wherever the two stand in the source, since pass one has
    // recorded all owners before this runs.
    if (s.range && !m.jt_single[b].empty()) continue; // set on its own
    m.r->set.jt[b] = static_cast<uint16_t>(target);
    if (!s.range) m.r->set.mnemonic[b] = s.mnemonic;
  }
}

} // namespace

bool masm_assemble(const std::string &path, MasmResult &result) {
  // Clears what an earlier run left, so a caller can use the same result again.
  result = MasmResult{};
  Masm m;
  m.r = &result;
  Loc top;
  top.file = path;
  top.line = 0;
  read_file_lines(m, path, top);
  if (m.defining) {
    Loc l;
    l.file = m.def.file;
    l.line = m.def.line;
    // The end of input shows that .endm is missing; one past the last line's order places the
    // error behind those of pass one.
    l.order = m.order + 1;
    error(m, l, ".macro " + m.def_name + " without .endm");
  }
  // Pass two runs even after errors in pass one, so both kinds appear together. The result may
  // therefore be partly filled when false is returned.
  for (const Stmt &s : m.stmts) {
    if (s.jt)
      finish_jt(m, s);
    else
      encode_word(m, s);
  }
  for (const auto &kv : m.syms)
    if (kv.second.label) result.labels[kv.first] = static_cast<int>(kv.second.value);
  std::stable_sort(m.errors.begin(), m.errors.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &e : m.errors) {
    // The hundred earliest errors are followed by one closing message, so the caller sees at most
    // 101 entries.
    if (result.errors.size() == MAX_ERRORS) {
      result.errors.push_back("too many errors; the rest are not shown");
      break;
    }
    result.errors.push_back(e.second);
  }
  return result.errors.empty();
}

std::string masm_listing(const MasmResult &r) {
  // At least the width of the heading "LINE"; the longest FILE:LINE widens the column so that the
  // source texts line up.
  size_t w = 4;
  for (const MasmListLine &l : r.listing) w = std::max(w, l.where.size());
  std::string out;
  char buf[64];
  std::snprintf(buf, sizeof buf, "ADR  WORD        %-*s  SOURCE\n", static_cast<int>(w), "LINE");
  out += buf;
  for (const MasmListLine &l : r.listing) {
    if (l.adr >= 0) {
      // 3 + 2 + 10 + 2 makes 17 columns. Both jump-table forms and the blank filler are also 17
      // wide; a change to one needs the same change to the others.
      std::snprintf(buf, sizeof buf, "%03X  %010llX  ", static_cast<unsigned>(l.adr),
                    static_cast<unsigned long long>(r.set.word[l.adr]));
      out += buf;
    } else if (l.jt_lo >= 0) {
      if (l.jt_lo == l.jt_hi)
        std::snprintf(buf, sizeof buf, "     jt%02X=%03X    ", static_cast<unsigned>(l.jt_lo),
                      static_cast<unsigned>(l.jt_target));
      else
        std::snprintf(buf, sizeof buf, "     jt%02X-%02X=%03X ", static_cast<unsigned>(l.jt_lo),
                      static_cast<unsigned>(l.jt_hi), static_cast<unsigned>(l.jt_target));
      out += buf;
    } else {
      out += std::string(17, ' ');
    }
    out += l.where;
    out += std::string(w - l.where.size() + 2, ' ');
    // One "+ " for each macro level the line was expanded from; lines read straight from a file
    // have none.
    for (int d = 0; d < l.depth; ++d) out += "+ ";
    out += l.text;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
  return out;
}
