// micro_set.cpp: writing a microcode set as the eight PROM images, mnemo.txt
// and the symbol file through a scratch directory moved into place, and
// reading one back through the emulator's image readers.
#include "microtools/micro_set.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "host/fs.h"
#include "host/open.h"

namespace fs = std::filesystem;

namespace {

// The comparison is exact, case included. A name accepted here is dropped from an old set when a
// new one replaces it; other names are carried over by write_micro_set.
bool is_set_file(const std::string &name) {
  for (const char *n : mcode_image_names)
    if (name == n) return true;
  for (const char *n : jt_image_names)
    if (name == n) return true;
  return name == "mnemo.txt" || name == SYMBOL_FILE;
}

// Writes the bytes unchanged, in binary mode so that no newline is translated. On failure error
// holds the path and the system's reason.
bool put_file(const fs::path &path, const std::string &bytes, std::string &error) {
  std::FILE *f = std::fopen(path.string().c_str(), "wb");
  if (!f) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is saved before fclose, which may change it. fclose is checked as well, since buffered
  // bytes may reach the disk only then and a full disk can first show up there.
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) error = path.string() + ": " + std::strerror(err);
  return ok;
}

// The path with every link and "." or ".." resolved, a final link followed
// also when it dangles (a write would create the file it names).
fs::path resolved(const fs::path &path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  // The hop limit ends a circle of links. A relative link counts from the directory that holds it:
  // /a/x pointing to ../b/y becomes /a/../b/y, which weakly_canonical then reduces to /b/y if no
  // further link is involved.
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path t = fs::read_symlink(p, ec);
    if (ec) break;
    p = t.is_absolute() ? t : p.parent_path() / t;
  }
  // weakly_canonical accepts a path whose tail does not exist yet, as with an output directory
  // still to be created.
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

// A new directory "DIR/.mcode-TAG-NNNNNN" that did not exist before.
bool make_scratch_dir(const fs::path &dir, const char *tag, fs::path &out, std::string &error) {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".mcode-%s-%06u", tag, static_cast<unsigned>(gen() % 1000000));
    fs::path p = dir / name;
    // create_directory returns false without an error when the directory already exists, and the
    // loop then tries another number. A real error, such as a missing permission, ends the loop at
    // once.
    if (fs::create_directory(p, ec)) {
      out = p;
      return true;
    }
    if (ec) break;
  }
  error = (dir / ".mcode-*").string() + ": " + (ec ? ec.message() : "no free name");
  return false;
}

// file is the position in the names list of write_micro_set: 0 to 4 microcode store, 5 to 7 jump
// table, 8 mnemonics. Both orders must change together.
std::string set_file_bytes(const MicroSet &set, int file) {
  std::string b;
  if (file < 5) { // r13-2-05a .. 01a
    b.resize(MICRO_CODE_SIZE);
    for (int n = 0; n < MICRO_CODE_SIZE; ++n)
      b[static_cast<size_t>(n)] = static_cast<char>(microword_byte(set.word[n], 5 - file));
  } else if (file < 8) { // jt_01 .. jt_03: bits 11-8, 7-4, 3-0
    // The shifts are 8, 4 and 0 for files 5, 6 and 7, so an entry of hex A3C puts A in the first
    // image, 3 in the second and C in the third.
    const int shift = 4 * (7 - file);
    b.resize(JUMP_TABLE_SIZE);
    for (int n = 0; n < JUMP_TABLE_SIZE; ++n)
      b[static_cast<size_t>(n)] = static_cast<char>((set.jt[n] >> shift) & 15);
  } else { // mnemo.txt, one word per Mcode
    for (int n = 0; n < JUMP_TABLE_SIZE; ++n) {
      // An empty name still takes a line, because a line's position is its Mcode; read_micro_set
      // turns the placeholder back into an empty string.
      b += set.mnemonic[n].empty() ? MNEMONIC_NONE : set.mnemonic[n];
      b += '\n';
    }
  }
  return b;
}

} // namespace

// Both sides are resolved before they are compared, so a link or a detour such as
// out/../out/mcode/mnemo.txt is still recognised. The file must lie directly in mcode, and name is
// set only when the result is true.
bool is_micro_set_file(const std::string &dir, const std::string &path, std::string &name) {
  const fs::path p = resolved(path);
  const fs::path set = resolved(fs::path(dir) / "mcode");
  if (p.parent_path() != set || !is_set_file(p.filename().string())) return false;
  name = (fs::path(dir) / "mcode" / p.filename()).string();
  return true;
}

