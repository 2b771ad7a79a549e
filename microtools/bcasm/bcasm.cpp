// bcasm.cpp: the byte-code assembler. Pass 1 reads the lines (with their
// includes), sizes every statement and defines the symbols; pass 2 evaluates
// the operands and writes the bytes; then every procedure is walked path by
// path to bound the expression stack and the procedure stack, and the header
// is filled in with the checksum the firmware verifies.
#include "bcasm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include "bytecode.h"
#include "pcf_font.h"
#include "host/open.h"

namespace {

// Turns assembly source into a boot image, a symbol table and a listing, all handed back in a
// BcResult. The data runs one way: read_lines flattens the includes into SrcLine records,
// statement makes them Stmt records with an address and a size, encode and encode_data give those
// their bytes, and finish copies the bytes into the image. Addresses are settled before a byte is
// written, so the second pass must fill exactly the size the first one reserved. Messages gather
// in the result, and a stage that leaves errors ends the run, so later stages build on input
// already checked.
constexpr int MAX_ERRORS = 50;
// The top source is at depth 0, so files can nest 16 deep below it. This is also what stops a file
// that includes itself.
constexpr int MAX_INCLUDE_DEPTH = 16;
// Parentheses and unary operators nested deeper than this are no real program.
constexpr int MAX_EXPR_DEPTH = 200;
// A diamond of includes reads a file many times; what all of them hold is
// bounded, in bytes and in lines.
constexpr size_t SOURCE_TOTAL_LIMIT = SOURCE_FILE_LIMIT;
constexpr size_t MAX_SOURCE_LINES = 1000000;
// These four bytes follow the header. pc_ starts behind them and finish fills them in, once the
// address of the entry procedure is known.
constexpr int STUB_BYTES = 4; // CALL entry, STOP

// One source line with the file and number it came from. After the includes are flattened this is
// the only trace of its origin, and error prints it as file:line.
struct SrcLine {
  std::string file;
  int line = 0;
  std::string text;
};

// The kind also fixes the unit of a symbol's value: SYM_CODE and SYM_PROC hold byte addresses,
// SYM_DATA and SYM_VAR hold word addresses, and SYM_CONST is a plain number.
enum SymKind { SYM_CONST, SYM_CODE, SYM_DATA, SYM_VAR, SYM_PROC };

struct Symbol {
  SymKind kind;
  int64_t value;
  // For a SYM_PROC this is its own index in procs_, which encode stores as the callee of a CALL
  // and check_stacks uses to find the entry procedure.
  int proc; // for labels: the procedure they belong to (-1: none)
};

struct Proc {
  std::string name;
  int addr = 0;      // byte address of its first instruction
  int end = 0;       // byte address after its last
  int nargs = 0;
  int results = 0;
  // The position in this list is the local's number in the code. The list is closed at the first
  // instruction, because the size of ENTER's effect and the choice of short or long forms depend
  // on it.
  std::vector<std::string> locals; // arguments first
  bool has_enter = false;
  // The range is unbroken and holds instructions only, since data directives and a second .proc
  // are refused inside a procedure. walk and callees_first rely on that.
  int first_stmt = -1, last_stmt = -1; // its instructions in stmts
  SrcLine where;
  // Filled by the stack check.
  int need = -1;     // expression-stack values, counted from below its arguments
  // Two words for the return address and the frame pointer, the locals, and the largest value
  // among the procedures called; -1 until walk has run.
  int frames = -1;   // procedure-stack words of it and what it calls
  bool visiting = false;
};

enum StmtKind { ST_INSTR, ST_DATA };

// One piece of output, an instruction or a data item. Pass 1 fixes its address and size and keeps
// the operand as text; pass 2 evaluates that text, when later symbols are known too.
struct Stmt {
  StmtKind kind = ST_INSTR;
  SrcLine where;
  int addr = 0;
  int size = 0;
  int proc = -1;
  // The entry bc_lookup returned; null for data, so code that reads it must test kind first or
  // know that it is inside a procedure's range.
  const BcInstr *ins = nullptr;
  std::string operand;            // operand text; for data the directive
  std::vector<std::string> args;  // data: the directive's arguments
  bool auto_enter = false;
  // Pass 2 results.
  std::vector<uint8_t> bytes;
  // Stays -1 when the operand was refused. encode then still writes two address bytes, and walk
  // does not follow the jump.
  int target = -1; // jump or call target (byte address)
  int callee = -1; // CALL: the procedure
};

// Holds the state of one assembly. run drives it once; the symbol, procedure and statement tables
// only grow in pass 1, and in pass 2 the statements receive their bytes in place.
class Assembler {
 public:
  Assembler(const BcOptions &opt, BcResult *out) : opt_(opt), out_(out) {}
  bool run(const std::vector<SrcLine> &lines, const std::string &source);

 private:
  // A reference, not a copy: the caller's options must outlive the assembler, as load_font reads
  // the font path from them in pass 2.
  const BcOptions &opt_;
  BcResult *out_;
  std::map<std::string, Symbol> syms_;
  std::vector<Proc> procs_;
  std::vector<Stmt> stmts_;
  // Byte address of the next statement. Instructions may leave it odd, which is why align_data
  // runs before each data item.
  int pc_ = BC_HEADER_BYTES + STUB_BYTES;
  // Next free variable, counted in words, apart from pc_: a .var takes room in the machine's
  // memory and adds no byte to the program.
  unsigned var_next_ = BC_VAR_BASE;
  // The procedure being assembled, or -1 between procedures. find looks in its scope first, so
  // encode and encode_data must set it again before they evaluate an operand.
  int cur_proc_ = -1;
  std::string entry_;
  SrcLine entry_where_;
  int font_addr_ = 0;
  bool font_loaded_ = false;
  CellFont font_;
  // Points into the caller's lines in pass 1 and at a statement's own where in pass 2. The
  // one-argument error dereferences it, so it must be set before anything that can report that
  // way.
  const SrcLine *at_ = nullptr; // the line being worked on, for messages
  std::string source_;          // the file assembled, for what belongs to no line

  void error(const SrcLine &where, const std::string &msg);
  void error(const std::string &msg) { error(*at_, msg); }

  // Symbols.
  std::string scoped(const std::string &name, int proc) const {
    // Labels are stored as procedure.label, so two procedures may both have a label named loop.
    // Since expressions accept dots in names, main.loop reaches main's label from elsewhere.
    return proc < 0 ? name : procs_[static_cast<size_t>(proc)].name + "." + name;
  }
  const Symbol *find(const std::string &name) const;
  bool define(const std::string &name, Symbol s);

  // Expressions. Returns false with a message when the text is not an
  // expression; *known is false when it names a symbol not yet defined.
  bool eval(const std::string &text, int64_t *value, bool *known, std::string *why) const;
  // The strict form of eval for pass 2: an empty operand, an unknown symbol and a value outside
  // lo..hi are all reported here, and the caller only picks a replacement value.
  bool value_of(const std::string &text, int64_t lo, int64_t hi, int64_t *v);

  void statement(const SrcLine &l);
  void directive(const std::string &name, const std::string &args);
  void instruction(const std::string &mnemonic, const std::string &args);
  void emit_enter_if_due();
  void align_data();
  bool load_font();
  void encode(Stmt &s);
  void encode_data(Stmt &s);
  int local_index(const std::string &text, int proc);

