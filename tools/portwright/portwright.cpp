// portwright.cpp: the IDE drive behind the 8255 on the parallel port. Every ATA
// register access is bit-banged: the data lines carry a byte to or from a PPI
// port, the control lines address the PPI (bits 3-2) and strobe it.
#include "tools/portwright/portwright.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/signals.h"
#include "host/replace_file.h"
#include "tools/portwright/port_io.h"
#include "tools/common/port_address.h"

namespace pw {

unsigned short lpt_base = LPT_DEFAULT_BASE;
unsigned short wr_bffr[256];
unsigned short rd_bffr[256];
unsigned char DiskImage[IMG_SECTORS][IMG_SECTOR_BYTES];
unsigned char res;
unsigned char err;

// ---- PPI access ---------------------------------------------------------

// One write strobe to PPI register select while the data lines hold value.
void set_ppi(int select, int value) {
  port_outb(static_cast<unsigned char>(value), lpt_data());
  port_outb(static_cast<unsigned char>(select + 1), lpt_ctrl());
  port_outb(static_cast<unsigned char>(select), lpt_ctrl());
}

// Data lines to input (bit 5) around a read strobe (bit 1) on PPI register select.
int get_ppi(int select) {
  port_outb(static_cast<unsigned char>(select + 0x20), lpt_ctrl());
  port_outb(static_cast<unsigned char>(select + 0x22), lpt_ctrl());
  int value = port_inb(lpt_data());
  port_outb(static_cast<unsigned char>(select + 0x20), lpt_ctrl());
  port_outb(static_cast<unsigned char>(select), lpt_ctrl());
  return value;
}

bool open_port() {
  if (!port_io_available()) {
    std::fprintf(stderr, "portwright: port access is not available on this host\n");
    return false;
  }
  if (port_perm(lpt_data(), 3, 1) != 0) {
    std::perror("ioperm");
    return false;
  }
  port_outb(4, lpt_ctrl());
  set_ppi(PPI_CONTROL, PPI_MODE_WRITE);
  return true;
}

bool close_port() {
  if (port_perm(lpt_data(), 3, 0) != 0) {
    std::perror("ioperm");
    return false;
  }
  return true;
}

// ---- ATA access ---------------------------------------------------------

void ata_rst() {
  set_ppi(PPI_CONTROL, PPI_MODE_WRITE);
  set_ppi(PPI_PORT_A, 0x80); // reset line
  port_sleep_seconds(1);
  set_ppi(PPI_PORT_A, 0);
  ata_nbsy();
}

// Chip select, address 7 and read strobe held while the status is polled.
void ata_nbsy() {
  set_ppi(PPI_CONTROL, PPI_MODE_READ);
  set_ppi(PPI_PORT_A, 0x4F);
  long polls = 0;
  while ((get_ppi(PPI_PORT_B) & ATA_BSY) && !port_wait_expired(++polls)) {
  }
  set_ppi(PPI_PORT_A, 0x0F);
}

void ata_steq(int mask) {
  set_ppi(PPI_CONTROL, PPI_MODE_READ);
  set_ppi(PPI_PORT_A, 0x4F);
  long polls = 0;
  do {
    res = static_cast<unsigned char>(get_ppi(PPI_PORT_B));
  } while ((res & mask) != mask && !port_wait_expired(++polls));
  set_ppi(PPI_PORT_A, 0x0F);
  if (res & ATA_ERR) {
    err = static_cast<unsigned char>(ata_err());
    std::printf(" Stat : %2x  Err : %2x \n", res, err);
  }
}

int ata_err() {
  set_ppi(PPI_PORT_A, 0x49); // chip select, address 1, read strobe
  int value = get_ppi(PPI_PORT_B);
  set_ppi(PPI_PORT_A, 0x09);
  return value;
}

void ata_reg(int reg, int value) {
  ata_nbsy();
  ata_steq(ATA_DRDY);
  set_ppi(PPI_CONTROL, PPI_MODE_WRITE);
  set_ppi(PPI_PORT_B, value & 0xFF);
  set_ppi(PPI_PORT_C, 0);
  set_ppi(PPI_PORT_A, reg + 0x28); // chip select and write strobe
  set_ppi(PPI_PORT_A, reg + 0x08);
}

// Progress line, task file and command, then the wait for data request. A
// negative cylinder (track -2) only waits: the identify command was issued
// before.
static void setup_transfer(int track, int sector, int command) {
  int cylinder = track / 2;
  int head = track % 2;
  std::printf("\r C %5.5d H %2.2d S %2.2d ", cylinder, head, sector);
  if (cylinder >= 0) {
    ata_reg(2, 1);
    ata_reg(3, sector + 1);
    ata_reg(4, cylinder & 0xFF);
    ata_reg(5, (cylinder >> 8) & 0xFF);
    ata_reg(6, head);
    ata_reg(7, command);
  }
  ata_nbsy();
  ata_steq(ATA_DRDY | ATA_DRQ);
}

void write_sector(int track, int sector) {
  setup_transfer(track, sector, 0x30);
  set_ppi(PPI_CONTROL, PPI_MODE_WRITE);
  for (int j = 0; j < 256; ++j) {
    set_ppi(PPI_PORT_B, wr_bffr[j] & 0xFF);
    set_ppi(PPI_PORT_C, wr_bffr[j] >> 8);
    set_ppi(PPI_PORT_A, 0x08);
    set_ppi(PPI_PORT_A, 0x28);
    set_ppi(PPI_PORT_A, 0x08);
  }
}

// The PPI is still in read mode from the waits. In identification mode the
// bytes are taken in the opposite order, so the words arrive byte-swapped.
void read_sector(int track, int sector) {
  setup_transfer(track, sector, 0x20);
  bool ident = track / 2 < 0;
  for (int j = 0; j < 256; ++j) {
    set_ppi(PPI_PORT_A, 0x08);
    set_ppi(PPI_PORT_A, 0x48);
    int low, high;
    if (ident) {
      low = get_ppi(PPI_PORT_C);
      high = get_ppi(PPI_PORT_B);
    } else {
      low = get_ppi(PPI_PORT_B);
      high = get_ppi(PPI_PORT_C);
    }
    set_ppi(PPI_PORT_A, 0x08);
    rd_bffr[j] = static_cast<unsigned short>(((high & 0xFF) << 8) | (low & 0xFF));
  }
}

// ---- Small operations ---------------------------------------------------

unsigned short bswp(unsigned short w) {
  return static_cast<unsigned short>(((w & 0xFF) << 8) | (w >> 8));
}

void wrd(unsigned short w) {
  std::putchar(w & 0xFF);
  std::putchar(w >> 8);
}

void clr_sector(unsigned short *buf) { std::memset(buf, 0, 256 * sizeof buf[0]); }

void pchr(int c) {
  c &= 0x7F;
  std::putchar(c < 0x20 || c == 0x7F ? '.' : c);
}

// ---- Identification and dump --------------------------------------------

void id_sect(unsigned short *words) {
  std::printf("Number of cylinders %5d\n", bswp(words[1]));
  std::printf("Number of heads     %5d\n", bswp(words[3]));
  std::printf("Sectors per track   %5d\n", bswp(words[6]));
  std::printf("Number of logical cylinders %5d\n", bswp(words[54]));
  std::printf("Number of logical heads     %5d\n", bswp(words[55]));
  std::printf("Sectors per track   %5d\n", bswp(words[56]));
  std::printf("Model  : ");
  for (int i = 27; i <= 46; ++i) wrd(words[i]);
  std::printf("\n");
  unsigned short caps = bswp(words[49]);
  std::printf("Capabilities     %4x\n", caps);
  if (caps & 0x200) std::printf("LBA supported\n ");
}

void dump_sector(unsigned short *words, int n) {
  std::printf("---- Sector %d ----------\n", n);
  for (int line = 0; line < 16; ++line) {
    const unsigned short *w = words + line * 8;
    for (int i = 0; i < 8; ++i) std::printf("%4.4x ", w[i]);
    std::printf(" | ");
    for (int i = 0; i < 8; ++i) {
      pchr(w[i] >> 8);
      pchr(w[i] & 0xFF);
    }
    std::printf("\n");
  }
}

// ---- Start sequence -----------------------------------------------------

void drive_setup() {
  std::printf("Reset disk\n");
  ata_rst();
  std::printf("Read ID\n");
  ata_reg(7, 0xEC); // identify device
  read_sector(-2, 0);
  id_sect(rd_bffr);
  std::printf("Set ID\n");
  ata_reg(3, 3);
  ata_reg(6, 1);    // highest head number 1: 2 heads
  ata_reg(2, 50);   // 50 sectors per track
  ata_reg(7, 0x91); // initialise device parameters
  ata_reg(7, 0xEC);
  read_sector(-2, 0);
  id_sect(rd_bffr);
}

void drive_sleep() { ata_reg(7, 0x99); }

// ---- Images -------------------------------------------------------------

// Image file errors: the line the program has always printed, then the
// host's reason, both on standard error.
static void image_error(const char *what, const char *path, int err) {
  std::fflush(stdout);
  std::fprintf(stderr, "Imagefile %s %s\n", path, what);
  if (err) std::fprintf(stderr, "portwright: %s: %s\n", path, std::strerror(err));
}

bool load_lilith_image(const char *path) {
  std::FILE *f = std::fopen(path, "rb");
  if (!f) {
    image_error("not found", path, errno);
    return false;
  }
  unsigned char *bytes = &DiskImage[0][0];
  size_t got = std::fread(bytes, 1, sizeof DiskImage, f);
  bool longer = got == sizeof DiskImage && std::fgetc(f) != EOF;
  bool failed = std::ferror(f) != 0; // e.g. a directory: never write its "zeros"
  int err = errno;
  std::fclose(f);
  if (failed) {
    image_error("cannot be read", path, err);
    return false;
  }
  std::memset(bytes + got, 0, sizeof DiskImage - got);
  // A short or long file is most likely the wrong file: say what is written.
  std::fflush(stdout);
  if (got < sizeof DiskImage)
    std::fprintf(stderr, "Imagefile %s holds %lu bytes, not %ld: the rest of the disk is written with zeros\n",
                 path, static_cast<unsigned long>(got), IMG_BYTES);
  else if (longer)
    std::fprintf(stderr, "Imagefile %s is longer than %ld bytes: only the first %ld are written\n", path,
                 IMG_BYTES, IMG_BYTES);
  return true;
}

void write_image_tracks(int tracks) {
  if (tracks > IMG_TRACKS) tracks = IMG_TRACKS;
  for (int i = 0; i < tracks * IMG_TRACK_SECTORS; ++i) {
    const unsigned char *s = DiskImage[i];
    for (int j = 0; j < 128; ++j)
      wr_bffr[j] = static_cast<unsigned short>((s[2 * j] << 8) | s[2 * j + 1]);
    for (int j = 128; j < 256; ++j) wr_bffr[j] = 0;
    write_sector(i / IMG_TRACK_SECTORS, i % IMG_TRACK_SECTORS);
    if (i % IMG_TRACK_SECTORS == IMG_TRACK_SECTORS - 1) {
      // ATA sectors 49 and 50 of the track hold zeros.
      clr_sector(wr_bffr);
      write_sector(i / IMG_TRACK_SECTORS, 48);
      write_sector(i / IMG_TRACK_SECTORS, 49);
    }
  }
}

bool recover_image_tracks(std::FILE *f, int tracks) {
  if (tracks > IMG_TRACKS) tracks = IMG_TRACKS;
  unsigned char sector[IMG_SECTOR_BYTES];
  for (int t = 0; t < tracks; ++t) {
    for (int s = 0; s < IMG_TRACK_SECTORS; ++s) {
      read_sector(t, s);
      for (int j = 0; j < 128; ++j) {
        sector[2 * j] = static_cast<unsigned char>(rd_bffr[j] >> 8);
        sector[2 * j + 1] = static_cast<unsigned char>(rd_bffr[j] & 0xFF);
      }
      if (std::fwrite(sector, 1, sizeof sector, f) != sizeof sector) return false;
    }
  }
  return true;
}

bool write_lilith_image(const char *path) {
  if (!load_lilith_image(path)) return false;
  write_image_tracks(IMG_TRACKS);
  std::printf("\n");
  return true;
}

// A recovered image is read into a temporary file beside path, which replaces
// path only when every sector was written.
static std::FILE *open_recovery(const char *path, std::string &tmp) {
  std::FILE *f = replace_open(path, tmp);
  if (!f) image_error("not found", path, errno);
  return f;
}

static bool finish_recovery(std::FILE *f, const std::string &tmp, const char *path, bool ok) {
  int err = errno;
  if (ok) {
    ok = replace_commit(f, tmp, path);
    err = errno;
  } else {
    replace_abandon(f, tmp);
  }
  if (!ok) image_error("could not be written", path, err);
  return ok;
}

bool recover_lilith_image(const char *path) {
  std::string tmp;
  std::FILE *f = open_recovery(path, tmp);
  if (!f) return false;
  bool ok = recover_image_tracks(f, IMG_TRACKS);
  std::printf("\n");
  return finish_recovery(f, tmp, path, ok);
}

// ---- Command line -------------------------------------------------------

static const char usage_text[] =
    "Usage: portwright [--port ADDR] setup\n"
    "       portwright [--port ADDR] write IMAGE\n"
    "       portwright [--port ADDR] read IMAGE\n"
    "       portwright --help | --version\n";

static void help() {
  std::fputs(usage_text, stdout);
  std::printf("\n"
              "Prepares an IDE disk on the 8255 interface at a parallel port for Lilith\n"
              "cartridge images and moves images onto and off it.\n"
              "\n"
              "  setup         reset the drive, list its identification, give it the\n"
              "                cartridge geometry (2 heads, 50 sectors per track) and list\n"
              "                the identification again\n"
              "  write IMAGE   the set-up, then write the cartridge image file IMAGE\n"
              "                (9633792 bytes) onto the drive\n"
              "  read IMAGE    the set-up, then read the cartridge image off the drive\n"
              "                into the file IMAGE (replaced whole)\n"
              "\n"
              "  --port ADDR   the parallel port's base address, 0x%X by default\n"
              "                (hexadecimal with 0x, or decimal)\n"
              "  -h, --help    this text\n"
              "  -V, --version the version\n"
              "\n"
              "Without a command nothing is done and the drive is not touched. Every run\n"
              "ends with the drive put to sleep. The geometry lasts until the drive is\n"
              "reset or powered off, so write and read set it again. Direct port access\n"
              "needs the privilege for ioperm (run as root). Exit status: 0 on success,\n"
              "1 when the image or the port cannot be used, 2 for a wrong command line.\n",
              LPT_DEFAULT_BASE);
}

static int usage_error() {
  std::fflush(stdout);
  std::fputs(usage_text, stderr);
  std::fputs("Try 'portwright --help' for more information.\n", stderr);
  return 2;
}

int portwright_main(int argc, char **argv) {
  ignore_file_size_signal();
  lpt_base = LPT_DEFAULT_BASE;
  const int opt_status = scan_port_options(argc, argv, "portwright", lpt_base, help, usage_error);
  if (opt_status >= 0) return opt_status;
  enum { SETUP, WRITE, READ } mode;
  const char *image = nullptr;
  int nargs = argc - optind;
  const char *cmd = nargs > 0 ? argv[optind] : "";
  if (nargs == 1 && std::strcmp(cmd, "setup") == 0) {
    mode = SETUP;
  } else if (nargs == 2 && std::strcmp(cmd, "write") == 0) {
    mode = WRITE;
    image = argv[optind + 1];
  } else if (nargs == 2 && std::strcmp(cmd, "read") == 0) {
    mode = READ;
    image = argv[optind + 1];
  } else {
    return usage_error();
  }

  // The image file is checked before the drive is touched.
  std::string tmp;
  std::FILE *out = nullptr;
  if (mode == WRITE && !load_lilith_image(image)) return 1;
  if (mode == READ && !(out = open_recovery(image, tmp))) return 1;
  if (!open_port()) {
    if (out) replace_abandon(out, tmp);
    return 1;
  }
  drive_setup();
  bool ok = true;
  if (mode == WRITE) {
    write_image_tracks(IMG_TRACKS);
    std::printf("\n");
  } else if (mode == READ) {
    ok = recover_image_tracks(out, IMG_TRACKS);
    std::printf("\n");
    ok = finish_recovery(out, tmp, image, ok);
  }
  // Sleep only after the transfer: a sleeping drive answers nothing but a reset.
  drive_sleep();
  if (!close_port()) return 1;
  std::fflush(stdout);
  return ok ? 0 : 1;
}

} // namespace pw