// The new set is built completely in a scratch directory before the old one is touched. Then the
// foreign files move over, the old directory is renamed aside, the new one takes its name and the
// old one is deleted. Each failure on the way undoes the steps before it and returns false with
// error filled in.
bool write_micro_set(const std::string &dir, const MicroSet &set, std::string &error) {
  std::error_code ec;
  fs::path base = dir.empty() ? fs::path(".") : fs::path(dir);
  fs::path target = base / "mcode";
  fs::create_directories(base, ec);
  if (ec) {
    error = base.string() + ": " + ec.message();
    return false;
  }
  // A link to the set's directory stays a link: the directory it names is
  // the one replaced, with the scratch directories beside it.
  if (fs::is_symlink(target, ec)) {
    fs::path real = fs::canonical(target, ec);
    if (ec) {
      error = target.string() + ": " + ec.message();
      return false;
    }
    target = real;
    base = real.parent_path();
  }
  if (fs::exists(target, ec) && !fs::is_directory(target, ec)) {
    error = target.string() + ": " + std::strerror(ENOTDIR);
    return false;
  }
  fs::path scratch;
  // The scratch directory sits beside the target because a rename cannot cross file systems.
  if (!make_scratch_dir(base, "new", scratch, error)) return false;
  // This deletes the scratch directory with its contents. Once files of the old set have moved
  // into it, move_back has to run first, or they would be deleted too.
  auto give_up = [&] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return false;
  };

  std::vector<std::string> names(mcode_image_names, mcode_image_names + 5);
  names.insert(names.end(), jt_image_names, jt_image_names + 3);
  names.push_back("mnemo.txt");
  for (int i = 0; i < 9; ++i)
    if (!put_file(scratch / names[static_cast<size_t>(i)], set_file_bytes(set, i), error))
      return give_up();
  // A set without symbols gets no symbol file, and an old one is not carried over, so stale labels
  // cannot end up beside new microcode.
  if (!set.symbols.empty() && !put_file(scratch / SYMBOL_FILE, symbol_file_text(set.symbols), error))
    return give_up();

  if (!fs::exists(target, ec)) {
    fs::rename(scratch, target, ec);
    if (ec) {
      error = target.string() + ": " + ec.message();
      return give_up();
    }
    return true;
  }

  // Files beside the images move to the new set, so that nothing but the old
  // images goes away; a failure moves them back.
  std::vector<std::string> moved;
  auto move_back = [&] {
    std::error_code ignored;
    for (const std::string &n : moved) fs::rename(scratch / n, target / n, ignored);
  };
  for (const fs::directory_entry &e : fs::directory_iterator(target, ec)) {
    const std::string n = e.path().filename().string();
    if (is_set_file(n)) continue;
    fs::rename(e.path(), scratch / n, ec);
    if (ec) {
      error = e.path().string() + ": " + ec.message();
      move_back();
      return give_up();
    }
    moved.push_back(n);
  }
  // An iterator that could not open the directory yields no entries and leaves its error in ec, so
  // the failure is noticed here, after the loop.
  if (ec) {
    error = target.string() + ": " + ec.message();
    move_back();
    return give_up();
  }
  fs::path old;
  if (!make_scratch_dir(base, "old", old, error)) {
    move_back();
    return give_up();
  }
  fs::remove(old, ec); // the name is ours now; the old set moves onto it
  fs::rename(target, old, ec);
  if (ec) {
    error = target.string() + ": " + ec.message();
    move_back();
    return give_up();
  }
  // If this rename fails, the old directory must get its name back before move_back runs, because
  // move_back renames the files into target.
  fs::rename(scratch, target, ec);
  if (ec) {
    error = target.string() + ": " + ec.message();
    std::error_code ignored;
    fs::rename(old, target, ignored);
    move_back();
    return give_up();
  }
  // The new set is already in place, so failing to delete the old images does not make the write
  // fail.
  fs::remove_all(old, ec);
  return true;
}

