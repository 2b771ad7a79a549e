// img_fs.cpp: the Medos file system structures: file descriptors with their page
// tables, name entries, the page map used while pages are handed out, the date
// and time words, and the suffix table that decides which files are text.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgtools/img_cde.h"
#include "host/fs.h"
#include "host/open.h"
#include "shell/host_ui.h"
#include "shell/sim_error.h"

// Turns file attributes into the directory entries held in fdir and ndir, and tracks in PageMap
// which pages are taken. The page map has to be cleared and nfp_cursor reset before pages are
// handed out; find_nfp then proposes a page, and its caller marks it used and enters it in the
// descriptor. Text conversion depends on the suffix table: ReadAsciiDef fills it, FileNameLookup
// matches names against it, and byt converts the bytes one at a time.
FileDesc fdir[FILE_COUNT];
NameEntry ndir[FILE_COUNT];
unsigned char PageMap[DISK_PAGES];
unsigned short nfp_cursor;
char extension[EXT_SLOTS][EXT_LEN];
int ext;
unsigned char PageBuf[PAGE_BYTES];

namespace {

// A 16-bit value whose bytes in memory are most significant first.
unsigned short to_disk_order(unsigned v) {
  // Going through bytes gives the same stored order on every host: 0x1234 always lies in memory as
  // 12 34, so the word can be copied straight into a descriptor.
  unsigned char b[2] = {static_cast<unsigned char>((v >> 8) & 0xFF), static_cast<unsigned char>(v & 0xFF)};
  unsigned short r;
  std::memcpy(&r, b, 2);
  return r;
}

unsigned from_disk_order(unsigned short v) {
  unsigned char b[2];
  std::memcpy(b, &v, 2);
  return (static_cast<unsigned>(b[0]) << 8) | b[1];
}

// Local time of a host time value; false when the host cannot convert it.
bool local_time(std::time_t t, std::tm &out) {
#ifdef _WIN32
  return localtime_s(&out, &t) == 0;
#else
  return localtime_r(&t, &out) != nullptr;
#endif
}

// Stores date and time words of *t at words w and w + 1 of a descriptor.
void put_stamp(unsigned char *d, int w, const std::time_t *t) {
  std::tm tm{};
  unsigned short date = 0, time = 0;
  // A null pointer or a time the host cannot convert leaves both words zero.
  if (t && local_time(*t, tm)) {
    date = days(tm);
    time = minutes(tm);
  }
  std::memcpy(d + 2 * w, &date, 2);
  std::memcpy(d + 2 * w + 2, &time, 2);
}

} // namespace

void clear_page_map() { std::memset(PageMap, '.', sizeof PageMap); }

// The page found is not reserved: until the caller marks it 'x', the next call returns the same
// one. The cursor only moves forward, so a page freed behind it is not offered again until the
// cursor is reset.
unsigned short find_nfp() {
  if (nfp_cursor < DISK_PAGES && PageMap[nfp_cursor] == '.') return nfp_cursor;
  while (nfp_cursor < DISK_PAGES) {
    ++nfp_cursor;
    if (nfp_cursor < DISK_PAGES && PageMap[nfp_cursor] == '.') return nfp_cursor;
  }
  nfp_cursor = DISK_PAGES;
  logger("@f@b---Page table exhausted, no more room.---");
  return DISK_PAGES;
}

// The descriptor is built aside and replaces the old one whole. Only a fixed file gets its pages
// here; for others page is ignored and the table stays nil for the caller to fill. Pages of a
// replaced descriptor stay marked in PageMap.
void dir_entry(int fno, int page, int size, const std::time_t *created, const std::time_t *modified,
               bool fixed, bool empty) {
  if (fno < 0 || fno >= FILE_COUNT) return;
  unsigned char d[256];
  std::memset(d, 0, sizeof d);
  put_word(d, 1, static_cast<unsigned>(fno));
  put_word(d, 2, fixed ? 0xFFFFu : 1u);
  put_word(d, 3, empty ? 0u : 1u);
  // The length is split in base 256: 3000 bytes are stored as 11 and 184, which filesize joins
  // again.
  put_word(d, 4, static_cast<unsigned>(size / 256));
  put_word(d, 5, static_cast<unsigned>(size % 256));
  put_word(d, 7, empty ? 0u : 1u);
  put_stamp(d, 9, created);
  put_stamp(d, 11, modified);
  for (int w = 17; w <= 31; ++w) put_word(d, w, empty ? 0u : 0xFFFFu);
  for (int i = 0; i < PAGE_REFS; ++i) put_word(d, 32 + i, NIL_PAGE_REF);
  if (fixed) {
    // A partly filled last page counts as a whole one. 24,576 bytes at page 2352 take 12 pages,
    // with references from 30,576 (2352 x 13) to 30,719.
    int pages = (size + PAGE_BYTES - 1) / PAGE_BYTES;
    for (int i = 0; i < pages && i < PAGE_REFS && page + i < DISK_PAGES; ++i) {
      put_word(d, 32 + i, static_cast<unsigned>((page + i) * PAGE_REF_FACTOR));
      PageMap[page + i] = 'x';
    }
  }
  std::memcpy(fdir[fno].b, d, sizeof d);
}

