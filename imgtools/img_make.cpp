// img_make.cpp: building a bootable cartridge image from a directory of host
// files. The disk is formatted, the nine system files are laid out at their
// fixed pages, the boot and dump files are loaded into their areas, every other
// host file becomes an ordinary Medos file on the lowest free pages, and the two
// directories are written twice before the image is interleaved and saved.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgtools/img_cde.h"
#include "host/fs.h"
#include "host/lock.h"
#include "host/open.h"
#include "host/replace_file.h"
#include "shell/host_ui.h"

namespace {

std::FILE *tool_log;      // "make_img.log" while an image is being built
std::string tool_log_tmp; // its temporary name until it is complete

// The nine system files: their first page and length, the directory flags, and
// whether a host file of that name fills the area (the boot and dump files;
// the directories and the bad-page list are made here).
struct FixedFile {
  const char *name;
  int page, size;
  bool fixed, protect, check, from_host;
};

const FixedFile fixed_files[FIRST_ORDINARY_FILE] = {
    {"FS.FileDirectory", FDIR_PAGE, FDIR_BYTES, true, true, false, false},
    {"FS.FileDirectory.Back", FDIR_BACK_PAGE, FDIR_BYTES, true, true, false, false},
    {"FS.NameDirectory", NDIR_PAGE, NDIR_BYTES, true, true, false, false},
    {"FS.NameDirectory.Back", NDIR_BACK_PAGE, NDIR_BYTES, true, true, false, false},
    {"FS.BadPages", 0, 0, false, false, false, false},
    {"PC.BootFile", 0, 24 * PAGE_BYTES, true, true, true, true},
    {"PC.BootFile.Back", 156, 24 * PAGE_BYTES, true, true, true, true},
    {"PC.DumpFile", 24, 64 * PAGE_BYTES, true, true, true, true},
    {"PC.Dump1File", 88, 64 * PAGE_BYTES, true, true, true, true},
};

std::string format_line(const char *fmt, const char *name, long long value, int fno = -1) {
  char buf[1024];
  if (fno >= 0)
    std::snprintf(buf, sizeof buf, fmt, fno, name, value);
  else
    std::snprintf(buf, sizeof buf, fmt, name, value);
  return buf;
}

void log_named(const char *prefix, const std::string &name) {
  std::string line = prefix + name;
  logger(line.c_str());
}

// Leaves file number fno as an empty entry, as if the file had never been seen.
void clear_entry(int fno) {
  std::time_t t0 = 0;
  dir_entry(fno, 0, 0, &t0, &t0, false, true);
  name_entry(fno, "", "", false, false, true);
}

void not_added() {
  logger("@f@b  file not added.");
  ++make_not_added;
}

// "Problems accessing" and why: the host's reason, or that the name is not a
// plain file (a directory, a FIFO, a device).
void log_access_problem(const char *name, bool not_regular, int err) {
  log_named("@f@b Problems accessing  ", shown_name(name));
  if (not_regular)
    logger("@f@b  not a regular file");
  else
    log_reason(err);
}

// The name entry holds the first 24 characters, and the split (like Medos)
// takes a name to its first blank. A host name that does not survive both
// unchanged is named in the log with what the file will be called. False
// for a name that would be empty: no one could ever ask for that file.
bool check_stored_name(const char *name) {
  std::string called = std::string(name).substr(0, NAME_LEN);
  size_t blank = called.find(' ');
  if (blank != std::string::npos) called.resize(blank);
  if (called.empty()) {
    logger("@f@b  name begins with a blank: the file would have no name");
    return false;
  }
  if (blank != std::string::npos)
    log_named("@f@b  name with a blank: the file will be called ", shown_name(called.c_str()));
  else if (std::strlen(name) > static_cast<size_t>(NAME_LEN))
    log_named("@f@b  name longer than 24 characters: the file will be called ", shown_name(called.c_str()));
  return true;
}

// "." and "..", and the system files the tool makes itself.
bool is_system_name(const std::string &entry) {
  if (entry == "." || entry == "..") return true;
  for (const FixedFile &ff : fixed_files)
    if (!ff.from_host && entry == ff.name) return true;
  return false;
}

// File number of a boot or dump file's name, or -1.
int fixed_area_file(const std::string &entry) {
  for (int n = 0; n < FIRST_ORDINARY_FILE; ++n)
    if (fixed_files[n].from_host && entry == fixed_files[n].name) return n;
  return -1;
}

void close_tool_log() {
  if (tool_log && !replace_commit(tool_log, tool_log_tmp, "make_img.log"))
    logger("@f@bCannot write file : make_img.log");
  tool_log = nullptr;
}

bool make_core(const char *src_dir, const char *image_path, bool fixlf, bool read_table);
bool build_image(const char *src_dir, const char *image_path, bool fixlf, bool read_table);

} // namespace

