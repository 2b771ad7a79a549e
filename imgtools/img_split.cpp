// img_split.cpp: writing the files of a cartridge image out as host files, with
// a listing of what was written. The image is read, de-interleaved, and every
// name entry in use becomes one host file, its bytes gathered page by page
// through the page table of the descriptor with the same index.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgtools/img_cde.h"
#include "host/fs.h"
#include "host/lock.h"
#include "host/replace_file.h"
#include "shell/host_ui.h"
#include "shell/settings.h"

static_assert(sizeof(FileDesc) == 256 && sizeof(NameEntry) == 32, "directory entries are packed");

namespace {

const char *const listing_header =
    "@f-ID--TP--PR----------------NAME---------SIZE-----Created----------Modified---";

void log_named(const char *prefix, const std::string &name) {
  std::string line = prefix + name;
  logger(line.c_str());
}

// A name from the image may only ever name a file inside the target directory,
// and never with a control character in it (a newline in a host file name, an
// escape sequence reaching the terminal).
bool usable_name(const char *name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  if (has_control_char(name)) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

// An image holds the Medos file system when the file directory's own
// descriptor (file 0) and the name directory's (file 2) place them at their
// fixed pages, where they were just read from.
bool has_file_directory() {
  return get_word(fdir[0].b, 32) == static_cast<unsigned>(FDIR_PAGE * PAGE_REF_FACTOR) &&
         get_word(fdir[2].b, 32) == static_cast<unsigned>(NDIR_PAGE * PAGE_REF_FACTOR);
}

// What one split must not write over: the files it has written itself (names
// that collide once cut at a blank or at 24 characters), the image being split
// and its own log. Files are compared by identity, so a host that folds letter
// case or a symbolic link in the target cannot lead onto one of them either.
struct SplitTargets {
  std::vector<HostFileId> ids;
  bool have_image = false, have_log = false;
  HostFileId image, log;
  bool log_here = false; // the target is the current directory, where "split_img.log" goes
};

// Why name cannot be used in dir, as the start of a log line; nullptr when it can.
const char *taken_because(const SplitTargets &t, const std::string &dir, const std::string &name) {
  if (t.log_here && name == "split_img.log") return " is the split's own log";
  HostFileId id;
  std::string path = dir + "/" + name;
  if (!file_id(path.c_str(), id)) return nullptr;
  if (t.have_image && id == t.image) return " is the image being split";
  if (t.have_log && id == t.log) return " is the split's own log";
  for (const HostFileId &w : t.ids)
    if (w == id) return " was already written by this split";
  return nullptr;
}

// The host name for the Medos name: the name itself, or when that is taken
// the first free "name~2", "name~3", ... (logged with the reason).
std::string host_name_for(const SplitTargets &t, const std::string &dir, const char *name) {
  std::string host = name;
  const char *why = taken_because(t, dir, host);
  if (!why) return host;
  for (int k = 2; taken_because(t, dir, host); ++k) host = std::string(name) + "~" + std::to_string(k);
  log_named("@f@b  ", shown_name(name) + why + ": this file is written as " + shown_name(host.c_str()));
  return host;
}

// Copies the file of descriptor d to out. A damaged descriptor never leads
// outside the page table or the disk: the length is cut to 96 pages and a page
// with an impossible reference is written as zeros. Returns false on a write error.
bool copy_file(const FileDesc &d, bool text, std::FILE *out) {
  int length = filesize(d);
  int len = length > MAX_FILE_BYTES ? MAX_FILE_BYTES : length;
  int bad_refs = 0;
  bool ok = true;
  unsigned char buf[PAGE_BYTES];
  for (int k = 0; k < len && ok; k += PAGE_BYTES) {
    int n = len - k < PAGE_BYTES ? len - k : PAGE_BYTES;
    unsigned ref = get_word(d.b, 32 + k / PAGE_BYTES);
    if (ref < static_cast<unsigned>(NIL_PAGE_REF)) {
      const unsigned char *src = DiskImage + static_cast<size_t>(ref / PAGE_REF_FACTOR) * PAGE_BYTES;
      for (int i = 0; i < n; ++i) buf[i] = byt(src[i], text, true);
    } else {
      std::memset(buf, 0, static_cast<size_t>(n));
      ++bad_refs;
    }
    ok = std::fwrite(buf, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
  }
  char line[128];
  if (length > MAX_FILE_BYTES) {
    std::snprintf(line, sizeof line, "@f@b  Length %d above %d bytes, cut to %d.", length, MAX_FILE_BYTES,
                  MAX_FILE_BYTES);
    logger(line);
  }
  if (bad_refs) {
    std::snprintf(line, sizeof line, "@f@b  %d page(s) without a valid page reference written as zeros.",
                  bad_refs);
    logger(line);
  }
  return ok;
}

// The split and its listing. With target_dir null nothing is written at all.
// read_table: load "ascii.def" even when fixlf is not set (the menu's split).
bool split_core(const char *image_path, const char *target_dir, bool fixlf, bool read_table) {
  bool write_files = target_dir != nullptr;
  // A Vandrel that has the image loaded may hold sectors not yet written to it.
  HostLock lock;
  if (write_files && image_in_use(image_path, false, lock)) return false;
  // An image whose in-place rewrite was cut short is half old, half new; the
  // good contents are in the kept copy beside it.
  std::string kept = replace_kept_copy(image_path);
  if (file_status(kept.c_str()).is_regular) {
    log_named("@f@b", kept + " holds the good contents of " + image_path +
                          ": its rewrite was cut short (Vandrel finishes it when it loads the image)");
    unlock_file(lock);
    return false;
  }
  if (read_table || fixlf) ReadAsciiDef();

  std::string log_tmp;
  std::FILE *slog = write_files ? replace_open("split_img.log", log_tmp) : nullptr;
  if (write_files && !slog) logger("@f@bCannot create file : split_img.log");

  SplitTargets targets;
  if (write_files) {
    targets.have_image = file_id(image_path, targets.image);
    targets.have_log = file_id("split_img.log", targets.log);
    HostFileId here, there;
    targets.log_here = file_id(".", here) && file_id(target_dir, there) && here == there;
  }

  HostFileStatus image_st = file_status(image_path);
  bool ok = read_image(image_path, DiskImageInterleaved);
  if (ok) {
    char line[160];
    if (image_st.size != static_cast<uint64_t>(DISK_BYTES)) {
      std::snprintf(line, sizeof line, "%llu bytes, not %d", static_cast<unsigned long long>(image_st.size),
                    DISK_BYTES);
      log_named("@f@b", std::string(image_path) + " is not a Medos image: " + line);
      ok = false;
    }
    remove_interleave();
    std::memcpy(fdir, DiskImage + static_cast<size_t>(FDIR_PAGE) * PAGE_BYTES, FDIR_BYTES);
    std::memcpy(ndir, DiskImage + static_cast<size_t>(NDIR_PAGE) * PAGE_BYTES, NDIR_BYTES);
    bool medos = has_file_directory();
    if (!medos) {
      log_named("@f@b", std::string(image_path) + " is not a Medos image: no file directory at page 2256");
      ok = false;
    }
    // A listing of what is not a file directory would be noise; the split goes
    // on, since it may still save files of a damaged cartridge.
    if (medos || write_files) logger(listing_header);

    for (int n = 0; n < FILE_COUNT && (medos || write_files); ++n) {
      if (!file_exists(n)) continue;
      const FileDesc &d = fdir[n];
      char name[NAME_LEN + 1];
      std::memcpy(name, ndir[n].b, NAME_LEN);
      name[NAME_LEN] = '\0';
      killspace(name);
      std::string shown = shown_name(name);
      std::string dir = write_files ? target_dir : "";
      bool text = fixlf && FileNameLookup(name);

      if (!usable_name(name)) {
        if (write_files)
          log_named("@f@bCannot create file : ", dir + "/" + shown);
        else
          log_named("@f@bUnusable file name : ", shown);
        ok = false;
        continue;
      }
      std::string host = write_files ? host_name_for(targets, dir, name) : name;
      std::string path = dir + "/" + host;
      std::string tmp;
      std::FILE *out = nullptr;
      if (write_files) {
        // A file of the split stays in the target directory: a symbolic link
        // there is not followed.
        out = replace_open(path.c_str(), tmp, REPLACE_NOFOLLOW);
        if (!out) {
          int err = errno;
          log_named("@f@bCannot create file : ", dir + "/" + shown_name(host.c_str()));
          if (err == ELOOP)
            logger("@f@b  a symbolic link: not followed");
          else
            log_reason(err);
          ok = false;
          continue;
        }
      }

      char created[PRDAT_LEN], modified[PRDAT_LEN];
      unsigned short w[4];
      std::memcpy(w, d.b + 18, sizeof w); // words 9 to 12, kept in disk byte order
      prdat(created, w[0], w[1]);
      prdat(modified, w[2], w[3]);
      char row[256]; // room for a name of 24 escaped bytes
      std::snprintf(row, sizeof row, "@f%3d   %c   %c %24s %6d  %s   %s", static_cast<int>(get_word(ndir[n].b, 13)),
                    text ? 'A' : '.', get_word(d.b, 8) != 0 ? 'P' : '.', shown.c_str(), filesize(d), created,
                    modified);
      if (slog) std::fprintf(slog, "%s\n", row);
      logger(row);

      if (!write_files) continue;
      bool written = copy_file(d, text, out);
      int err = errno;
      if (!written) {
        replace_abandon(out, tmp);
      } else {
        written = replace_commit(out, tmp, path.c_str(), REPLACE_NOFOLLOW);
        err = errno;
      }
      if (!written) {
        log_named("@f@bCannot write file : ", dir + "/" + shown_name(host.c_str()));
        log_reason(err);
        ok = false;
        continue;
      }
      HostFileId id;
      if (file_id(path.c_str(), id)) targets.ids.push_back(id);
    }
  }

  if (slog && !replace_commit(slog, log_tmp, "split_img.log")) logger("@f@bCannot write file : split_img.log");
  logger(" Ready...");
  if (write_files) logger(" Current image file has been splitted. ");
  unlock_file(lock);
  return ok;
}

} // namespace

bool split_image_file(const char *image_path, const char *target_dir, bool fixlf) {
  return split_core(image_path, target_dir, fixlf, false);
}

bool list_image_file(const char *image_path, bool fixlf) { return split_core(image_path, nullptr, fixlf, false); }

bool split_image(const char *target_dir, bool fixlf) {
  std::string path = std::string(SimDir) + "/" + SimDskImg;
  return split_core(path.c_str(), target_dir, fixlf, true);
}