bool name_entry(int fno, const char *name, const char *dir, bool check, bool protect, bool empty) {
  if (fno < 0 || fno >= FILE_COUNT) return false;
  unsigned char e[32];
  // Short names are padded with blanks and long ones cut at 24 characters; no terminator is
  // stored.
  std::memset(e, ' ', NAME_LEN);
  size_t n = std::strlen(name);
  std::memcpy(e, name, n < static_cast<size_t>(NAME_LEN) ? n : NAME_LEN);
  unsigned kind = empty ? 0u : 1u;
  put_word(e, 12, kind);
  put_word(e, 13, empty ? 0u : static_cast<unsigned>(fno));
  put_word(e, 14, protect ? 0xFFFFu : kind);
  put_word(e, 15, 0);
  if (check) {
    std::string path = std::string(dir) + "/" + name;
    if (!file_status(path.c_str()).exists) {
      std::string line = "@f@bRequired file missing : " + shown_name(name);
      logger(line.c_str());
      return false;
    }
  }
  std::memcpy(ndir[fno].b, e, sizeof e);
  return true;
}

bool file_exists(int n) { return n >= 0 && n < FILE_COUNT && get_word(ndir[n].b, 12) != 0; }

int filesize(const FileDesc &d) { return static_cast<int>(get_word(d.b, 4) * 256 + get_word(d.b, 5)); }

unsigned short days(const std::tm &t) {
  int year = t.tm_year;
  // 2012 arrives as 112 and becomes 12, so 5 March 2012 is 12 x 512 + 3 x 32 + 5 = 6245. The year
  // 2000 stays 100, which prdat prints as 00.
  if (year > 100) year -= 100;
  unsigned v = static_cast<unsigned>(year * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
  return to_disk_order(v & 0xFFFF);
}

unsigned short minutes(const std::tm &t) {
  return to_disk_order(static_cast<unsigned>(t.tm_hour * 60 + t.tm_min) & 0xFFFF);
}

void prdat(char *buf, unsigned short date, unsigned short time) {
  unsigned d = from_disk_order(date), t = from_disk_order(time);
  unsigned y = d >> 9;
  if (y > 100) y -= 100;
  std::snprintf(buf, PRDAT_LEN, "%2d.%2.2d.%2.2d %2.2d:%2.2d", static_cast<int>(d & 0x1F),
                static_cast<int>((d >> 5) & 0xF), static_cast<int>(y % 100), static_cast<int>(t / 60),
                static_cast<int>(t % 60));
}

void ReadAsciiDef() {
  // Emptied first, so without a definitions file no name counts as text.
  ext = 0;
  std::FILE *f = host_fopen("ascii.def", "r");
  if (!f) {
    sim_error(ERR_ASCII_DEF, "ascii.def definitions file not found", 0, false);
    return;
  }
  while (!std::feof(f) && ext < EXT_SLOTS) {
    int c;
    do c = std::getc(f);
    while (c != EOF && std::isspace(c));
    if (c == EOF) {
      std::fputs("-- Vandrel : Cannot read ascii def file --\n\n", stdout);
      break;
    }
    char tok[EXT_LEN];
    int len = 0;
    bool too_long = false;
    while (c != EOF && !std::isspace(c)) {
      if (len < EXT_LEN - 1)
        tok[len++] = static_cast<char>(c);
      else
        too_long = true;
      c = std::getc(f);
    }
    tok[len] = '\0';
    // A cut suffix would match names the full one does not; such a token is left out.
    if (too_long) {
      std::fputs("-- Vandrel : ascii def entry longer than 19 characters ignored --\n\n", stdout);
      continue;
    }
    std::memcpy(extension[ext], tok, static_cast<size_t>(len) + 1);
    ++ext;
  }
  std::fflush(stdout);
  std::fclose(f);
}

// Compares the end of the name, ignoring case: ".txt" is held against the last four characters of
// "README.TXT".
bool FileNameLookup(const char *name) {
  size_t n = std::strlen(name);
  for (int i = 0; i < ext; ++i) {
    size_t l = std::strlen(extension[i]);
    if (l > n) continue;
    const char *tail = name + (n - l);
    bool same = true;
    for (size_t k = 0; k < l && same; ++k)
      same = std::toupper(static_cast<unsigned char>(tail[k])) ==
             std::toupper(static_cast<unsigned char>(extension[i][k]));
    if (same) return true;
  }
  return false;
}

// Each byte yields exactly one byte, so a length taken before conversion stays right: CR LF
// becomes a blank and 0x1E. The way back restores the LF but not the CR.
unsigned char byt(unsigned char c, bool convert, bool to_host) {
  if (!convert) return c;
  if (to_host) return c == 0x1E ? 0x0A : c;
  if (c == 0x0A) return 0x1E;
  if (c == 0x0D) return 0x20;
  return c;
}

void killspace(char *name) {
  // The loop does not stop at a NUL, so name needs 24 valid bytes.
  for (int i = 0; i < NAME_LEN; ++i)
    if (name[i] == ' ') name[i] = '\0';
}