int make_not_added;

bool dcpy(const char *name, const char *dir, int page, int pages) {
  std::string path = std::string(dir) + "/" + name;
  if (page < 0 || pages < 0 || page + pages > DISK_PAGES) return false;
  HostFileStatus st = file_status(path.c_str());
  std::FILE *f = st.is_regular ? host_fopen(path.c_str(), "rb") : nullptr;
  if (!f) {
    log_access_problem(name, st.exists && !st.is_regular, errno);
    return false;
  }
  size_t want = static_cast<size_t>(pages) * PAGE_BYTES;
  size_t got = std::fread(DiskImage + static_cast<size_t>(page) * PAGE_BYTES, 1, want, f);
  if (got < want) logger("@f@b  incorrect size read.");
  logger(format_line("@fadd [fix] %24s size %6lld", name, static_cast<long long>(want)).c_str());
  std::fclose(f);
  return true;
}

void add_unix_file(int fno, const char *name, const char *dir, bool fixlf) {
  if (fno < FIRST_ORDINARY_FILE || fno >= FILE_COUNT) return;
  std::string path = std::string(dir) + "/" + name;
  std::string shown = shown_name(name);
  bool text = fixlf && FileNameLookup(name);

  // Only plain files are read: a directory or a device cannot be a Medos file,
  // and a pipe would stop the generation.
  HostFileStatus st = file_status(path.c_str());
  if (!st.exists || !st.is_regular) {
    log_access_problem(name, st.exists, errno);
    not_added();
    return;
  }
  unsigned long long size = st.size;
  unsigned long long pages = (size + PAGE_BYTES - 1) / PAGE_BYTES;
  std::FILE *f = nullptr;
  if (pages > 0 && pages <= static_cast<unsigned long long>(PAGE_REFS)) {
    f = host_fopen(path.c_str(), "rb");
    if (!f) {
      log_access_problem(name, false, errno);
      not_added();
      return;
    }
  }

  std::time_t created = st.mtime, modified = st.ctime;
  int stored_size = size <= static_cast<unsigned long long>(MAX_FILE_BYTES) ? static_cast<int>(size) : 0;
  dir_entry(fno, 0, stored_size, &created, &modified, false, false);
  // The host file is checked again; one that has gone meanwhile is not added.
  bool named = name_entry(fno, name, dir, true, false, false);
  if (pages > static_cast<unsigned long long>(PAGE_REFS)) logger("@f@b  Max file size exceeded..");

  std::string line =
      format_line("@fadd [%3.3d] %24s size %6lld", shown.c_str(), static_cast<long long>(size), fno);
  if (tool_log) std::fprintf(tool_log, "%s\n", line.c_str());
  logger(line.c_str());

  // A file that does not fit into 96 pages is left out rather than cut short.
  if (!named || pages > static_cast<unsigned long long>(PAGE_REFS) || !check_stored_name(name)) {
    if (f) std::fclose(f);
    clear_entry(fno);
    not_added();
    return;
  }
  if (pages == 0) return;

  for (int i = 0; i < static_cast<int>(pages); ++i) {
    unsigned short page = find_nfp();
    if (page >= DISK_PAGES) {
      // The disk is full: nothing more of this file is stored, and no part of
      // it stays in the directory.
      clear_entry(fno);
      not_added();
      break;
    }
    size_t n = std::fread(PageBuf, 1, PAGE_BYTES, f);
    unsigned char *dst = DiskImage + static_cast<size_t>(page) * PAGE_BYTES;
    for (size_t k = 0; k < n; ++k) dst[k] = byt(PageBuf[k], text, false);
    put_word(fdir[fno].b, 32 + i, static_cast<unsigned>(page) * PAGE_REF_FACTOR);
    PageMap[page] = 'x';
  }
  std::fclose(f);
}

