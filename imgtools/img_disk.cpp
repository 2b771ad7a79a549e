// img_disk.cpp: the cartridge as the image tools see it. Medos numbers the
// 37,632 sectors logically; the image file holds them in the controller's
// cylinder/head/sector order, interleaved within each track by a factor of 3 on
// cylinders 0 to 14 (boot and dump area) and 12 on the rest.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgtools/img_cde.h"
#include "host/fs.h"
#include "host/lock.h"
#include "host/open.h"
#include "host/replace_file.h"
#include "shell/host_ui.h"

unsigned char DiskImage[DISK_BYTES];
unsigned char DiskImageInterleaved[DISK_BYTES];

void log_reason(int err) {
  if (err == 0) return;
  std::string line = std::string("@f@b  ") + std::strerror(err);
  logger(line.c_str());
}

unsigned get_word(const unsigned char *p, int w) {
  return (static_cast<unsigned>(p[2 * w]) << 8) | p[2 * w + 1];
}

void put_word(unsigned char *p, int w, unsigned value) {
  p[2 * w] = static_cast<unsigned char>((value >> 8) & 0xFF);
  p[2 * w + 1] = static_cast<unsigned char>(value & 0xFF);
}

int sect_xlate(int j) {
  int c = j / CYL_SECTORS;
  int h = (j / TRACK_SECTORS) % 2;
  int r = j % TRACK_SECTORS;
  int f = c < 15 ? 3 : 12;
  int p = (r * f) % TRACK_SECTORS + (r * f) / TRACK_SECTORS;
  return c * CYL_SECTORS + h * TRACK_SECTORS + p;
}

void add_interleave() {
  for (int j = 0; j < DISK_SECTORS; ++j)
    std::memcpy(DiskImageInterleaved + static_cast<size_t>(sect_xlate(j)) * SECTOR_BYTES,
                DiskImage + static_cast<size_t>(j) * SECTOR_BYTES, SECTOR_BYTES);
}

void remove_interleave() {
  for (int j = 0; j < DISK_SECTORS; ++j)
    std::memcpy(DiskImage + static_cast<size_t>(j) * SECTOR_BYTES,
                DiskImageInterleaved + static_cast<size_t>(sect_xlate(j)) * SECTOR_BYTES, SECTOR_BYTES);
}

void format_image() {
  unsigned char pattern[SECTOR_BYTES];
  for (int k = 0; k < SECTOR_BYTES / 2; ++k) put_word(pattern, k, static_cast<unsigned>(k));
  for (int i = 0; i < DISK_SECTORS; ++i) {
    unsigned char *s = DiskImage + static_cast<size_t>(i) * SECTOR_BYTES;
    std::memcpy(s, pattern, SECTOR_BYTES);
    put_word(s, 0, static_cast<unsigned>(i));
    put_word(s, 127, 0xFFFFu - static_cast<unsigned>(i));
  }
  logger("@fFormatting virtual disk...");
}

bool read_image(const char *path, unsigned char *buffer) {
  // Only a regular file is an image: opening a FIFO would wait for a writer,
  // and a device would be read for ever or block.
  std::FILE *f = file_status(path).is_regular ? host_fopen(path, "rb") : nullptr;
  if (!f) {
    std::string line = std::string("@f@bImagefile ") + path + " not found";
    logger(line.c_str());
    return false;
  }
  size_t got = std::fread(buffer, 1, DISK_BYTES, f);
  std::fclose(f);
  if (got < static_cast<size_t>(DISK_BYTES)) {
    // What lies beyond a short file is not left over from an earlier image.
    std::memset(buffer + got, 0, DISK_BYTES - got);
    std::fputs("-- Vandrel : Cannot read image file --\n\n", stdout);
    std::fflush(stdout);
  }
  return true;
}

bool image_in_use(const char *path, bool writing, HostLock &lock) {
  long holder = 0;
  if (lock_file(path, writing, lock, holder) != LockResult::busy) return false;
  std::string line = std::string("@f@bImage file ") + path + " is in use by " + lock_holder_text(holder);
  logger(line.c_str());
  return true;
}

bool write_image(const char *path, bool locked) {
  // A Vandrel that has the image loaded would write its own copy back over it.
  HostLock lock;
  if (!locked && image_in_use(path, true, lock)) return false;
  std::string tmp;
  std::FILE *f = replace_open(path, tmp);
  bool ok = f != nullptr;
  int err = errno;
  if (ok && std::fwrite(DiskImageInterleaved, 1, DISK_BYTES, f) != static_cast<size_t>(DISK_BYTES)) {
    err = errno;
    replace_abandon(f, tmp);
    ok = false;
  } else if (ok) {
    ok = replace_commit(f, tmp, path);
    err = errno;
  }
  std::string line = std::string(ok ? "@fWriting image file " : "@f@bCannot write image file ") + path;
  logger(line.c_str());
  if (!ok) log_reason(err);
  unlock_file(lock);
  return ok;
}