  void check_stacks();
  std::vector<int> callees_first() const;
  void walk(Proc &p);
  void finish();
};

// ---- Lexical helpers -------------------------------------------------------------

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  // For a text of blanks alone a has reached the end and b cannot fall below it, so the result is
  // empty.
  return s.substr(a, b - a);
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Used to compare mnemonics and directives without regard to case. Symbols are stored as written,
// so Loop and loop are two names.
std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The line without its comment (a ';' outside quotes).
std::string strip_comment(const std::string &s) {
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      // The character after a backslash is passed over, so the escaped quote in '\'' does not end
      // the literal and a semicolon behind it is judged correctly.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      return s.substr(0, i);
    }
  }
  return s;
}

// Splits at commas outside quotes and parentheses.
std::vector<std::string> split_args(const std::string &s) {
  // Blank text gives an empty list, while a trailing comma gives an empty last argument: "a,"
  // yields two entries. Callers test for empty entries before they look at a first character.
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      cur += c;
      // An escaped character is copied together with its backslash, so an escaped quote does not
      // end the string. The escape itself is decoded later, by parse_string or the expression
      // parser.
      if (c == '\\' && i + 1 < s.size()) cur += s[++i];
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // Only a comma outside all parentheses separates, so grouped text such as (1,2) stays one
    // argument.
    if (c == ',' && depth == 0) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!trim(cur).empty() || !out.empty()) out.push_back(trim(cur));
  return out;
}

// Reads the escape at s[i] (after a backslash); advances i.
bool read_escape(const std::string &s, size_t *i, int *c) {
  if (*i >= s.size()) return false;
  char e = s[(*i)++];
  switch (e) {
  case 'n': *c = 10; return true;
  case 'r': *c = 13; return true;
  case 't': *c = 9; return true;
  case '0': *c = 0; return true;
  case '\\': *c = '\\'; return true;
  case '"': *c = '"'; return true;
  case '\'': *c = '\''; return true;
  case 'x': {
    int v = 0, n = 0;
    // At most two digits are taken, so \x41B is the byte 0x41 followed by the letter B.
    while (n < 2 && *i < s.size() && std::isxdigit(static_cast<unsigned char>(s[*i]))) {
      char h = s[(*i)++];
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
      ++n;
    }
    *c = v;
    return n > 0;
  }
  default: return false;
  }
}

// A "string" literal: its bytes.
bool parse_string(const std::string &text, std::vector<uint8_t> *bytes) {
  std::string s = trim(text);
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size();) {
    int c = static_cast<unsigned char>(s[i++]);
    if (c == '\\' && !read_escape(s, &i, &c)) return false;
    // In "abc\" the last quote belongs to the escape. With six characters in all, read_escape
    // leaves i at 6, past the closing position 5, and the literal is refused.
    if (i > s.size() - 1) return false; // the closing quote was escaped
    bytes->push_back(static_cast<uint8_t>(c));
  }
  return true;
}

// ---- Expressions -----------------------------------------------------------------
// C's operators and precedence over signed 64-bit values: unary - ~ !, then
// * / %, + -, << >>, &, ^, |. A result that does not fit is an error, never a
// wrapped value that a range check could take.

struct ExprParser {
  // The text and the lookup function are held by reference, so both must live as long as the
  // parser. eval keeps them in named variables for that reason; a temporary would dangle.
  const std::string &s;
  size_t i = 0;
  int depth = 0; // of parentheses and unary operators
  const std::function<bool(const std::string &, int64_t *)> &lookup;
  // Becomes false at the first unknown name and stays so. Parsing goes on with 0 in its place,
  // which lets pass 1 still find syntax errors in an operand with forward references.
  bool known = true;
  std::string why;

  ExprParser(const std::string &text, const std::function<bool(const std::string &, int64_t *)> &l)
      : s(text), lookup(l) {}