// The store and the jump table are required, and reading stops at the first of them that fails,
// leaving the later parts of set untouched. Mnemonics and symbols are optional.
MicroSetRead read_micro_set(const std::string &dir, MicroSet &set) {
  MicroSetRead r;
  const std::string d = dir.empty() ? "." : dir;
  r.mcode_ok = read_mcode_images(d.c_str(), set.word, &r.words) == PROM_SET_OK;
  if (!r.mcode_ok) return r;
  r.jt_ok = read_jt_images(d.c_str(), set.jt, &r.entries) == PROM_SET_OK;
  if (!r.jt_ok) return r;
  // Being static, the buffer stays off the stack but is shared between calls, so two threads must
  // not run this function at once.
  static char names[JUMP_TABLE_SIZE][20];
  const int n = read_mnem_file(d.c_str(), names);
  r.have_mnemonics = n >= 0;
  // A negative n makes the first test false for each i, so without a mnemonic file the names
  // become empty. With n = 100, entries from 100 on become empty.
  for (int i = 0; i < JUMP_TABLE_SIZE; ++i)
    set.mnemonic[i] = (i < n && std::strcmp(names[i], MNEMONIC_NONE) != 0) ? names[i] : "";
  std::string error;
  // A bad symbol file is reported but leaves the result as it is; symbols is then empty.
  if (read_symbol_file(d, set.symbols, error) < 0) std::fprintf(stderr, "%s\n", error.c_str());
  return r;
}

std::string symbol_file_text(const std::vector<std::pair<unsigned, std::string>> &symbols) {
  std::string t = "# Microcode labels: address (hex) and name, one a line\n";
  char adr[8];
  for (const auto &s : symbols) {
    // The mask keeps the address to three hex digits, which fit the buffer with the blank and the
    // terminator: 12 gives "00C ".
    std::snprintf(adr, sizeof adr, "%03X ", s.first & (MICRO_CODE_SIZE - 1));
    t += adr + s.second + "\n";
  }
  return t;
}

namespace {
// Accepts 1 to 63 letters, digits or underscores, not starting with a digit. The casts matter
// because isalnum and isdigit are undefined for negative char values.
bool symbol_name(const std::string &s) {
  if (s.empty() || s.size() > 63 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}
} // namespace

// Returns 1 when the file was read, 0 when there is none and -1 on an error, the one case that
// sets error. Except after 1, symbols is empty.
int read_symbol_file(const std::string &dir, std::vector<std::pair<unsigned, std::string>> &symbols,
                     std::string &error) {
  symbols.clear();
  const std::string path = path_join(path_join(dir.empty() ? "." : dir, "mcode"), SYMBOL_FILE);
  // Only a regular file is read, checked on what was opened. 4,096 labels of
  // 63 characters fit well in 1 MB.
  std::string why;
  std::FILE *f = open_regular_file(path.c_str(), why, size_t{1} << 20);
  if (!f) {
    if (errno == ENOENT) return 0;
    error = path + ": " + why;
    return -1;
  }
  char buf[256];
  int line = 0;
  bool ok = true;
  while (ok && std::fgets(buf, sizeof buf, f)) {
    ++line;
    std::string l = buf;
    // No newline before the end of the file means that the line did not fit the buffer. A last
    // line without a newline is accepted, as feof is then true.
    if (!l.empty() && l.back() != '\n' && !std::feof(f)) {
      error = path + " line " + std::to_string(line) + ": line too long";
      ok = false;
      break;
    }
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.pop_back();
    size_t i = 0;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    if (i == l.size() || l[i] == '#') continue;
    const size_t sp = l.find_first_of(" \t", i);
    const std::string a = l.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
    // Trailing blanks are already gone, so a character other than a blank must follow sp and the
    // search cannot fail.
    std::string name = sp == std::string::npos ? "" : l.substr(l.find_first_not_of(" \t", sp));
    char *end = nullptr;
    const unsigned long adr = std::strtoul(a.c_str(), &end, 16);
    // strtoul alone would accept a sign, so the first character must be a hex digit: "-1" is
    // refused, "00C" gives 12. A second word after the name fails symbol_name because of the
    // blank.
    if (a.empty() || a.size() > 3 || *end || !std::isxdigit(static_cast<unsigned char>(a[0])) ||
        adr >= MICRO_CODE_SIZE || !symbol_name(name)) {
      error = path + " line " + std::to_string(line) + ": not an address (000-FFF) and a label name";
      ok = false;
      break;
    }
    symbols.emplace_back(static_cast<unsigned>(adr), name);
  }
  // fgets returns null both at the end of the file and on a read error; ferror tells them apart.
  if (ok && std::ferror(f)) {
    error = path + ": " + std::strerror(errno);
    ok = false;
  }
  std::fclose(f);
  if (!ok) symbols.clear();
  return ok ? 1 : -1;
}
