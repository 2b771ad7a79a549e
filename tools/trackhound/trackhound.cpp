// trackhound.cpp: receives a Lilith cartridge from the disk-reader interface
// on the parallel port and writes it as a non-interleaved image. The interface
// puts a byte on the data lines and pulls status bit 3 low after our strobe,
// and raises bit 3 again once it has seen our acknowledge.
#include "tools/trackhound/trackhound.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/signals.h"
#include "host/replace_file.h"
#include "tools/common/port_address.h"
#include "tools/trackhound/th_port.h"

unsigned short lpt_base = LPT_DEFAULT_BASE;
unsigned char DiskImage[DISK_SECTORS * SECTOR_BYTES];
unsigned char buff[256];
int sect_id = 0;
bool sect_ok = true;
int cnt = 0;
int chk = 1;
int crcr = 0;
int crct = 0;
std::FILE *logfile = nullptr;

void reset_reader_state() {
  std::memset(DiskImage, 0, sizeof DiskImage);
  std::memset(buff, 0, sizeof buff);
  sect_id = 0;
  sect_ok = true;
  cnt = 0;
  chk = 1;
  crcr = 0;
  crct = 0;
}

int rdprt() {
  port_outb(CTRL_REQUEST, lpt_ctrl());
  while (port_inb(lpt_stat()) & STAT_READY) {
  }
  int byte = port_inb(lpt_data());
  port_outb(CTRL_ACK, lpt_ctrl());
  while (!(port_inb(lpt_stat()) & STAT_READY)) {
  }
  return byte;
}

static void to_log(const char *fmt, ...) {
  if (!logfile) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(logfile, fmt, ap);
  va_end(ap);
}

// Reads the text of a record up to its ";" (not stored) into buff. The
// interface sends at most 255 characters; anything beyond is read and dropped.
static void read_text() {
  std::size_t n = 0;
  for (;;) {
    int c = rdprt();
    if (c == ';') break;
    if (n < sizeof buff - 1) buff[n++] = static_cast<unsigned char>(c);
  }
  buff[n] = 0;
}

// A hexadecimal number at the start of text, as "%x" reads it, except that a
// minus sign is refused (it would name a sector before the disk). False when
// there is none.
static bool parse_hex(const char *text, unsigned long long &value, const char **rest) {
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  if (*p == '-') {
    if (rest) *rest = text;
    return false;
  }
  char *end = nullptr;
  value = std::strtoull(p, &end, 16);
  if (rest) *rest = end;
  if (end == p) {
    if (rest) *rest = text;
    return false;
  }
  return true;  // an overflow reads as the largest value: beyond any disk
}

void read_sect_id() {
  read_text();
  const char *text = reinterpret_cast<const char *>(buff);
  const char *rest = text;
  unsigned long long id = 0;
  if (!parse_hex(text, id, &rest)) {
    // No identifier: there is no sector to put the data into.
    std::printf("ERR :unreadable sector header \"%s\", its data dropped\n", text);
    to_log("ERR :unreadable sector header \"%s\", its data dropped\n", text);
    sect_ok = false;
    cnt = cnt + 1;
    return;
  }
  // The status word: the next blank-delimited word, as "%s" reads it.
  char status[sizeof buff] = "";
  while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r' || *rest == '\f' || *rest == '\v') ++rest;
  std::size_t n = 0;
  while (rest[n] && rest[n] != ' ' && rest[n] != '\t' && rest[n] != '\n' && rest[n] != '\r' && rest[n] != '\f' &&
         rest[n] != '\v' && n < sizeof status - 1) {
    status[n] = rest[n];
    ++n;
  }
  status[n] = 0;

  sect_ok = id < static_cast<unsigned long long>(DISK_SECTORS);
  sect_id = id > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(id);
  if (!sect_ok) {
    // Data for a sector beyond the image have nowhere to go.
    std::printf("ERR :sector %llu beyond the end of the disk, its data dropped\n", id);
    to_log("ERR :sector %llu beyond the end of the disk, its data dropped\n", id);
  } else {
    while (chk == 1 && cnt < sect_id) {
      std::printf("ERR :missing sector %d\n", cnt);
      to_log("ERR :missing sector %d\n", cnt);
      cnt = cnt + 1;
    }
  }
  std::printf("Cnt= %4.4x  Sect= %4.4llx %s ", cnt, id, status);
  to_log("C) %4.4x S) %4.4llx %s ", cnt, id, status);
  cnt = cnt + 1;
}

int sect_checksum(const unsigned char *data) {
  int c = 0;
  for (int i = 0; i < SECTOR_BYTES; ++i) c = (c * 4 + data[i]) % 13000;
  return c;
}

void read_sect_dta() {
  crcr = 0;
  for (int i = 0; i < SECTOR_BYTES; ++i) buff[i] = static_cast<unsigned char>(rdprt());
  if (rdprt() != ';') std::printf("Sync error");
  if (sect_ok) std::memcpy(DiskImage + static_cast<std::size_t>(sect_id) * SECTOR_BYTES, buff, SECTOR_BYTES);
  crcr = sect_checksum(buff);
}

void check_crc() {
  read_text();
  unsigned long long value = 0;
  if (parse_hex(reinterpret_cast<const char *>(buff), value, nullptr)) {
    crct = value > static_cast<unsigned long long>(INT_MAX) ? -1 : static_cast<int>(value);
    std::printf(" R=%4.4x T=%4.4llx ", crcr, value);
    to_log(" R=%4.4x T=%4.4llx ", crcr, value);
  } else {
    // A checksum that cannot be read never vouches for the sector.
    crct = -1;
    std::printf(" R=%4.4x T=???? ", crcr);
    to_log(" R=%4.4x T=???? ", crcr);
  }
  if (crcr == crct) {
    std::printf(" OK\n");
    to_log(" OK\n");
  } else {
    std::printf(" ER\n");
    to_log(" ER\n");
  }
}