  void skip() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool fail(const std::string &w) {
    // Only the first message is kept, since that one names the cause; failures met while unwinding
    // cannot replace it.
    if (why.empty()) why = w;
    return false;
  }
  bool deeper() {
    // Bounds the recursion through operand and expr, so a source made of thousands of parentheses
    // gives a message instead of exhausting the assembler's own stack.
    if (++depth <= MAX_EXPR_DEPTH) return true;
    return fail("expression nested too deeply (more than " + std::to_string(MAX_EXPR_DEPTH) + " levels)");
  }
  // A result that does not fit in 64 bits. While a symbol is still unknown
  // the value is a stand-in and its overflow means nothing; it becomes 0.
  bool too_big(int64_t *v) {
    if (!known) {
      *v = 0;
      return true;
    }
    return fail("value does not fit in 64 bits");
  }
  // Unary operators are read in a loop, not by recursion, and count as
  // nesting all the same.
  bool primary(int64_t *v) {
    // Unary operators add to depth only while their operand is read. Restoring it afterwards keeps
    // a long flat sum such as -1 + -1 + -1 from counting as deep nesting.
    const int outer = depth;
    std::string ops;
    for (;;) {
      skip();
      if (i >= s.size() || (s[i] != '-' && s[i] != '~' && s[i] != '!')) break;
      ops += s[i++];
      if (!deeper()) return false;
    }
    if (!operand(v)) return false;
    depth = outer;
    // The operators were gathered from left to right but apply from the operand outwards: -~5
    // first makes -6, then 6.
    for (size_t k = ops.size(); k-- > 0;) { // the innermost first
      if (ops[k] == '~')
        *v = ~*v;
      else if (ops[k] == '!')
        *v = !*v;
      else if (__builtin_sub_overflow(int64_t{0}, *v, v) && !too_big(v))
        return false;
    }
    return true;
  }
  bool operand(int64_t *v) {
    skip();
    if (i >= s.size()) return fail("expression expected");
    char c = s[i];
    if (c == '(') {
      ++i;
      // The minimum precedence starts again at 0, so any operator may stand inside the
      // parentheses. expr stops at the closing one because peek_op does not know it.
      if (!deeper() || !expr(v, 0)) return false;
      --depth;
      skip();
      if (i >= s.size() || s[i] != ')') return fail("')' expected");
      ++i;
      return true;
    }
    if (c == '\'') {
      ++i;
      if (i >= s.size()) return fail("bad character literal");
      int ch = static_cast<unsigned char>(s[i++]);
      if (ch == '\\' && !read_escape(s, &i, &ch)) return fail("bad escape in character literal");
      if (i >= s.size() || s[i] != '\'') return fail("bad character literal");
      ++i;
      *v = ch;
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      int base = 10;
      if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2;
      else if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'b' || s[i + 1] == 'B')) base = 2, i += 2;
      int64_t n = 0;
      size_t start = i;
      // Hex digits are collected whatever the base, so 12A is reported as a bad digit and not as
      // the number 12 followed by stray text.
      while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
        char d = s[i];
        int dv = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10;
        if (dv >= base) return fail("bad digit in number");
        n = n * base + dv;
        // The limit of 4294967295 is tested after each digit, which keeps the next multiplication
        // far from the 64-bit range. Larger values can still be built with operators.
        if (n > 0xFFFFFFFFLL) return fail("number too large");
        ++i;
      }
      // The first test catches a bare 0x or 0b, the second a letter glued to the number, as in
      // 12g.
      if (i == start || (i < s.size() && ident_char(s[i]))) return fail("bad number");
      *v = n;
      return true;
    }
    if (ident_start(c)) {
      size_t start = i;
      while (i < s.size() && (ident_char(s[i]) || s[i] == '.')) ++i;
      std::string name = s.substr(start, i - start);
      // A name that is not found is no error here. The caller decides: .equ refuses it, PUSH takes
      // its longest form, and value_of names the symbol in its message.
      if (!lookup(name, v)) {
        known = false;
        *v = 0;
      }
      return true;
    }
    return fail(std::string("unexpected '") + c + "'");
  }
  static int prec(const std::string &op) {
    if (op == "*" || op == "/" || op == "%") return 6;
    if (op == "+" || op == "-") return 5;
    if (op == "<<" || op == ">>") return 4;
    if (op == "&") return 3;
    if (op == "^") return 2;
    if (op == "|") return 1;
    return -1;
  }
  std::string peek_op() {
    skip();
    if (i >= s.size()) return "";
    // The two-character operators are tried first; a single < or > is no operator and ends the
    // expression.
    if (s.compare(i, 2, "<<") == 0 || s.compare(i, 2, ">>") == 0) return s.substr(i, 2);
    std::string one(1, s[i]);
    return prec(one) > 0 ? one : "";
  }
  // Precedence climbing: reads an operand, then takes operators as long as they bind at least as
  // tightly as min_prec. In 2+3*4 the right side of + is read with minimum 6, takes the * as well
  // and gives 12, so the sum is 14.
  bool expr(int64_t *v, int min_prec) {
    if (!primary(v)) return false;
    for (;;) {
      std::string op = peek_op();
      int p = op.empty() ? -1 : prec(op);
      // At the end of the text or at an unknown character p is -1, below every minimum, so the
      // loop ends with success. Whoever called must check what follows.
      if (p < min_prec) return true;
      i += op.size();
      int64_t r;
      // Asking for p + 1 makes equal operators group to the left: in 10-3-2 the right side stops
      // before the second minus, which gives 7 and then 5.
      if (!expr(&r, p + 1)) return false;
      if (op == "*") {
        if (__builtin_mul_overflow(*v, r, v) && !too_big(v)) return false;
      } else if (op == "/" || op == "%") {
        if (r == 0) {
          // The divisor may be 0 only because a symbol in the expression is still unknown. That is
          // no error yet; the check counts when pass 2 evaluates the text again.
          if (known) return fail("division by zero");
          *v = 0;
        } else if (r == -1) { // the one quotient that may not fit
          // The lowest 64-bit value divided by -1 has no 64-bit result, and C++ leaves both / and
          // % undefined for it. The remainder is therefore set to 0 directly and the quotient
          // formed by a checked negation.
          if (op == "%")
            *v = 0;
          else if (__builtin_sub_overflow(int64_t{0}, *v, v) && !too_big(v))
            return false;
        } else {
          *v = op == "/" ? *v / r : *v % r;
        }
      } else if (op == "+") {
        if (__builtin_add_overflow(*v, r, v) && !too_big(v)) return false;
      } else if (op == "-") {
        if (__builtin_sub_overflow(*v, r, v) && !too_big(v)) return false;
      } else if (op == "<<" || op == ">>") {
        if (r < 0 || r > 62) {
          if (known) return fail("shift count " + std::to_string(r) + " out of range (0-62)");
          *v = 0;
        } else if (op == ">>") {
          *v >>= r;
        } else {
          // Shifted back, the value must come out as it went in.
          const int64_t t = static_cast<int64_t>(static_cast<uint64_t>(*v) << r);
          // For 3<<62 the shifted pattern has its top bit set and comes back as -1, not 3, so it
          // is refused; 1<<62 comes back as 1 and is kept. The shift runs unsigned to avoid signed
          // overflow.
          if ((t >> r) != *v) {
            if (!too_big(v)) return false;
          } else {
            *v = t;
          }
        }
      } else if (op == "&") *v &= r;
      else if (op == "^") *v ^= r;
      else *v |= r;
    }
  }
};

// ---- The assembler -----------------------------------------------------------------

void Assembler::error(const SrcLine &where, const std::string &msg) {
  // After fifty messages a single closing line is added, which takes the count past the limit, so
  // later calls fall through to the return and add nothing.
  if (static_cast<int>(out_->errors.size()) == MAX_ERRORS) out_->errors.push_back("too many errors");
  if (static_cast<int>(out_->errors.size()) >= MAX_ERRORS) return;
  out_->errors.push_back(where.file + ":" + std::to_string(where.line) + ": " + msg);
}

const Symbol *Assembler::find(const std::string &name) const {
  if (cur_proc_ >= 0) {
    // A label of the current procedure hides a global symbol of the same name. Outside procedures
    // only the full name is found.
    auto it = syms_.find(scoped(name, cur_proc_));
    if (it != syms_.end()) return &it->second;
  }
  auto it = syms_.find(name);
  return it == syms_.end() ? nullptr : &it->second;
}

bool Assembler::define(const std::string &name, Symbol s) {
  // statement takes the first word of a line as a mnemonic, so such names stay reserved in any
  // case. PUSH is tested apart because instruction handles it itself, before the table is asked.
  if (bc_lookup(upper(name).c_str()) || upper(name) == "PUSH") {
    error("'" + name + "' is an instruction name");
    return false;
  }
  if (!syms_.emplace(name, s).second) {
    error("'" + name + "' is defined twice");
    return false;
  }
  return true;
}

bool Assembler::eval(const std::string &text, int64_t *value, bool *known, std::string *why) const {
  std::function<bool(const std::string &, int64_t *)> lookup = [this](const std::string &n, int64_t *v) {
    const Symbol *s = find(n);
    if (!s) return false;
    *v = s->value;
    return true;
  };
  ExprParser p(text, lookup);
  bool ok = p.expr(value, 0);
  p.skip();
  // expr stops quietly at text it cannot use, so the leftover is refused here: "3 4" parses as 3
  // and then fails on the 4.
  if (ok && p.i != text.size()) ok = p.fail("unexpected '" + text.substr(p.i) + "'");
  *known = p.known;
  *why = p.why;
  return ok;
}

