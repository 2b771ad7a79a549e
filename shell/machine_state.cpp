// machine_state.cpp: the state file (the list of every device's state table
// is machine_devices.cpp). A file is a short plain header (so that a foreign or newer file is
// known before anything is decompressed), a zlib-compressed body of named
// sections, one per device, each a list of named rows, and a CRC-32 over all
// of it. A restore reads and checks the whole file, and every host file it
// names, into scratch space before it changes one byte of the machine.
#include "shell/machine_state.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_floppy.h"
#include "io/io_proc.h"
#include "host/fs.h"
#include "host/open.h"
#include "shell/host_ui.h"
#include "shell/input_log.h"
#include "shell/name_text.h"
#include "shell/loops.h"
#include "host/replace_file.h"
#include "shell/settings.h"
#include "shell/version.h"
#include "shell/zlib_format.h"

namespace {

// With fold the lengths are compared first, so the loop can index both strings with one counter.
// The casts to unsigned char matter because tolower is undefined for negative values other than
// EOF.
bool same_name(const char *a, const std::string &b, bool fold) {
  if (!fold) return b == a;
  size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The row named name in any device (or in dev only), exactly, else ignoring case.
bool find_row(const std::string &name, const StateDevice *only, StateRef &ref) {
  // The exact pass runs over the whole list before the pass that ignores case, so an exact match
  // in a later device beats a near match in an earlier one.
  for (int fold = 0; fold < 2; ++fold)
    for (size_t d = 0; d < machine_state_count; ++d) {
      const StateDevice *dev = machine_state[d];
      if (only && dev != only) continue;
      for (size_t k = 0; k < dev->count; ++k)
        if (same_name(dev->rows[k].name, name, fold != 0)) {
          ref.device = dev;
          ref.row = &dev->rows[k];
          return true;
        }
    }
  return false;
}

uint32_t crc_of(const void *p, size_t n) { return crc32_of(p, n); }

// ---- writing ----

void put_u8(std::string &o, unsigned v) { o.push_back(static_cast<char>(v & 0xFF)); }
// The low byte goes first whatever the host's byte order: 0x1234 is stored as 34 12. The wider
// writers build on this one, and Reader puts the values together in the same order.
void put_u16(std::string &o, unsigned v) {
  put_u8(o, v);
  put_u8(o, v >> 8);
}
void put_u32(std::string &o, uint32_t v) {
  put_u16(o, v & 0xFFFF);
  put_u16(o, v >> 16);
}
void put_u64(std::string &o, uint64_t v) {
  put_u32(o, static_cast<uint32_t>(v));
  put_u32(o, static_cast<uint32_t>(v >> 32));
}
// The length takes a single byte, so a name must fit in 255 bytes. Longer data goes through
// put_blob, which has a four-byte length.
void put_name(std::string &o, const std::string &s) {
  put_u8(o, static_cast<unsigned>(s.size()));
  o.append(s, 0, 255);
}
void put_blob(std::string &o, const std::string &s) {
  put_u32(o, static_cast<uint32_t>(s.size()));
  o += s;
}

// ---- reading ----

struct Reader {
  // The bytes are borrowed, so the string behind them must outlive the Reader.
  const unsigned char *p;
  size_t n, pos = 0;
  // Once set, this stays set: later reads give 0 or an empty string and do not move pos. Callers
  // can therefore read several fields in a row and test bad once at the end.
  bool bad = false;
  bool take(size_t k) {
    // Since pos never passes n, n - pos cannot wrap. Writing the test as pos + k > n could
    // overflow for a huge k taken from a damaged file.
    if (bad || n - pos < k) {
      bad = true;
      return false;
    }
    return true;
  }
  unsigned u8() { return take(1) ? p[pos++] : 0; }
  unsigned u16() {
    // The low byte is read in its own statement because C++ does not fix the order in which the
    // two operands of | are evaluated. The wider readers do the same.
    unsigned lo = u8();
    return lo | (u8() << 8);
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  uint64_t u64() {
    uint64_t lo = u32();
    return lo | (static_cast<uint64_t>(u32()) << 32);
  }
  std::string bytes(size_t k) {
    if (!take(k)) return std::string();
    std::string s(reinterpret_cast<const char *>(p + pos), k);
    pos += k;
    return s;
  }
  std::string name() { return bytes(u8()); }
  std::string blob() { return bytes(u32()); }
  // After a failed read pos can stay short of n for good, so a loop over the data has to test bad
  // as well as done() or it would not end.
  bool done() const { return pos == n; }
};

constexpr char MAGIC[8] = {'V', 'a', 'n', 'd', 'r', 'e', 'l', 'S'};
// The version text has a fixed width so that the fields after it stay at fixed offsets. The whole
// header comes to 52 bytes.
constexpr size_t VERSION_FIELD = 16;
// magic, format, version text, format flags, steps, two PROM CRCs, body sizes
constexpr size_t HEADER_BYTES = 8 + 2 + VERSION_FIELD + 2 + 8 + 4 + 4 + 4 + 4;

// ---- the parts that are host files ----
// A state names host files only by their role in this run: the cartridge by
// its name in the image directory (and its sum), the ST419 by its one fixed
// place, a floppy transfer by the name the Lilith gave it, inside the floppy
// directory. No path is ever taken from the file.

// What a received floppy file or the keyboard's stream may bring into a state:
// far above a floppy's or a command file's size, and it bounds what a restore
// decompresses.
constexpr size_t PART_MAX = size_t{16} << 20;

// The loaded image's file name, without its directory.
std::string base_of(const std::string &path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The cartridge: the image file's name and sum as loaded, then the sectors
// written since, in the order of dsk_sector_written.
bool cartridge_section(std::string &o, std::string &) {
  put_u8(o, SimDskRead ? 1 : 0);
  if (!SimDskRead) return true;
  put_name(o, base_of(dsk_image_path()));
  put_u64(o, dsk_loaded_sum);
  std::string sectors;
  uint32_t n = 0;
  for (uint32_t k = 0; k < static_cast<uint32_t>(DSK_SECTORS); ++k)
    if (dsk_sector_written[k / 8] & (1u << (k % 8))) {
      ++n;
      sectors.append(reinterpret_cast<const char *>(dsk_image) + static_cast<size_t>(k) * DSK_SECTOR_BYTES,
                     DSK_SECTOR_BYTES);
    }
  put_u32(o, n);
  o += sectors;
  return true;
}

// The ST419: whether the file is open and the CRC of what it holds.
bool st419_section(std::string &o, std::string &error) {
  put_u8(o, sim_mfm_open ? 1 : 0);
  if (!sim_mfm_open) return true;
  // The file is read back by its path below, so bytes still in the stdio buffer must reach it
  // first or the CRC would miss them.
  if (mfm_image) std::fflush(mfm_image);
  std::string data;
  if (!read_regular_file(MFM_IMAGE_PATH, STATE_FILE_MAX * 4, data, error)) {
    error = std::string(MFM_IMAGE_PATH) + ": " + error;
    return false;
  }
  // Just the name, size and CRC are kept, not the contents. A restore thus needs the image file to
  // be the same as at the save.
  put_name(o, MFM_IMAGE_PATH);
  put_u64(o, data.size());
  put_u32(o, crc_of(data.data(), data.size()));
  return true;
}

// The floppy server's open file: none, one being read (its position, CRC and
// size; its name is the filename row), or one being received (what its
// temporary file holds so far).
bool floppy_section(std::string &o, std::string &error) {
  using namespace floppy;
  if (!file) {
    put_u8(o, 0);
    return true;
  }
  if (!file_writing) {
    long pos = std::ftell(file);
    std::string data;
    if (pos < 0 || !read_regular_file(file_path, STATE_FILE_MAX, data, error)) {
      error = std::string(file_path) + ": " + (pos < 0 ? std::strerror(errno) : error);
      return false;
    }
    put_u8(o, 1);
    put_u64(o, static_cast<uint64_t>(pos));
    put_u32(o, crc_of(data.data(), data.size()));
    put_u64(o, data.size());
    return true;
  }
  std::fflush(file);
  std::string data;
  if (!read_regular_file(file_tmp.c_str(), PART_MAX, data, error)) {
    error = "the floppy file being received (" + file_tmp + "): " + error;
    return false;
  }
  put_u8(o, 2);
  put_blob(o, data);
  return true;
}

// The floppy's transmit queue: only the bytes still to be sent.
bool queue_section(std::string &o, std::string &) {
  const uint32_t mask = floppy::TX_BFFR_SIZE - 1;
  for (uint32_t i = 0, n = (floppy::wptr - floppy::rptr) & mask; i < n; ++i)
    o.push_back(static_cast<char>(floppy::tx_bffr[(floppy::rptr + i) & mask]));
  return true;
}

// The command-file stream: what it has still to type.
bool stream_section(std::string &o, std::string &error) {
  if (!SimRdCmdf || !SimCmdf) {
    put_u8(o, 0);
    return true;
  }
  long pos = std::ftell(SimCmdf);
  if (pos < 0) {
    error = std::string("the keyboard's command file: ") + std::strerror(errno);
    return false;
  }
  std::string rest;
  char buf[4096];
  size_t k;
  while (rest.size() <= PART_MAX && (k = std::fread(buf, 1, sizeof buf, SimCmdf)) > 0) rest.append(buf, k);
  std::clearerr(SimCmdf);
  std::fseek(SimCmdf, pos, SEEK_SET);
  if (rest.size() > PART_MAX) {
    error = "the keyboard has more than " + std::to_string(PART_MAX >> 20) + " MiB still to type";
    return false;
  }
  put_u8(o, 1);
  put_blob(o, rest);
  return true;
}

// ---- the decoded file, before it is committed ----

// A piece of the decompressed body.
struct Span {
  const unsigned char *p = nullptr;
  size_t n = 0;
  std::string text() const { return std::string(reinterpret_cast<const char *>(p), n); }
};

struct Decoded {
  StateHeader h;
  std::string body; // the decompressed body, which the spans point into
  // Per device of machine_state: each saved row's bytes (or missing).
  std::vector<std::vector<Span>> rows;
  std::vector<std::vector<bool>> have;
  std::vector<bool> have_device;
  // The host files' parts, as file_sections lists them.
  Span cartridge, st419, floppy_file, queue, stream;
  std::vector<bool> have_part;
};

// The sections of a state file beside the devices' rows: each part's name,
// its writer, where a restore keeps it and the most it may hold. The one list
// both save and restore walk.
struct FileSection {
  const char *name;
  bool (*save)(std::string &out, std::string &error);
  Span Decoded::*part;
  size_t most;
};
const FileSection file_sections[] = {
    {"MD120.image", cartridge_section, &Decoded::cartridge, 1 + 256 + 8 + 4 + DSK_IMAGE_BYTES},
    {"ST419.image", st419_section, &Decoded::st419, 1 + 256 + 8 + 4},
    {"floppy.file", floppy_section, &Decoded::floppy_file, 1 + 8 + 4 + 8 + 4 + PART_MAX},
    {"floppy.queue", queue_section, &Decoded::queue, floppy::TX_BFFR_SIZE},
    {"sys.stream", stream_section, &Decoded::stream, 1 + 4 + PART_MAX},
};
constexpr size_t FILE_SECTION_COUNT = sizeof file_sections / sizeof file_sections[0];

// The largest body the known sections make: what a restore decompresses at
// most, whatever size a file claims.
size_t body_limit() {
  size_t n = 0;
  for (size_t d = 0; d < machine_state_count; ++d) {
    const StateDevice &dev = *machine_state[d];
    n += 1 + 255 + 4;
    for (size_t k = 0; k < dev.count; ++k)
      if (dev.rows[k].flags & STATE_SAVE) n += 1 + 255 + 4 + state_bytes(dev.rows[k]);
  }
  for (const FileSection &f : file_sections) n += 1 + 255 + 4 + f.most;
  return n;
}

bool parse_header(Reader &r, StateHeader &h, uint32_t &body_len, uint32_t &packed_len, std::string &error) {
  std::string magic = r.bytes(sizeof MAGIC);
  if (r.bad || std::memcmp(magic.data(), MAGIC, sizeof MAGIC) != 0) {
    error = "not a Vandrel state file";
    return false;
  }
  h.format = static_cast<uint16_t>(r.u16());
  std::string v = r.bytes(VERSION_FIELD);
  h.program = v.substr(0, v.find('\0'));
  unsigned flags = r.u16();
  h.landscape = (flags & 1) != 0;
  h.steps = r.u64();
  h.microcode_crc = r.u32();
  h.jump_table_crc = r.u32();
  body_len = r.u32();
  packed_len = r.u32();
  if (r.bad) {
    error = "truncated (the header is incomplete)";
    return false;
  }
  if (h.format == 0 || h.format > STATE_FORMAT) {
    error = "written in state format " + std::to_string(h.format) + " by Vandrel " + shown_name(h.program.c_str()) +
            "; this version reads formats up to " + std::to_string(STATE_FORMAT);
    return false;
  }
  return true;
}

Span span_at(const Reader &r, size_t at, size_t n) { return Span{r.p + at, n}; }

// Reads a name and a blob from r as spans; false when cut short.
bool next_pair(Reader &r, std::string &name, Span &blob) {
  name = r.name();
  const uint32_t n = r.u32();
  if (r.bad || !r.take(n)) return false;
  blob = span_at(r, r.pos, n);
  r.pos += n;
  return true;
}

// The rows of one device's section, each checked against its size and range.
bool decode_device(Decoded &d, size_t dev, const Span &content, std::string &error) {
  const StateDevice &device = *machine_state[dev];
  Reader s{content.p, content.n};
  while (!s.done()) {
    std::string name;
    Span bytes;
    if (!next_pair(s, name, bytes)) {
      error = std::string("damaged (the section ") + device.name + " is cut short)";
      return false;
    }
    const StateRow *row = state_find(device, name.c_str());
    if (!row || !(row->flags & STATE_SAVE)) continue; // a row this version does not keep
    if (bytes.n != state_bytes(*row)) {
      error = "row " + std::string(device.name) + "." + shown_name(name.c_str()) + " holds " +
              std::to_string(bytes.n) + " bytes; this version keeps " + std::to_string(state_bytes(*row));
      return false;
    }
    if (!state_check(*row, bytes.p, std::string(device.name) + ".", error)) return false;
    const size_t k = static_cast<size_t>(row - device.rows);
    d.rows[dev][k] = bytes;
    d.have[dev][k] = true;
  }
  return true;
}

bool decode_body(const unsigned char *packed, size_t packed_len, uint32_t body_len, Decoded &d,
                 std::string &error);

bool decode(const std::string &file, Decoded &d, std::string &error) {
  Reader r{reinterpret_cast<const unsigned char *>(file.data()), file.size()};
  uint32_t body_len, packed_len;
  if (!parse_header(r, d.h, body_len, packed_len, error)) return false;
  if (file.size() != HEADER_BYTES + static_cast<uint64_t>(packed_len) + 4) {
    error = file.size() < HEADER_BYTES + static_cast<uint64_t>(packed_len) + 4 ? "truncated"
                                                                             : "damaged (bytes after its end)";
    return false;
  }
  Reader tail{r.p + HEADER_BYTES + packed_len, 4};
  if (tail.u32() != crc_of(file.data(), HEADER_BYTES + packed_len)) {
    error = "damaged (its CRC-32 does not match)";
    return false;
  }
  return decode_body(reinterpret_cast<const unsigned char *>(file.data()) + HEADER_BYTES, packed_len, body_len,
                     d, error);
}

bool decode_body(const unsigned char *packed, size_t packed_len, uint32_t body_len, Decoded &d,
                 std::string &error) {
  if (body_len > body_limit()) {
    error = "damaged (its body claims " + std::to_string(body_len) + " bytes; a state holds at most " +
            std::to_string(body_limit()) + ")";
    return false;
  }
  if (body_len == 0 || !zlib_unpack(reinterpret_cast<const char *>(packed), packed_len, body_len, d.body)) {
    error = "damaged (its body does not decompress)";
    return false;
  }
  d.rows.assign(machine_state_count, {});
  d.have.assign(machine_state_count, {});
  d.have_device.assign(machine_state_count, false);
  d.have_part.assign(FILE_SECTION_COUNT, false);
  for (size_t k = 0; k < machine_state_count; ++k) {
    d.rows[k].resize(machine_state[k]->count);
    d.have[k].assign(machine_state[k]->count, false);
  }
  Reader b{reinterpret_cast<const unsigned char *>(d.body.data()), d.body.size()};
  while (!b.done()) {
    std::string section;
    Span content;
    if (!next_pair(b, section, content)) {
      error = "damaged (a section is cut short)";
      return false;
    }
    bool known = false;
    for (size_t k = 0; k < FILE_SECTION_COUNT; ++k)
      if (section == file_sections[k].name) {
        d.*file_sections[k].part = content;
        d.have_part[k] = known = true;
      }
    for (size_t k = 0; k < machine_state_count && !known; ++k)
      if (section == machine_state[k]->name) {
        if (!decode_device(d, k, content, error)) return false;
        d.have_device[k] = known = true;
      }
    // A section of a device this version does not have is passed over.
  }
  // Every section this version writes is in every state file it reads: a body
  // without one was cut or made by hand.
  for (size_t k = 0; k < machine_state_count; ++k)
    if (!d.have_device[k]) {
      error = std::string("incomplete (no section ") + machine_state[k]->name + ")";
      return false;
    }
  for (size_t k = 0; k < FILE_SECTION_COUNT; ++k)
    if (!d.have_part[k]) {
      error = std::string("incomplete (no section ") + file_sections[k].name + ")";
      return false;
    }
  // A row a file lacks starts at zero; one whose zero the run cannot take is
  // required.
  static const unsigned char zeros[8] = {};
  for (size_t k = 0; k < machine_state_count; ++k)
    for (size_t i = 0; i < machine_state[k]->count; ++i) {
      const StateRow &row = machine_state[k]->rows[i];
      if (!(row.flags & STATE_SAVE) || d.have[k][i]) continue;
      std::string why;
      StateRow first = row;
      first.count = 1;
      if (!state_check(first, zeros, "", why)) {
        error = std::string("incomplete (no row ") + machine_state[k]->name + "." + row.name + ")";
        return false;
      }
    }
  return true;
}

// The host files the state names, checked against what they hold now. The
// cartridge image is read (under its lock) for the commit.
struct Prepared {
  bool cartridge = false;
  DskLoad load;
  std::vector<Span> sectors;
  bool st419 = false;
  int floppy_kind = 0;
  uint64_t floppy_pos = 0;
  std::FILE *floppy_file = nullptr;
  std::string floppy_path, floppy_tmp;
  bool stream = false;
  std::string stream_text;
  ~Prepared() { abandon(); }
  // What a refused restore gives back: the lock taken, the files opened.
  void abandon() {
    dsk_abandon_image(load);
    if (floppy_file && floppy_kind == 2) replace_abandon(floppy_file, floppy_tmp);
    else if (floppy_file) std::fclose(floppy_file);
    floppy_file = nullptr;
  }
};

// The saved bytes of row name of device dev (a row decode has checked).
Span saved_row(const Decoded &d, const StateDevice &dev, const char *name) {
  for (size_t k = 0; k < machine_state_count; ++k)
    if (machine_state[k] == &dev) {
      const StateRow *row = state_find(dev, name);
      if (row && d.have[k][static_cast<size_t>(row - dev.rows)]) return d.rows[k][static_cast<size_t>(row - dev.rows)];
    }
  return Span();
}

bool prepare_cartridge(const Decoded &d, Prepared &p, std::string &error) {
  Reader r{d.cartridge.p, d.cartridge.n};
  p.cartridge = r.u8() != 0;
  if (!p.cartridge) return !r.bad;
  // Only the image's name counts (an older file holds the whole path): the
  // file is looked for in this run's image directory.
  const std::string name = base_of(r.name());
  const uint64_t sum = r.u64();
  const uint32_t n = r.u32();
  if (r.bad || n > static_cast<uint32_t>(DSK_SECTORS) || !r.take(static_cast<size_t>(n) * DSK_SECTOR_BYTES)) {
    error = "damaged (the cartridge's section is cut short)";
    return false;
  }
  for (uint32_t k = 0; k < n; ++k) p.sectors.push_back(Span{r.p + r.pos + static_cast<size_t>(k) * DSK_SECTOR_BYTES,
                                                            static_cast<size_t>(DSK_SECTOR_BYTES)});
  // The written sectors are as many as the bitmap marks.
  const Span bitmap = saved_row(d, md120_state, "dsk_sector_written");
  uint32_t marked = 0;
  for (size_t i = 0; i < bitmap.n; ++i)
    for (unsigned b = 0; b < 8; ++b)
      if ((bitmap.p[i] >> b & 1) && i * 8 + b < static_cast<size_t>(DSK_SECTORS)) ++marked;
  if (marked != n) {
    error = "damaged (the cartridge's section holds " + std::to_string(n) + " sectors; its bitmap marks " +
            std::to_string(marked) + ")";
    return false;
  }
  if (name.empty() || name == "." || name == ".." || name.size() >= sizeof SimDskImg) {
    error = "damaged (the cartridge image's name is not a file name)";
    return false;
  }
  const std::string path = std::string(SimDir) + "/" + name;
  std::string why;
  if (!dsk_read_image(path.c_str(), p.load, why)) {
    error = "the cartridge image " + shown_name(path.c_str()) + " cannot be read: " + why;
    return false;
  }
  if (p.load.sum != sum) {
    error = "the cartridge image " + shown_name(path.c_str()) +
            " has changed since the state was saved (the file is kept as it is)";
    return false;
  }
  return true;
}

bool prepare_st419(const Decoded &d, Prepared &p, std::string &error) {
  Reader r{d.st419.p, d.st419.n};
  p.st419 = r.u8() != 0;
  if (!p.st419) return !r.bad;
  r.name(); // the file's place as saved; the ST419 has one place only
  const uint64_t size = r.u64();
  const uint32_t crc = r.u32();
  if (r.bad) {
    error = "damaged (the ST419's section is cut short)";
    return false;
  }
  if (mfm_image) std::fflush(mfm_image);
  std::string data, why;
  if (!read_regular_file(MFM_IMAGE_PATH, STATE_FILE_MAX * 4, data, why)) {
    error = std::string("the ST419 image ") + MFM_IMAGE_PATH + " cannot be read: " + why;
    return false;
  }
  if (data.size() != size || crc_of(data.data(), data.size()) != crc) {
    error = std::string("the ST419 image ") + MFM_IMAGE_PATH +
            " has changed since the state was saved (the file is kept as it is)";
    return false;
  }
  return true;
}

bool prepare_floppy(const Decoded &d, Prepared &p, std::string &error) {
  Reader r{d.floppy_file.p, d.floppy_file.n};
  p.floppy_kind = static_cast<int>(r.u8());
  if (p.floppy_kind == 0) return !r.bad;
  if (r.bad || p.floppy_kind > 2) {
    error = "damaged (the floppy's section is unreadable)";
    return false;
  }
  // The file is the one the Lilith named, found again in this run's floppy
  // directory under the server's own checks.
  const Span name = saved_row(d, floppy::floppy_state, "filename");
  const Span len = saved_row(d, floppy::floppy_state, "fni");
  const Span overlong = saved_row(d, floppy::floppy_state, "fn_overlong");
  char shown[floppy::FILENAME_LEN] = "";
  if (name.n == sizeof shown) std::memcpy(shown, name.p, sizeof shown);
  const uint16_t fni = len.n == 2 ? static_cast<uint16_t>(len.p[0] | len.p[1] << 8) : 0;
  const bool long_name = overlong.n == 1 && overlong.p[0] != 0;
  const bool reading = p.floppy_kind == 1;
  std::string why;
  uint32_t crc = 0;
  uint64_t size = 0;
  Span data;
  if (reading) {
    p.floppy_pos = r.u64();
    crc = r.u32();
    size = r.u64();
  } else {
    const uint32_t n = r.u32();
    if (!r.bad && r.take(n)) data = Span{r.p + r.pos, n};
  }
  if (r.bad) {
    error = "damaged (the floppy's section is cut short)";
    return false;
  }
  shown[sizeof shown - 1] = '\0';
  const std::string what = std::string("the floppy file ") + shown_name(shown) +
                           (reading ? " being sent" : " being received");
  p.floppy_file = floppy::floppy_reopen(shown, fni, long_name, reading, p.floppy_path, p.floppy_tmp, why);
  if (!p.floppy_file) {
    error = what + " cannot be opened: " + why;
    return false;
  }
  if (reading) {
    std::string bytes;
    char buf[1 << 15];
    size_t k;
    while (bytes.size() <= STATE_FILE_MAX && (k = std::fread(buf, 1, sizeof buf, p.floppy_file)) > 0)
      bytes.append(buf, k);
    if (bytes.size() != size || crc_of(bytes.data(), bytes.size()) != crc || p.floppy_pos > size) {
      error = what + " has changed since the state was saved";
      return false;
    }
  } else if (std::fwrite(data.p, 1, data.n, p.floppy_file) != data.n) {
    error = what + " cannot be made again: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool prepare_files(const Decoded &d, Prepared &p, std::string &error) {
  if (!prepare_cartridge(d, p, error) || !prepare_st419(d, p, error) || !prepare_floppy(d, p, error))
    return false;
  Reader r{d.stream.p, d.stream.n};
  p.stream = r.u8() != 0;
  if (p.stream) p.stream_text = r.blob();
  if (r.bad) {
    error = "damaged (the keyboard's section is cut short)";
    return false;
  }
  return true;
}

// From here on nothing is refused: the machine takes the decoded state.
void commit(const Decoded &d, Prepared &p) {
  for (size_t k = 0; k < machine_state_count; ++k) {
    const StateDevice &dev = *machine_state[k];
    for (size_t i = 0; i < dev.count; ++i) {
      const StateRow &row = dev.rows[i];
      if (!(row.flags & STATE_SAVE)) continue;
      if (d.have[k][i])
        state_load(row, d.rows[k][i].p);
      else
        state_clear(StateDevice{dev.name, &row, 1}, STATE_SAVE); // a row older files lack
    }
  }
  // The floppy's queue from rptr on (rows restored above).
  for (size_t i = 0; i < d.queue.n && i < floppy::TX_BFFR_SIZE; ++i)
    floppy::tx_bffr[(floppy::rptr + i) & (floppy::TX_BFFR_SIZE - 1)] = d.queue.p[i];
  // The cartridge: the file as it is, then the sectors the state wrote.
  if (p.cartridge) {
    const unsigned char *bitmap = dsk_sector_written; // restored above
    std::vector<unsigned char> written(bitmap, bitmap + sizeof dsk_sector_written);
    const bool was_written = dsk_written;
    dsk_install_image(p.load);
    size_t next = 0;
    for (uint32_t s = 0; s < static_cast<uint32_t>(DSK_SECTORS) && next < p.sectors.size(); ++s)
      if (written[s / 8] & (1u << (s % 8)))
        std::memcpy(dsk_image + static_cast<size_t>(s) * DSK_SECTOR_BYTES, p.sectors[next++].p, DSK_SECTOR_BYTES);
    std::memcpy(dsk_sector_written, written.data(), written.size());
    dsk_written = was_written;
  } else {
    // Saved before any image was loaded: the next disk command loads it.
    const bool was_written = dsk_written;
    dsk_unload_image();
    std::memset(dsk_sector_written, 0, sizeof dsk_sector_written);
    dsk_written = was_written;
  }
  // The ST419, open again on its file, under its lock as the restore command
  // opens it.
  if (!p.st419 && sim_mfm_open)
    close_mfm_image();
  else if (p.st419)
    mfm_reopen_image();
  // The floppy's file.
  {
    using namespace floppy;
    if (file) {
      if (file_tmp.empty())
        std::fclose(file);
      else
        replace_abandon(file, file_tmp); // the transfer it belonged to is gone
    }
    file = nullptr;
    file_tmp.clear();
    file_path[0] = '\0';
    if (p.floppy_kind != 0) {
      std::snprintf(file_path, sizeof file_path, "%s", p.floppy_path.c_str());
      file = p.floppy_file;
      if (p.floppy_kind == 1)
        std::fseek(file, static_cast<long>(p.floppy_pos), SEEK_SET);
      else
        file_tmp = p.floppy_tmp;
      p.floppy_file = nullptr;
    }
  }
  // The keyboard's stream.
  if (p.stream) {
    std::FILE *f = std::tmpfile();
    if (f) {
      std::fwrite(p.stream_text.data(), 1, p.stream_text.size(), f);
      std::rewind(f);
      start_cmd_stream(f);
    }
  } else {
    stop_cmd_stream();
  }
  // The window's online switch shows the restored drive.
  if (host_ui.show_disk_online) host_ui.show_disk_online(SimDskOn);
  // Nothing of the step's plans or micro_run's blocks depends on the
  // registers: the run goes on from the restored micro address as it is.
}

} // namespace

const StateDevice *state_device_named(const std::string &name) {
  for (int fold = 0; fold < 2; ++fold)
    for (size_t d = 0; d < machine_state_count; ++d)
      if (same_name(machine_state[d]->name, name, fold != 0)) return machine_state[d];
  return nullptr;
}

// Accepts ROW, DEVICE.ROW and either with [I]. The index is cut off first, then the device, and
// what is left is looked up by find_row.
bool state_lookup(const std::string &text, StateRef &ref, std::string &error) {
  ref = StateRef();
  std::string name = text;
  const size_t open = name.find('[');
  if (open != std::string::npos) {
    // For "bs_mem[3]" open is 6 and the size is 9, so one character is left for the index. For
    // "x[]" open + 2 equals the size of 3, and the text is refused.
    if (name.back() != ']' || open + 2 >= name.size()) {
      error = "'" + text + "': an element is NAME[I], I a decimal index";
      return false;
    }
    const std::string idx = name.substr(open + 1, name.size() - open - 2);
    char *end = nullptr;
    unsigned long v = std::strtoul(idx.c_str(), &end, 10);
    // strtoul would also take leading blanks and a sign, so the first character has to be a digit.
    // *end catches anything left after the number.
    if (idx.empty() || *end || !std::isdigit(static_cast<unsigned char>(idx[0]))) {
      error = "'" + text + "': the index must be a decimal number";
      return false;
    }
    ref.indexed = true;
    // Clamped rather than cut to 32 bits: 4294967296 would otherwise become 0 and name the first
    // element.
    ref.index = static_cast<uint32_t>(v > 0xFFFFFFFFul ? 0xFFFFFFFFul : v);
    name = name.substr(0, open);
  }
  const StateDevice *only = nullptr;
  const size_t dot = name.find('.');
  if (dot != std::string::npos) {
    only = state_device_named(name.substr(0, dot));
    if (!only) {
      error = "no device '" + name.substr(0, dot) + "' (info state lists them)";
      return false;
    }
    name = name.substr(dot + 1);
  }
  bool found = find_row(name, only, ref);
  // r0-r15: the Am2901 registers, as regs shows them.
  if (!found && !ref.indexed && name.size() >= 2 && name.size() <= 3 && (name[0] == 'r' || name[0] == 'R') &&
      std::isdigit(static_cast<unsigned char>(name[1])) &&
      (name.size() == 2 || std::isdigit(static_cast<unsigned char>(name[2])))) {
    // Tried only after the ordinary lookup, so a real row of such a name would win. "r5" becomes
    // bs_mem[5]; a number too large, such as r99, is left to the range check below.
    found = find_row("bs_mem", &cpu_state, ref);
    ref.indexed = true;
    ref.index = static_cast<uint32_t>(std::atoi(name.c_str() + 1));
  }
  if (!found) {
    error = "no state row '" + name + "' (info state lists them)";
    return false;
  }
  if (ref.indexed && ref.index >= ref.row->count) {
    error = "'" + text + "': " + ref.row->name + " has " + std::to_string(ref.row->count) + " element" +
            (ref.row->count == 1 ? "" : "s");
    return false;
  }
  return true;
}

// Sums the tables as loaded, in a fixed layout: eight bytes for a microword and two for a
// jump-table entry, low byte first. Hashing the structs in memory would make the result depend on
// their padding and the host's byte order.
void prom_set_crcs(uint32_t &microcode, uint32_t &jt) {
  std::string words;
  words.reserve(MICRO_CODE_SIZE * 8);
  for (int a = 0; a < MICRO_CODE_SIZE; ++a) put_u64(words, encode_microword(micro_code[a]));
  microcode = crc_of(words.data(), words.size());
  std::string entries;
  for (int e = 0; e < JUMP_TABLE_SIZE; ++e) put_u16(entries, jump_table[e]);
  jt = crc_of(entries.data(), entries.size());
}

bool save_state(const char *path, std::string &error) {
  std::string body;
  body.reserve(1u << 21);
  for (size_t k = 0; k < machine_state_count; ++k) {
    const StateDevice &dev = *machine_state[k];
    std::string section;
    for (size_t i = 0; i < dev.count; ++i) {
      const StateRow &row = dev.rows[i];
      if (!(row.flags & STATE_SAVE)) continue;
      put_name(section, row.name);
      put_u32(section, static_cast<uint32_t>(state_bytes(row)));
      state_append(row, section);
    }
    put_name(body, dev.name);
    put_blob(body, section);
  }
  for (const FileSection &f : file_sections) {
    std::string part;
    if (!f.save(part, error)) return false;
    put_name(body, f.name);
    put_blob(body, part);
  }

  std::string packed;
  if (!zlib_pack(body, packed)) {
    error = "cannot compress the state";
    return false;
  }
  std::string file(MAGIC, sizeof MAGIC);
  put_u16(file, STATE_FORMAT);
  std::string version = VANDREL_VERSION;
  version.resize(VERSION_FIELD, '\0');
  file += version;
  put_u16(file, SimDspLsc ? 1 : 0);
  put_u64(file, total_steps());
  uint32_t mc, jt;
  prom_set_crcs(mc, jt);
  put_u32(file, mc);
  put_u32(file, jt);
  put_u32(file, static_cast<uint32_t>(body.size()));
  put_u32(file, static_cast<uint32_t>(packed.size()));
  file += packed;
  put_u32(file, crc_of(file.data(), file.size()));
  if (!replace_file(path, file.data(), file.size())) {
    error = replace_failure_text(path, errno);
    return false;
  }
  return true;
}

bool read_state_header(const char *path, StateHeader &h, std::string &error) {
  std::string file;
  if (!read_regular_file(path, STATE_FILE_MAX, file, error)) return false;
  Reader r{reinterpret_cast<const unsigned char *>(file.data()), file.size()};
  uint32_t body_len, packed_len;
  return parse_header(r, h, body_len, packed_len, error);
}

bool restore_state(const char *path, bool force, bool take_format, std::string &error, std::string &notes,
                   bool drop_writes) {
  notes.clear();
  // A recording cannot say that the machine jumped to another state.
  if (input_hook) {
    error = "not while a recording or a replay runs (--restore FILE --record FILE starts one from it)";
    return false;
  }
  std::string file;
  if (!read_regular_file(path, STATE_FILE_MAX, file, error)) return false;
  Decoded d;
  if (!decode(file, d, error)) return false;
  file.clear();
  file.shrink_to_fit();
  uint32_t mc, jt;
  prom_set_crcs(mc, jt);
  std::string differ;
  if (mc != d.h.microcode_crc) differ = "the microcode PROMs";
  if (jt != d.h.jump_table_crc) differ += std::string(differ.empty() ? "" : " and ") + "the jump-table PROMs";
  if (!differ.empty()) {
    if (!force) {
      error = "saved with other PROMs: " + differ + " differ from the loaded ones (--force restores it anyway)";
      return false;
    }
    notes = "restored over other PROMs: " + differ + " differ";
  }
  if (d.h.landscape != SimDspLsc && !take_format) {
    error = std::string("saved in the ") + (d.h.landscape ? "landscape" : "portrait") +
            " display format; switch the display to it first";
    return false;
  }
  if (restore_drops_writes() && !force && !drop_writes) {
    error = "the cartridge has sectors written since it was loaded that its file does not hold; "
            "the restore would drop them (--force restores it anyway)";
    return false;
  }
  Prepared p;
  if (!prepare_files(d, p, error)) return false;
  if (restore_drops_writes())
    notes += std::string(notes.empty() ? "" : "; ") +
             "the sectors written to the cartridge since it was loaded are replaced by the state's";
  SimDspLsc = d.h.landscape;
  commit(d, p);
  return true;
}

bool restore_drops_writes() { return SimDskRead && dsk_written; }