bool make_image(const char *src_dir, const char *image_path, bool fixlf) {
  return make_core(src_dir, image_path, fixlf, true);
}

bool make_image_file(const char *src_dir, const char *image_path, bool fixlf) {
  return make_core(src_dir, image_path, fixlf, fixlf);
}

namespace {

bool make_core(const char *src_dir, const char *image_path, bool fixlf, bool read_table) {
  // A Vandrel that has the image loaded would write its own copy back over
  // it: refused before anything is done or said.
  HostLock lock;
  if (image_in_use(image_path, true, lock)) return false;
  bool ok = build_image(src_dir, image_path, fixlf, read_table);
  unlock_file(lock);
  return ok;
}

bool build_image(const char *src_dir, const char *image_path, bool fixlf, bool read_table) {
  make_not_added = 0;
  format_image();
  clear_page_map();
  nfp_cursor = 0;
  if (read_table) ReadAsciiDef();

  tool_log = replace_open("make_img.log", tool_log_tmp);
  if (!tool_log) logger("@f@bCannot create file : make_img.log");

  for (int n = 0; n < FILE_COUNT; ++n) clear_entry(n);

  std::time_t now = std::time(nullptr);
  for (int n = 0; n < FIRST_ORDINARY_FILE; ++n) {
    const FixedFile &ff = fixed_files[n];
    dir_entry(n, ff.page, ff.size, &now, &now, ff.fixed, false);
  }
  for (int n = 0; n < FIRST_ORDINARY_FILE; ++n) {
    const FixedFile &ff = fixed_files[n];
    if (!name_entry(n, ff.name, src_dir, ff.check, ff.protect, false)) not_added();
  }

  std::vector<std::string> names;
  bool listed = list_directory(src_dir, names);
  if (!listed) {
    log_named("@f@bcannot open directory ", src_dir);
    close_tool_log();
    return false;
  }

  int fno = FIRST_ORDINARY_FILE;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string &entry = names[i];
    if (is_system_name(entry)) continue;
    int area = fixed_area_file(entry);
    if (area >= 0) {
      const FixedFile &ff = fixed_files[area];
      if (!dcpy(entry.c_str(), src_dir, ff.page, ff.size / PAGE_BYTES)) {
        // Its area keeps the formatting pattern: the image must not name it.
        name_entry(area, "", "", false, false, true);
        not_added();
      }
      continue;
    }
    add_unix_file(fno, entry.c_str(), src_dir, fixlf);
    ++fno;
    if (fno >= FILE_COUNT) {
      logger("@f@bMax file count reached");
      // Every ordinary file still unread is left out, and each is named.
      for (size_t k = i + 1; k < names.size(); ++k) {
        if (is_system_name(names[k]) || fixed_area_file(names[k]) >= 0) continue;
        log_named("@f@b  not added : ", shown_name(names[k].c_str()));
        ++make_not_added;
      }
      break;
    }
  }

  for (int copy = 0; copy < 2; ++copy) {
    int fpage = copy == 0 ? FDIR_PAGE : FDIR_BACK_PAGE;
    int npage = copy == 0 ? NDIR_PAGE : NDIR_BACK_PAGE;
    std::memcpy(DiskImage + static_cast<size_t>(fpage) * PAGE_BYTES, fdir, FDIR_BYTES);
    std::memcpy(DiskImage + static_cast<size_t>(npage) * PAGE_BYTES, ndir, NDIR_BYTES);
  }

  close_tool_log();
  logger("@fWriting filedirectories into image...");

  add_interleave();
  return write_image(image_path, true);
}

} // namespace