// Evaluates an operand in pass 2 and checks its range.
bool Assembler::value_of(const std::string &text, int64_t lo, int64_t hi, int64_t *v) {
  bool known;
  std::string why;
  if (trim(text).empty()) {
    error("operand expected");
    return false;
  }
  if (!eval(text, v, &known, &why)) {
    error(why);
    return false;
  }
  if (!known) {
    // Name the first unknown symbol.
    std::string t = text;
    // Repeats the search the parser made, as that keeps only the flag. A name counts only when no
    // identifier character stands before it, so the x1F of 0x1F is not taken for a symbol.
    for (size_t i = 0; i < t.size();) {
      if (ident_start(t[i]) && (i == 0 || !ident_char(t[i - 1]))) {
        size_t j = i;
        while (j < t.size() && (ident_char(t[j]) || t[j] == '.')) ++j;
        std::string n = t.substr(i, j - i);
        if (!find(n)) {
          error("undefined symbol '" + n + "'");
          return false;
        }
        i = j;
      } else {
        ++i;
      }
    }
    error("undefined symbol in '" + text + "'");
    return false;
  }
  if (*v < lo || *v > hi) {
    error("value " + std::to_string(*v) + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return false;
  }
  return true;
}

// Data symbols are word addresses, so an item must start on an even byte. The padding is a
// statement of its own that already has its byte, and pass 2 passes over it because its bytes are
// not empty.
void Assembler::align_data() {
  if (pc_ & 1) {
    Stmt s;
    s.kind = ST_DATA;
    s.where = *at_;
    s.addr = pc_;
    s.size = 1;
    s.bytes = {0};
    stmts_.push_back(s);
    pc_ += 1;
  }
}

bool Assembler::load_font() {
  // The font file is read in pass 2, when .font is encoded, so a missing file shows up only after
  // the source itself passed the first pass.
  if (font_loaded_) return true;
  if (opt_.font_path.empty()) {
    error(".font needs a font file (--font)");
    return false;
  }
  std::string why;
  if (!read_pcf_font(opt_.font_path, &font_, &why)) {
    error(why);
    return false;
  }
  font_loaded_ = true;
  return true;
}

// Gives the number of a local by name, or else the value of an expression. A local wins over a
// symbol of the same name. After an error it returns 0, and the reported error keeps the image
// from being made.
int Assembler::local_index(const std::string &text, int proc) {
  std::string t = trim(text);
  if (proc >= 0 && !t.empty() && ident_start(t[0])) {
    const auto &loc = procs_[static_cast<size_t>(proc)].locals;
    auto it = std::find(loc.begin(), loc.end(), t);
    if (it != loc.end()) return static_cast<int>(it - loc.begin());
  }
  int64_t v;
  bool known;
  std::string why;
  if (!eval(t, &v, &known, &why) || !known) {
    error("'" + t + "' is no local variable of this procedure");
    return 0;
  }
  if (v < 0 || v > 255) {
    error("local " + std::to_string(v) + " out of range 0..255");
    return 0;
  }
  return static_cast<int>(v);
}

// Runs before the first instruction or label of a procedure. It closes the list of locals and, if
// there are any, puts an ENTER in front. Placing it before the label matters: a jump back to a
// label on the first instruction must not enter the frame again.
void Assembler::emit_enter_if_due() {
  Proc &p = procs_[static_cast<size_t>(cur_proc_)];
  if (p.first_stmt >= 0) return;
  p.first_stmt = static_cast<int>(stmts_.size());
  // Without arguments and locals there is nothing to set up, so first_stmt is marked but no ENTER
  // is spent.
  if (p.locals.empty()) return;
  Stmt s;
  s.where = *at_;
  s.addr = pc_;
  s.ins = bc_lookup("ENTER");
  s.size = 3;
  s.proc = cur_proc_;
  s.auto_enter = true;
  p.has_enter = true;
  pc_ += 3;
  stmts_.push_back(s);
}

void Assembler::instruction(const std::string &mnemonic, const std::string &args) {
  std::string m = upper(mnemonic);
  if (cur_proc_ < 0) {
    error("instruction outside a procedure (.proc)");
    return;
  }
  const BcInstr *in = nullptr;
  if (m == "PUSH") {
    // The shortest of LI, LIB and LIW that holds the value; LIW while a
    // symbol in it is not yet defined.
    int64_t v;
    bool known;
    std::string why;
    // The form is chosen for good in pass 1, as all later addresses rest on its size. PUSH 15
    // becomes LI, PUSH 200 LIB, and PUSH 300 or PUSH -1 LIW.
    if (!eval(args, &v, &known, &why)) {
      error(why.empty() ? "operand expected" : why);
      return;
    }
    in = bc_lookup(known && v >= 0 && v <= 15 ? "LI" : known && v >= 0 && v <= 255 ? "LIB" : "LIW");
  } else {
    in = bc_lookup(m.c_str());
    if (!in) {
      error("unknown instruction '" + mnemonic + "'");
      return;
    }
    // Its two operands are the argument and local counts, which encode takes from the Proc, so a
    // handwritten one is refused.
    if (in->operand == BC_ENTER) {
      error("ENTER is made by .proc");
      return;
    }
    // The short forms hold the local's number in four bits of the opcode. Local 16 and up need the
    // byte form, and as this changes the size it must be decided in pass 1, with a number known by
    // then.
    if (in->operand == BC_LOCALN && local_index(args, cur_proc_) > 15)
      in = bc_lookup(m == "LLW" ? "LLWB" : "SLWB");
  }
  // Must come before the address is taken: an ENTER inserted here moves pc_ on by three bytes.
  emit_enter_if_due();
  if (in->operand == BC_NONE && !trim(args).empty()) error(std::string(in->name) + " takes no operand");
  Stmt s;
  s.where = *at_;
  s.addr = pc_;
  s.ins = in;
  s.operand = args;
  s.size = bc_size(*in);
  s.proc = cur_proc_;
  pc_ += s.size;
  stmts_.push_back(s);
}

void Assembler::directive(const std::string &name, const std::string &args) {
  std::string d = upper(name);
  std::vector<std::string> a = split_args(args);
  // Returns the argument if it is a plain identifier, otherwise reports and returns an empty
  // string. Dots are refused, which keeps user names apart from the procedure.label keys.
  auto need_name = [&](size_t i) -> std::string {
    if (a.size() <= i || a[i].empty() || !ident_start(a[i][0]) ||
        !std::all_of(a[i].begin(), a[i].end(), ident_char)) {
      error(name + ": name expected");
      return "";
    }
    return a[i];
  };
  if (d == ".EQU") {
    std::string n = need_name(0);
    if (n.empty()) return;
    if (a.size() != 2) {
      error(".equ NAME, VALUE");
      return;
    }
    int64_t v;
    bool known;
    std::string why;
    // The value must be known at once, since instruction may need it in the same pass to choose an
    // instruction's size.
    if (!eval(a[1], &v, &known, &why)) error(why);
    else if (!known) error(".equ uses a symbol defined only later");
    else define(n, {SYM_CONST, v, -1});
  } else if (d == ".VAR") {
    std::string n = need_name(0);
    if (n.empty()) return;
    int64_t words = 1;
    if (a.size() > 2) error(".var NAME [, WORDS]");
    if (a.size() == 2) {
      bool known;
      std::string why;
      if (!eval(a[1], &words, &known, &why) || !known || words < 1) {
        error(".var: a positive word count expected");
        return;
      }
    }
    if (words > static_cast<int64_t>(BC_VAR_END) - static_cast<int64_t>(var_next_)) { // no sum to overflow
      error("no room for variable '" + n + "'");
      return;
    }
    define(n, {SYM_VAR, var_next_, -1});
    var_next_ += static_cast<unsigned>(words);
  } else if (d == ".ENTRY") {
    std::string n = need_name(0);
    if (!n.empty()) {
      if (!entry_.empty()) error(".entry given twice");
      // Only the name is kept. check_stacks resolves it after all procedures are defined, so
      // .entry may stand before or after its .proc.
      entry_ = n;
      entry_where_ = *at_;
    }
  } else if (d == ".PROC") {
    if (cur_proc_ >= 0) {
      error(".proc inside procedure " + procs_[static_cast<size_t>(cur_proc_)].name + " (.endp missing)");
      return;
    }
    // Words are split at blanks, so the arrow must stand alone. ".proc add a b -> 1" gives the
    // name add, the locals a and b and one result.
    std::istringstream in(args);
    std::string word;
    Proc p;
    p.where = *at_;
    bool arrow = false;
    while (in >> word) {
      if (word == "->") {
        arrow = true;
        continue;
      }
      if (arrow) {
        int64_t v;
        bool known;
        std::string why;
        if (!eval(word, &v, &known, &why) || !known || v < 0 || v > BC_EXPR_STACK)
          error(".proc: result count expected after '->'");
        else p.results = static_cast<int>(v);
        arrow = false;
        continue;
      }
      if (!ident_start(word[0]) || !std::all_of(word.begin(), word.end(), ident_char)) {
        error(".proc NAME [ARG ...] [-> RESULTS]");
        return;
      }
      if (p.name.empty()) p.name = word;
      else if (std::find(p.locals.begin(), p.locals.end(), word) != p.locals.end()) error("argument '" + word + "' given twice");
      else p.locals.push_back(word);
    }
    if (p.name.empty()) {
      error(".proc NAME [ARG ...] [-> RESULTS]");
      return;
    }
    // Taken before any .local extends the list, so the first nargs locals are the arguments.
    p.nargs = static_cast<int>(p.locals.size());
    p.addr = pc_;
    procs_.push_back(p);
    cur_proc_ = static_cast<int>(procs_.size()) - 1;
    define(p.name, {SYM_PROC, pc_, cur_proc_});
  } else if (d == ".LOCAL") {
    if (cur_proc_ < 0) {
      error(".local outside a procedure");
      return;
    }
    Proc &p = procs_[static_cast<size_t>(cur_proc_)];
    // By then ENTER has its place, and instructions may already have been sized by the numbers of
    // the locals.
    if (p.first_stmt >= 0) {
      error(".local after the first instruction of " + p.name);
      return;
    }
    std::istringstream in(args);
    std::string word;
    while (in >> word) {
      if (word.back() == ',') word.pop_back();
      if (word.empty()) continue;
      if (!ident_start(word[0]) || !std::all_of(word.begin(), word.end(), ident_char)) error(".local NAME ...");
      else if (std::find(p.locals.begin(), p.locals.end(), word) != p.locals.end()) error("local '" + word + "' given twice");
      else p.locals.push_back(word);
    }
  } else if (d == ".ENDP") {
    if (cur_proc_ < 0) {
      error(".endp without .proc");
      return;
    }
    Proc &p = procs_[static_cast<size_t>(cur_proc_)];
    if (p.first_stmt < 0) error("procedure " + p.name + " has no instructions");
    p.last_stmt = static_cast<int>(stmts_.size()) - 1;
    p.end = pc_;
    cur_proc_ = -1;
  } else if (d == ".STRING" || d == ".WORDS" || d == ".BYTES" || d == ".FONT") {
    if (cur_proc_ >= 0) {
      error(name + " inside a procedure");
      return;
    }
    std::string n = need_name(0);
    if (n.empty()) return;
    align_data();
    // pc_ is even after align_data, so the halving loses nothing: data at byte 100 gets the word
    // address 50.
    define(n, {SYM_DATA, pc_ / 2, -1});
    Stmt st;
    st.kind = ST_DATA;
    st.where = *at_;
    st.addr = pc_;
    st.operand = d;
    st.args = a;
    // The bytes counted here must match what encode_data writes. That function resizes its output
    // to the reserved size, so a difference would cut or pad the item without a message.
    int bytes = 0;
    if (d == ".STRING") {
      // A length word, then the characters two to a word, the first high.
      std::vector<uint8_t> text;
      if (a.size() != 2 || !parse_string(a[1], &text)) {
        error(".string NAME, \"TEXT\"");
        return;
      }
      bytes = 2 + static_cast<int>(text.size());
    } else if (d == ".FONT") {
      if (a.size() != 1) error(".font NAME");
      if (font_addr_) error("only one .font");
      font_addr_ = pc_ / 2;
      bytes = BC_FONT_WORDS * 2;
    } else {
      if (a.size() < 2) error(name + " NAME, VALUE ...");
      for (size_t i = 1; i < a.size(); ++i) {
        std::vector<uint8_t> text;
        if (d == ".BYTES" && !a[i].empty() && a[i][0] == '"') {
          if (!parse_string(a[i], &text)) error("bad string " + a[i]);
          bytes += static_cast<int>(text.size());
        } else {
          bytes += d == ".WORDS" ? 2 : 1;
        }
      }
    }
    // Rounded up to whole words: a string of three characters takes 2 + 3 = 5 bytes and reserves
    // 6.
    st.size = (bytes + 1) & ~1;
    pc_ += st.size;
    stmts_.push_back(st);
  } else if (d == ".INCLUDE") {
    // read_lines has already replaced an include that starts its line. One behind a label gets as
    // far as this and is refused.
    error(".include \"FILE\"");
  } else {
    error("unknown directive '" + name + "'");
  }
}

void Assembler::statement(const SrcLine &l) {
  at_ = &l;
  std::string s = trim(strip_comment(l.text));
  if (s.empty()) return;
  // A label: NAME ':' (code address, scoped to the procedure).
  size_t i = 0;
  while (i < s.size() && ident_char(s[i])) ++i;
  if (i > 0 && ident_start(s[0]) && i < s.size() && s[i] == ':') {
    std::string name = s.substr(0, i);
    if (cur_proc_ < 0) error("label '" + name + "' outside a procedure");
    else {
      // Comes before the label is defined, so the label's address lies behind the automatic ENTER.
      emit_enter_if_due();
      define(scoped(name, cur_proc_), {SYM_CODE, pc_, cur_proc_});
    }
    s = trim(s.substr(i + 1));
    if (s.empty()) return;
  }
  size_t j = 0;
  while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
  std::string word = s.substr(0, j), rest = trim(s.substr(j));
  // The rest of the line cannot be empty here, and trim left no leading blank, so word has at
  // least one character.
  if (word[0] == '.') directive(word, rest);
  else instruction(word, rest);
}

// Every case writes as many bytes as bc_size reserved, also after an error, so one bad operand
// does not lead to further messages about other statements.
void Assembler::encode(Stmt &s) {
  at_ = &s.where;
  cur_proc_ = s.proc;
  const BcInstr &in = *s.ins;
  std::vector<uint8_t> &b = s.bytes;
  b.assign(1, in.code);
  int64_t v = 0;
  switch (in.operand) {
  case BC_NONE: break;
  case BC_NIBBLE:
    // The value goes into the low four bits of the opcode byte itself.
    if (value_of(s.operand, 0, 15, &v)) b[0] = static_cast<uint8_t>(in.code | v);
    break;
  case BC_LOCALN: b[0] = static_cast<uint8_t>(in.code | (local_index(s.operand, s.proc) & 15)); break;
  case BC_BYTE:
    if (value_of(s.operand, 0, 255, &v)) b.push_back(static_cast<uint8_t>(v));
    else b.push_back(0);
    break;
  case BC_LOCALB: b.push_back(static_cast<uint8_t>(local_index(s.operand, s.proc))); break;
  case BC_WORD:
    // Accepts signed and unsigned spellings of a word: -1 and 65535 both give the bytes FF FF. The
    // high byte goes first.
    if (!value_of(s.operand, -32768, 65535, &v)) v = 0;
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
    break;
  case BC_TARGET: {
    const std::string name = trim(s.operand);
    const Symbol *sym = find(name);
    bool elsewhere = false;
    // Only sharpens the message: a label that find does not see, but that another procedure has,
    // is reported as a jump out of this procedure and not as a missing label.
    for (const Proc &p : procs_) elsewhere = elsewhere || (!sym && syms_.count(p.name + "." + name));
    if (elsewhere) {
      error("jump to '" + name + "' outside this procedure");
    } else if (!sym || (sym->kind != SYM_CODE && sym->kind != SYM_PROC)) {
      error("'" + name + "' is no code label");
    } else if (in.flow == BC_CALL) {
      if (sym->kind != SYM_PROC) error("CALL of '" + trim(s.operand) + "', which is no procedure");
      else s.callee = sym->proc;
      s.target = static_cast<int>(sym->value);
    } else {
      // A full name such as other.loop does find a label of another procedure. It is refused
      // because walk follows the paths of one procedure at a time, with that procedure's stack
      // depth.
      if (sym->kind != SYM_CODE || sym->proc != s.proc) error("jump to '" + trim(s.operand) + "' outside this procedure");
      else s.target = static_cast<int>(sym->value);
    }
    b.push_back(static_cast<uint8_t>(std::max(s.target, 0) >> 8));
    b.push_back(static_cast<uint8_t>(std::max(s.target, 0)));
    break;
  }
  case BC_ENTER: {
    const Proc &p = procs_[static_cast<size_t>(s.proc)];
    b.push_back(static_cast<uint8_t>(p.nargs));
    b.push_back(static_cast<uint8_t>(p.locals.size()));
    if (p.locals.size() > 255) error("more than 255 locals in " + p.name);
    break;
  }
  }
}

void Assembler::encode_data(Stmt &s) {
  at_ = &s.where;
  // Data belongs to no procedure, so a table that lists code labels has to name them in full, as
  // main.loop.
  cur_proc_ = -1;
  std::vector<uint8_t> &b = s.bytes;
  const std::string &d = s.operand;
  const std::vector<std::string> &a = s.args;
  if (d == ".STRING") {
    std::vector<uint8_t> text;
    parse_string(a[1], &text);
    b.push_back(static_cast<uint8_t>(text.size() >> 8));
    b.push_back(static_cast<uint8_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
  } else if (d == ".FONT") {
    // Each font row takes one word. The high byte stays 0 and the row's pixels go into the low
    // byte, hence the + 1 in the index.
    b.assign(BC_FONT_WORDS * 2, 0);
    if (load_font())
      for (int c = 0; c < 256; ++c)
        for (int r = 0; r < BC_FONT_ROWS; ++r) b[static_cast<size_t>((c * BC_FONT_ROWS + r) * 2 + 1)] = font_.rows[c][r];
  } else {
    const bool words = d == ".WORDS";
    for (size_t i = 1; i < a.size(); ++i) {
      if (!words && !a[i].empty() && a[i][0] == '"') {
        std::vector<uint8_t> text;
        parse_string(a[i], &text);
        b.insert(b.end(), text.begin(), text.end());
        continue;
      }
      int64_t v = 0;
      if (!value_of(a[i], words ? -32768 : -128, words ? 65535 : 255, &v)) v = 0;
      if (words) b.push_back(static_cast<uint8_t>(v >> 8));
      b.push_back(static_cast<uint8_t>(v));
    }
  }
  // Adds the zero byte that brings an item of odd length up to its reserved even size.
  b.resize(static_cast<size_t>(s.size), 0);
}

// ---- The stack check -----------------------------------------------------------------
// Every procedure is walked from its first instruction with its arguments on the
// stack; each instruction's stack effect gives the depth after it, and every
// instruction must be met with the same depth on every path. A procedure's need
// is the most values it holds at once, counted from below its arguments, with
// what its callees need on top of the values below their arguments.

void Assembler::walk(Proc &p) {
  p.visiting = true;
  const int first = p.first_stmt, last = p.last_stmt;
  const int n = last - first + 1;
  // Maps byte addresses back to statement positions, as jump targets are stored as addresses. A
  // target that starts no instruction of this procedure gives -1, which reach reports.
  std::map<int, int> at_addr;
  for (int i = first; i <= last; ++i) at_addr[stmts_[static_cast<size_t>(i)].addr] = i - first;
  // The depth before each instruction, -1 until a path reaches it. An instruction enters the work
  // list only when its depth is first set, so the walk ends even with loops in the code.
  std::vector<int> depth(static_cast<size_t>(std::max(n, 0)), -1);
  std::vector<int> work;
  int need = p.nargs, frames = 0;
  auto reach = [&](int node, int d, const Stmt &from) {
    if (node < 0 || node >= n) {
      error(from.where, "procedure " + p.name + " runs past its end");
      return;
    }
    int &have = depth[static_cast<size_t>(node)];
    // The first path to arrive fixes the depth. Later ones only have to agree, and a loop that
    // leaves one value more on each round is caught at its head.
    if (have < 0) {
      have = d;
      work.push_back(node);
    } else if (have != d) {
      error(stmts_[static_cast<size_t>(first + node)].where,
            "the stack holds " + std::to_string(have) + " values here on one path and " + std::to_string(d) +
                " on another");
    }
  };
  if (n > 0) {
    depth[0] = p.nargs;
    work.push_back(0);
  }
  while (!work.empty()) {
    int node = work.back();
    work.pop_back();
    const Stmt &s = stmts_[static_cast<size_t>(first + node)];
    int d = depth[static_cast<size_t>(node)];
    const BcInstr &in = *s.ins;
    int pops = in.pops, pushes = in.pushes, peak = d;
    // The table cannot know how many values ENTER takes, as that is the procedure's argument
    // count: it moves the arguments from the expression stack into the frame.
    if (s.auto_enter) pops = p.nargs;
    if (in.flow == BC_CALL) {
      if (s.callee < 0) continue;
      Proc &q = procs_[static_cast<size_t>(s.callee)];
      // True only for the procedure being walked, since walk does not call itself; this is a
      // procedure that calls itself directly.
      if (q.visiting) {
        error(s.where, "recursive call of " + q.name + ": its stack need has no bound");
        continue;
      }
      // check_stacks walks the callees first; one not walked yet is on a
      // cycle of calls through this procedure.
      if (q.need < 0) {
        error(s.where, "recursive call of " + q.name + ": its stack need has no bound");
        continue;
      }
      pops = q.nargs;
      pushes = q.results;
      // The callee's need already includes its arguments, so these are taken off first. With 5
      // values held, 2 arguments and a need of 6, the peak is 5 - 2 + 6 = 9.
      if (d >= pops) peak = d - pops + std::max(q.need, q.results);
      // Calls made one after another use the same room, so the largest callee counts and not the
      // sum.
      frames = std::max(frames, q.frames);
    }
    if (d < pops) {
      error(s.where, std::string(in.name) + " takes " + std::to_string(pops) + " values from a stack that holds " +
                         std::to_string(d));
      // The paths behind this instruction are dropped, as a depth below zero would only bring more
      // messages from the same cause.
      continue;
    }
    int after = d - pops + pushes;
    need = std::max(need, std::max(peak, after));
    int next = node + 1;
    switch (in.flow) {
    case BC_NEXT:
    case BC_CALL: reach(next, after, s); break;
    case BC_BRANCH:
      reach(next, after, s);
      if (s.target >= 0) reach(at_addr.count(s.target) ? at_addr[s.target] : -1, after, s);
      break;
    case BC_JUMP:
      if (s.target >= 0) reach(at_addr.count(s.target) ? at_addr[s.target] : -1, after, s);
      break;
    case BC_RETURN:
      // Callers count on exactly the declared results, so neither a missing nor a spare value may
      // be left at the return.
      if (d != p.results)
        error(s.where, "RET with " + std::to_string(d) + " values on the stack; " + p.name + " returns " +
                           std::to_string(p.results));
      break;
    case BC_HALT: break;
    }
  }
  p.need = need;
  // With 3 locals and a deepest callee of 4 words this gives 2 + 3 + 4 = 9.
  p.frames = 2 + static_cast<int>(p.locals.size()) + frames; // return address, frame pointer, locals
  p.visiting = false;
}

// The procedures in an order where every procedure comes after those it
// calls (cycles broken where they close), found without recursion so that a
// long chain of calls cannot overflow the assembler's own stack.
std::vector<int> Assembler::callees_first() const {
  const size_t n = procs_.size();
  std::vector<std::vector<int>> calls(n);
  for (size_t k = 0; k < n; ++k) {
    const Proc &p = procs_[k];
    if (p.first_stmt < 0) continue;
    for (int i = p.first_stmt; i <= p.last_stmt; ++i) {
      const Stmt &st = stmts_[static_cast<size_t>(i)];
      if (st.kind == ST_INSTR && st.ins && st.ins->flow == BC_CALL && st.callee >= 0) calls[k].push_back(st.callee);
    }
  }
  std::vector<int> order;
  std::vector<char> state(n, 0); // 0 new, 1 on the path, 2 done
  // The explicit stack of the search: a procedure and the position of the next call to follow in
  // its list.
  std::vector<std::pair<int, size_t>> path;
  // Each procedure serves as a starting point unless already seen, so one that nothing calls is
  // checked as well. If main calls a and a calls b, the order is b, a, main.
  for (size_t root = 0; root < n; ++root) {
    const Proc &r = procs_[root];
    if (state[root] || r.first_stmt < 0 || r.last_stmt < r.first_stmt) continue;
    state[root] = 1;
    path.push_back({static_cast<int>(root), 0});
    while (!path.empty()) {
      auto &top = path.back();
      const std::vector<int> &c = calls[static_cast<size_t>(top.first)];
      if (top.second < c.size()) {
        // The position moves on before the push, because push_back may move the vector's elements
        // and leave top dangling; nothing uses top after it.
        const int q = c[top.second++];
        // A procedure in state 1 closes a cycle and is skipped. Its caller is then walked before
        // it, finds its need still -1 and reports the recursion.
        if (state[static_cast<size_t>(q)] == 0) {
          state[static_cast<size_t>(q)] = 1;
          path.push_back({q, 0});
        }
        continue;
      }
      state[static_cast<size_t>(top.first)] = 2;
      order.push_back(top.first);
      path.pop_back();
    }
  }
  return order;
}

void Assembler::check_stacks() {
  for (int k : callees_first()) {
    Proc &p = procs_[static_cast<size_t>(k)];
    if (p.need < 0) walk(p);
  }
  if (entry_.empty()) {
    error(SrcLine{source_, 0, ""}, "no .entry procedure");
    return;
  }
  auto it = syms_.find(entry_);
  if (it == syms_.end() || it->second.kind != SYM_PROC) {
    error(entry_where_, ".entry " + entry_ + " is no procedure");
    return;
  }
  const Proc &e = procs_[static_cast<size_t>(it->second.proc)];
  if (e.nargs != 0) error(entry_where_, "the entry procedure takes no arguments");
  // The limits are tested for the entry procedure alone, as its figures already contain those of
  // everything it calls.
  out_->stack_need = std::max(e.need, e.results);
  out_->frame_words = e.frames;
  if (out_->stack_need > BC_EXPR_STACK)
    error(entry_where_, "the expression stack may have to hold " + std::to_string(out_->stack_need) +
                            " values; the machine holds " + std::to_string(BC_EXPR_STACK));
  if (out_->frame_words > static_cast<int>(BC_STACK_END - BC_STACK_BASE))
    error(entry_where_, "the procedure stack may need " + std::to_string(out_->frame_words) + " words; it has " +
                            std::to_string(BC_STACK_END - BC_STACK_BASE));
}

// ---- Output ------------------------------------------------------------------------

void put_word(std::vector<uint8_t> &img, int w, unsigned v) {
  img[static_cast<size_t>(2 * w)] = static_cast<uint8_t>(v >> 8);
  img[static_cast<size_t>(2 * w + 1)] = static_cast<uint8_t>(v);
}

void Assembler::finish() {
  std::vector<uint8_t> &img = out_->image;
  // The image has its full, fixed length from the start. Whatever no statement covers stays 0,
  // including the checksum word while the sum is formed.
  img.assign(BC_IMAGE_BYTES, 0);
  out_->program_bytes = pc_;
  const int entry = syms_.count(entry_) ? static_cast<int>(syms_[entry_].value) : 0;
  // The start: CALL entry, STOP.
  img[BC_HEADER_BYTES] = bc_lookup("CALL")->code;
  img[BC_HEADER_BYTES + 1] = static_cast<uint8_t>(entry >> 8);
  img[BC_HEADER_BYTES + 2] = static_cast<uint8_t>(entry);
  img[BC_HEADER_BYTES + 3] = bc_lookup("STOP")->code;
  for (const Stmt &s : stmts_)
    std::copy(s.bytes.begin(), s.bytes.end(), img.begin() + s.addr);
  const int words = (pc_ + 1) / 2;
  put_word(img, BC_H_MAGIC, BC_MAGIC);
  put_word(img, BC_H_VERSION, BC_VERSION);
  put_word(img, BC_H_LENGTH, static_cast<unsigned>(words));
  // The header's entry is the address of the start stub behind the header, not that of the .entry
  // procedure, which the stub calls.
  put_word(img, BC_H_ENTRY, BC_HEADER_BYTES);
  put_word(img, BC_H_FONT, static_cast<unsigned>(font_addr_));
  put_word(img, BC_H_STACK, BC_STACK_BASE);
  put_word(img, BC_H_LIMIT, BC_STACK_END);
  unsigned sum = 0;
  for (int w = 0; w < words; ++w) sum += static_cast<unsigned>(img[static_cast<size_t>(2 * w)] << 8 | img[static_cast<size_t>(2 * w + 1)]);
  // Chosen so that all words of the program add up to 0 modulo 65,536: a sum of 0x12345 leaves
  // 0x2345, and the word becomes 0xDCBB. It must be set last, since a header word changed
  // afterwards would spoil it.
  put_word(img, BC_H_CHECK, (0x10000u - (sum & 0xFFFF)) & 0xFFFF);

  for (const auto &kv : syms_) out_->symbols[kv.first] = static_cast<int>(kv.second.value);

  std::ostringstream lst;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04X  ", BC_HEADER_BYTES);
  lst << buf << "93 " << std::hex;
  std::snprintf(buf, sizeof buf, "%02X %02X 97", (entry >> 8) & 0xFF, entry & 0xFF);
  lst << buf << "        (start: CALL " << entry_ << ", STOP)\n";
  for (const Stmt &s : stmts_) {
    std::snprintf(buf, sizeof buf, "%04X  ", s.addr);
    std::string hex = buf;
    // Six bytes at most are shown, so address, bytes and dots take 6 + 18 + 3 = 27 columns, and
    // the source text can start at column 28 on every line.
    for (size_t i = 0; i < s.bytes.size() && i < 6; ++i) {
      std::snprintf(buf, sizeof buf, "%02X ", s.bytes[i]);
      hex += buf;
    }
    if (s.bytes.size() > 6) hex += "...";
    hex.resize(std::max<size_t>(hex.size(), 28), ' ');
    lst << hex << (s.auto_enter ? "(ENTER)" : trim(s.where.text)) << "\n";
  }
  out_->listing = lst.str();
}

bool Assembler::run(const std::vector<SrcLine> &lines, const std::string &source) {
  source_ = source;
  // Pass 1. It carries on after an error, so one run reports the faults of many lines.
  for (const SrcLine &l : lines) statement(l);
  if (cur_proc_ >= 0) error(procs_[static_cast<size_t>(cur_proc_)].where, "procedure without .endp");
  if (!out_->errors.empty()) return false;
  // finish copies each statement to its address without a check of its own, so a program that does
  // not fit must be stopped before that.
  if (pc_ > BC_IMAGE_BYTES) {
    error(lines.back(), "the program has " + std::to_string(pc_) + " bytes; the boot file holds " +
                            std::to_string(BC_IMAGE_BYTES));
    return false;
  }
  // Pass 2: operands and data values, with every symbol known.
  for (Stmt &s : stmts_) {
    if (s.kind == ST_INSTR) encode(s);
    else if (s.bytes.empty()) encode_data(s);
  }
  if (!out_->errors.empty()) return false;
  // Needs the call targets that encode has just filled in, and may rely on them because a failed
  // pass 2 has already returned.
  check_stacks();
  if (!out_->errors.empty()) return false;
  finish();
  return true;
}

// ---- Reading the source ----------------------------------------------------------------

std::string dir_of(const std::string &path) {
  size_t s = path.find_last_of("/\\");
  // The separator is kept, so a file name can be appended directly: src/a.asm gives src/, and a
  // bare name gives an empty string, the current directory.
  return s == std::string::npos ? "" : path.substr(0, s + 1);
}

// Reads a source or included file whole; false with the reason in why.
bool read_source(const std::string &path, size_t *total, std::string *text, std::string *why) {
  // total is shared by the whole tree of includes, so a small file included very many times still
  // reaches the limit.
  if (!read_regular_file(path.c_str(), SOURCE_FILE_LIMIT, *text, *why)) return false;
  *total += text->size();
  if (*total <= SOURCE_TOTAL_LIMIT) return true;
  *why = "the sources read add up to more than " + std::to_string(SOURCE_TOTAL_LIMIT) + " bytes";
  return false;
}

// Appends the lines of one source, with those of each include in the place of the include line.
// False means that at least one message was added; most errors let it go on to find more.
bool read_lines(const std::string &text, const std::string &name, const std::string &dir, int depth,
                size_t *total, std::vector<SrcLine> *lines, std::vector<std::string> *errors) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  bool ok = true;
  while (std::getline(in, line)) {
    ++n;
    if (lines->size() >= MAX_SOURCE_LINES) {
      errors->push_back(name + ":" + std::to_string(n) + ": more than " + std::to_string(MAX_SOURCE_LINES) +
                        " source lines in all; the rest is not read");
      return false;
    }
    // getline leaves the CR of a CR LF line end, which is removed so that it does not reach the
    // stored text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string s = trim(strip_comment(line));
    // The ninth character must be a blank, so a longer word that begins with .include is left for
    // directive to refuse.
    if (upper(s.substr(0, 8)) == ".INCLUDE" && (s.size() == 8 || std::isspace(static_cast<unsigned char>(s[8])))) {
      std::vector<uint8_t> fname;
      std::string where = name + ":" + std::to_string(n) + ": ";
      if (!parse_string(s.substr(8), &fname) || fname.empty()) {
        errors->push_back(where + ".include \"FILE\"");
        ok = false;
        continue;
      }
      std::string inc(fname.begin(), fname.end());
      // The host's open stops at a NUL: the file read would not be the one named.
      if (inc.find('\0') != std::string::npos) {
        errors->push_back(where + "a file name cannot hold a NUL byte");
        ok = false;
        continue;
      }
      // A relative name counts from the directory of the file that holds the include, not from
      // that of the top source.
      std::string path = (!inc.empty() && inc[0] == '/') ? inc : dir + inc;
      if (depth >= MAX_INCLUDE_DEPTH) {
        errors->push_back(where + "includes nested too deeply");
        ok = false;
        continue;
      }
      std::string body, why;
      if (!read_source(path, total, &body, &why)) {
        errors->push_back(where + "cannot open " + path + ": " + why);
        ok = false;
        continue;
      }
      // The call stands on the left of &&, so an include is read even after an earlier failure and
      // its errors are reported too.
      ok = read_lines(body, path, dir_of(path), depth + 1, total, lines, errors) && ok;
      continue;
    }
    lines->push_back(SrcLine{name, n, line});
  }
  return ok;
}

} // namespace

