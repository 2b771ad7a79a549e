// img_split.cpp: writing the files of a cartridge image out as host files, with
// a listing of what was written. The image is read, de-interleaved, and every
// name entry in use becomes one host file, its bytes gathered page by page
// through the page table of the descriptor with the same index.
#include <cstdio>
#include <cstring>
#include <string>

#include "imgtools/img_cde.h"
#include "shell/host_fs.h"
#include "shell/replace_file.h"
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

// A name from the image may only ever name a file inside the target directory.
bool usable_name(const char *name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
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
bool split_core(const char *image_path, const char *target_dir, bool fixlf) {
  bool write_files = target_dir != nullptr;
  if (write_files || fixlf) ReadAsciiDef();

  std::string log_tmp;
  std::FILE *slog = write_files ? replace_open("split_img.log", log_tmp) : nullptr;
  if (write_files && !slog) logger("@f@bCannot create file : split_img.log");

  bool ok = read_image(image_path, DiskImageInterleaved);
  if (ok) {
    remove_interleave();
    std::memcpy(fdir, DiskImage + static_cast<size_t>(FDIR_PAGE) * PAGE_BYTES, FDIR_BYTES);
    std::memcpy(ndir, DiskImage + static_cast<size_t>(NDIR_PAGE) * PAGE_BYTES, NDIR_BYTES);
    logger(listing_header);

    for (int n = 0; n < FILE_COUNT; ++n) {
      if (!file_exists(n)) continue;
      const FileDesc &d = fdir[n];
      char name[NAME_LEN + 1];
      std::memcpy(name, ndir[n].b, NAME_LEN);
      name[NAME_LEN] = '\0';
      killspace(name);
      std::string path = std::string(write_files ? target_dir : "") + "/" + name;
      bool text = fixlf && FileNameLookup(name);

      if (!usable_name(name)) {
        if (write_files)
          log_named("@f@bCannot create file : ", path);
        else
          log_named("@f@bUnusable file name : ", name);
        ok = false;
        continue;
      }
      std::string tmp;
      std::FILE *out = nullptr;
      if (write_files) {
        out = replace_open(path.c_str(), tmp);
        if (!out) {
          log_named("@f@bCannot create file : ", path);
          ok = false;
          continue;
        }
      }

      char created[PRDAT_LEN], modified[PRDAT_LEN];
      unsigned short w[4];
      std::memcpy(w, d.b + 18, sizeof w); // words 9 to 12, kept in disk byte order
      prdat(created, w[0], w[1]);
      prdat(modified, w[2], w[3]);
      char row[160];
      std::snprintf(row, sizeof row, "@f%3d   %c   %c %24s %6d  %s   %s", static_cast<int>(get_word(ndir[n].b, 13)),
                    text ? 'A' : '.', get_word(d.b, 8) != 0 ? 'P' : '.', name, filesize(d), created, modified);
      if (slog) std::fprintf(slog, "%s\n", row);
      logger(row);

      if (!write_files) continue;
      bool written = copy_file(d, text, out);
      if (!written) {
        replace_abandon(out, tmp);
      } else {
        written = replace_commit(out, tmp, path.c_str());
      }
      if (!written) {
        log_named("@f@bCannot write file : ", path);
        ok = false;
      }
    }
  }

  if (slog && !replace_commit(slog, log_tmp, "split_img.log")) logger("@f@bCannot write file : split_img.log");
  logger(" Ready...");
  if (write_files) logger(" Current image file has been splitted. ");
  return ok;
}

} // namespace

bool split_image_file(const char *image_path, const char *target_dir, bool fixlf) {
  return split_core(image_path, target_dir, fixlf);
}

bool list_image_file(const char *image_path, bool fixlf) { return split_core(image_path, nullptr, fixlf); }

bool split_image(const char *target_dir, bool fixlf) {
  std::string path = std::string(SimDir) + "/" + SimDskImg;
  return split_core(path.c_str(), target_dir, fixlf);
}