// Gives the ports back; false (after perror) when that is refused.
static bool release_port() {
  if (port_perm(lpt_base, 3, 0) != 0) {
    std::fflush(stdout);
    std::perror("ioperm");
    return false;
  }
  return true;
}

static const char usage_text[] =
    "Usage : Trackhound <dskname>\n"
    "        Trackhound [--port ADDR] <dskname>\n"
    "        Trackhound --help | --version\n";

static void help() {
  std::fputs(usage_text, stdout);
  std::printf("\n"
              "Copies a Lilith cartridge from the disk-reader interface on a parallel port\n"
              "into <dskname>.img_ni (sector n at offset n x 256, not interleaved), with a\n"
              "log of every sector in <dskname>.log, both in the current directory. It\n"
              "waits for Enter before the transfer starts.\n"
              "\n"
              "  --port ADDR   the parallel port's base address, 0x%X by default\n"
              "                (hexadecimal with 0x, or decimal)\n"
              "  -h, --help    this text\n"
              "  -V, --version the version\n"
              "\n"
              "Direct port access needs the privilege for ioperm (run as root). Exit\n"
              "status: 0 when the image has been written, 1 when the port, the log or\n"
              "the image cannot be used, 2 for a wrong command line.\n",
              LPT_DEFAULT_BASE);
}

static int usage_error() {
  std::fflush(stdout);
  std::fputs(usage_text, stderr);
  std::fputs("Try 'Trackhound --help' for more information.\n", stderr);
  return 2;
}

int trackhound_main(int argc, char **argv, std::FILE *keys) {
  ignore_file_size_signal();
  lpt_base = LPT_DEFAULT_BASE;
  const int opt_status = scan_port_options(argc, argv, "Trackhound", lpt_base, help, usage_error);
  if (opt_status >= 0) return opt_status;
  if (argc - optind != 1) return usage_error();
  char base[73] = "";
  if (std::sscanf(argv[optind], "%72s", base) != 1) base[0] = 0;
  char logname[100], imgname[100];
  std::snprintf(logname, sizeof logname, "%s.log", base);
  std::snprintf(imgname, sizeof imgname, "%s.img_ni", base);
  std::printf("logging into %s\n", logname);
  std::fflush(stdout);

  if (!port_io_available()) {
    std::fprintf(stderr, "Trackhound: port access is not available on this host\n");
    return 1;
  }
  if (port_perm(lpt_base, 3, 1) != 0) {
    std::perror("ioperm");
    return 1;
  }

  port_outb(CTRL_IDLE, lpt_ctrl());
  std::printf("Any key to start...");
  std::fflush(stdout);
  if (keys) std::getc(keys);
  port_outb(CTRL_REQUEST, lpt_ctrl());
  std::printf("Started...");
  std::fflush(stdout);

  // Both files are made before the first byte is taken, so a run whose
  // results could not be kept stops before it has read anything. The image
  // goes to a temporary file first, so nothing is touched if that fails.
  reset_reader_state();
  std::string tmp;
  std::FILE *img = replace_open(imgname, tmp);
  if (!img) {
    int e = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "\nTrackhound: cannot create the image file %s: %s\n", imgname, std::strerror(e));
    release_port();
    return 1;
  }
  logfile = std::fopen(logname, "w");
  if (!logfile) {
    int e = errno;
    replace_abandon(img, tmp);
    std::fflush(stdout);
    std::fprintf(stderr, "\nTrackhound: cannot create the log file %s: %s\n", logname, std::strerror(e));
    release_port();
    return 1;
  }

  char tag[5] = {0, 0, 0, 0, 0};
  for (bool done = false; !done;) {
    for (int i = 0; i < 4; ++i) tag[i] = static_cast<char>(rdprt());
    if (!std::memcmp(tag, "SCT ", 4) || !std::memcmp(tag, "[CT ", 4)) {
      read_sect_id();
    } else if (!std::memcmp(tag, "DTA ", 4)) {
      read_sect_dta();
    } else if (!std::memcmp(tag, "CRC ", 4)) {
      check_crc();
    } else if (!std::memcmp(tag, "RST;", 4)) {
      std::printf("Error reset");
      to_log("ERRor reset\n");
      chk = 0;
    } else if (!std::memcmp(tag, "CK0;", 4)) {
      chk = 0;
    } else if (!std::memcmp(tag, "END;", 4) || !std::memcmp(tag, " ND;", 4)) {
      chk = 0;
      done = true;
    } else {
      std::printf("Sync error - %s\nResyncing...", tag);
      while (rdprt() != ';') {
      }
    }
  }

  std::fclose(logfile);
  logfile = nullptr;
  std::printf("Generating non-interleaved image %s\n", imgname);
  std::printf("Postprocess with ./pagesmith -parchk \n");
  std::fflush(stdout);

  int status = 0;
  bool written = std::fwrite(DiskImage, 1, sizeof DiskImage, img) == sizeof DiskImage;
  if (!written) {
    int e = errno;
    replace_abandon(img, tmp);
    errno = e;
  } else {
    written = replace_commit(img, tmp, imgname);
  }
  if (!written) {
    int e = errno;
    std::fprintf(stderr, "Trackhound: cannot write the image file %s: %s\n", imgname, std::strerror(e));
    status = 1;
  }

  rdprt();
  if (!release_port()) return 1;
  if (written) std::printf("Image has been written");
  std::fflush(stdout);
  return status;
}