bool bc_assemble_text(const std::string &text, const std::string &name, const BcOptions &opt, BcResult *out) {
  *out = BcResult();
  std::vector<SrcLine> lines;
  size_t total = text.size();
  // Text in memory has no directory, so its relative includes are looked up from the current one.
  if (!read_lines(text, name, "", 0, &total, &lines, &out->errors)) return false;
  // A source without lines gets one blank line, as run takes lines.back() for the message about
  // size. The run then ends with the missing .entry.
  if (lines.empty()) lines.push_back(SrcLine{name, 0, ""});
  Assembler a(opt, out);
  return a.run(lines, name);
}

// Like bc_assemble_text, but a source file that cannot be read becomes an error in the result, and
// its includes are found beside it.
bool bc_assemble_file(const std::string &path, const BcOptions &opt, BcResult *out) {
  *out = BcResult();
  std::string text, why;
  size_t total = 0;
  if (!read_source(path, &total, &text, &why)) {
    out->errors.push_back("cannot open " + path + ": " + why);
    return false;
  }
  std::vector<SrcLine> lines;
  if (!read_lines(text, path, dir_of(path), 0, &total, &lines, &out->errors)) return false;
  if (lines.empty()) lines.push_back(SrcLine{path, 0, ""});
  Assembler a(opt, out);
  return a.run(lines, path);
}
