// machine_state.cpp: the list of every device's state table, and the state
// file. A file is a short plain header (so that a foreign or newer file is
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
#include "shell/loops.h"
#include "host/replace_file.h"
#include "shell/settings.h"
#include "shell/version.h"
#include "shell/zlib_format.h"

const StateDevice *const machine_state[] = {&cpu_state,   &bus_state,    &sys_state, &md120_state,
                                            &st419_state, &floppy::floppy_state, &run_state};
const size_t machine_state_count = sizeof machine_state / sizeof machine_state[0];

namespace {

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
  const unsigned char *p;
  size_t n, pos = 0;
  bool bad = false;
  bool take(size_t k) {
    if (bad || n - pos < k) {
      bad = true;
      return false;
    }
    return true;
  }
  unsigned u8() { return take(1) ? p[pos++] : 0; }
  unsigned u16() {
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
  bool done() const { return pos == n; }
};

constexpr char MAGIC[8] = {'V', 'a', 'n', 'd', 'r', 'e', 'l', 'S'};
constexpr size_t VERSION_FIELD = 16;
// magic, format, version text, format flags, steps, two PROM CRCs, body sizes
constexpr size_t HEADER_BYTES = 8 + 2 + VERSION_FIELD + 2 + 8 + 4 + 4 + 4 + 4;

// ---- the parts that are host files ----

// The cartridge: the image file's name and CRC as loaded, then the sectors
// written since, in the order of dsk_sector_written.
std::string cartridge_section() {
  std::string o;
  put_u8(o, SimDskRead ? 1 : 0);
  if (!SimDskRead) return o;
  put_name(o, dsk_image_path());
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
  return o;
}

// The ST419: whether the file is open and the CRC of what it holds.
bool st419_section(std::string &o, std::string &error) {
  put_u8(o, sim_mfm_open ? 1 : 0);
  if (!sim_mfm_open) return true;
  if (mfm_image) std::fflush(mfm_image);
  std::string data;
  if (!read_regular_file(MFM_IMAGE_PATH, STATE_FILE_MAX * 4, data, error)) {
    error = std::string(MFM_IMAGE_PATH) + ": " + error;
    return false;
  }
  put_name(o, MFM_IMAGE_PATH);
  put_u64(o, data.size());
  put_u32(o, crc_of(data.data(), data.size()));
  return true;
}

// The floppy server's open file: none, one being read (its name, CRC and
// position), or one being received (what its temporary file holds so far).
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
  if (!read_regular_file(file_tmp.c_str(), STATE_FILE_MAX, data, error)) {
    error = file_tmp + ": " + error;
    return false;
  }
  put_u8(o, 2);
  put_blob(o, data);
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
  while ((k = std::fread(buf, 1, sizeof buf, SimCmdf)) > 0) rest.append(buf, k);
  std::clearerr(SimCmdf);
  std::fseek(SimCmdf, pos, SEEK_SET);
  put_u8(o, 1);
  put_blob(o, rest);
  return true;
}

// ---- the decoded file, before it is committed ----

struct Decoded {
  StateHeader h;
  // Per device of machine_state: each saved row's bytes (or missing).
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<bool>> have;
  // The host files' parts.
  std::string cartridge, st419, floppy_file, stream, queue;
};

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
    error = "written in state format " + std::to_string(h.format) + " by Vandrel " + h.program +
            "; this version reads formats up to " + std::to_string(STATE_FORMAT);
    return false;
  }
  return true;
}

bool decode(const std::string &file, Decoded &d, std::string &error) {
  Reader r{reinterpret_cast<const unsigned char *>(file.data()), file.size()};
  uint32_t body_len, packed_len;
  if (!parse_header(r, d.h, body_len, packed_len, error)) return false;
  if (file.size() != HEADER_BYTES + packed_len + 4) {
    error = file.size() < HEADER_BYTES + packed_len + 4 ? "truncated" : "damaged (bytes after its end)";
    return false;
  }
  Reader tail{r.p + HEADER_BYTES + packed_len, 4};
  if (tail.u32() != crc_of(file.data(), HEADER_BYTES + packed_len)) {
    error = "damaged (its CRC-32 does not match)";
    return false;
  }
  if (body_len > STATE_FILE_MAX * 4) {
    error = "damaged (its body is too large)";
    return false;
  }
  std::string body;
  if (!zlib_unpack(file.data() + HEADER_BYTES, packed_len, body_len, body)) {
    error = "damaged (its body does not decompress)";
    return false;
  }
  d.rows.assign(machine_state_count, {});
  d.have.assign(machine_state_count, {});
  for (size_t k = 0; k < machine_state_count; ++k) {
    d.rows[k].resize(machine_state[k]->count);
    d.have[k].assign(machine_state[k]->count, false);
  }
  Reader b{reinterpret_cast<const unsigned char *>(body.data()), body.size()};
  while (!b.bad && !b.done()) {
    std::string section = b.name();
    std::string content = b.blob();
    if (b.bad) break;
    if (section == "MD120.image") {
      d.cartridge = content;
      continue;
    }
    if (section == "ST419.image") {
      d.st419 = content;
      continue;
    }
    if (section == "floppy.file") {
      d.floppy_file = content;
      continue;
    }
    if (section == "sys.stream") {
      d.stream = content;
      continue;
    }
    if (section == "floppy.queue") {
      d.queue = content;
      continue;
    }
    size_t dev = machine_state_count;
    for (size_t k = 0; k < machine_state_count; ++k)
      if (section == machine_state[k]->name) dev = k;
    if (dev == machine_state_count) continue; // a device this version does not have
    Reader s{reinterpret_cast<const unsigned char *>(content.data()), content.size()};
    while (!s.bad && !s.done()) {
      std::string name = s.name();
      std::string bytes = s.blob();
      if (s.bad) break;
      const StateRow *row = state_find(*machine_state[dev], name.c_str());
      if (!row || !(row->flags & STATE_SAVE)) continue; // a row this version does not keep
      if (bytes.size() != state_bytes(*row)) {
        error = "row " + section + "." + name + " holds " + std::to_string(bytes.size()) +
                " bytes; this version keeps " + std::to_string(state_bytes(*row));
        return false;
      }
      size_t k = static_cast<size_t>(row - machine_state[dev]->rows);
      d.rows[dev][k] = bytes;
      d.have[dev][k] = true;
    }
    if (s.bad) b.bad = true;
  }
  if (b.bad) {
    error = "damaged (a section is cut short)";
    return false;
  }
  return true;
}

// The host files the state names, checked against what they hold now. The
// cartridge image's contents are kept for the commit.
struct Prepared {
  bool cartridge = false;
  std::string cartridge_path, cartridge_data;
  std::vector<std::pair<uint32_t, std::string>> sectors;
  bool st419 = false;
  int floppy_kind = 0;
  uint64_t floppy_pos = 0;
  std::FILE *floppy_tmp_file = nullptr;
  std::string floppy_tmp;
  bool stream = false;
  std::string stream_text;
};

bool prepare_files(const Decoded &d, Prepared &p, std::string &error) {
  if (!d.cartridge.empty()) {
    Reader r{reinterpret_cast<const unsigned char *>(d.cartridge.data()), d.cartridge.size()};
    p.cartridge = r.u8() != 0;
    if (p.cartridge) {
      p.cartridge_path = r.name();
      const uint64_t sum = r.u64();
      uint32_t n = r.u32();
      for (uint32_t k = 0; k < n && !r.bad; ++k) p.sectors.push_back({0, r.bytes(DSK_SECTOR_BYTES)});
      if (r.bad || n > static_cast<uint32_t>(DSK_SECTORS)) {
        error = "damaged (the cartridge's section is cut short)";
        return false;
      }
      std::string why;
      if (!read_regular_file(p.cartridge_path.c_str(), STATE_FILE_MAX * 4, p.cartridge_data, why)) {
        error = "the cartridge image " + p.cartridge_path + " cannot be read: " + why;
        return false;
      }
      if (p.cartridge_data.size() > DSK_IMAGE_BYTES) p.cartridge_data.resize(DSK_IMAGE_BYTES);
      if (dsk_data_sum(reinterpret_cast<const unsigned char *>(p.cartridge_data.data()),
                       p.cartridge_data.size()) != sum) {
        error = "the cartridge image " + p.cartridge_path +
                " has changed since the state was saved (the file is kept as it is)";
        return false;
      }
    }
  }
  if (!d.st419.empty()) {
    Reader r{reinterpret_cast<const unsigned char *>(d.st419.data()), d.st419.size()};
    p.st419 = r.u8() != 0;
    if (p.st419) {
      std::string path = r.name();
      uint64_t size = r.u64();
      uint32_t crc = r.u32();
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
    }
  }
  if (!d.floppy_file.empty()) {
    Reader r{reinterpret_cast<const unsigned char *>(d.floppy_file.data()), d.floppy_file.size()};
    p.floppy_kind = static_cast<int>(r.u8());
    // The file's name is the saved file_path row.
    std::string path;
    for (size_t k = 0; k < machine_state_count; ++k)
      if (machine_state[k] == &floppy::floppy_state) {
        const StateRow *row = state_find(floppy::floppy_state, "file_path");
        const std::string &b = d.rows[k][static_cast<size_t>(row - floppy::floppy_state.rows)];
        path = b.substr(0, b.find('\0'));
      }
    if (p.floppy_kind == 1) {
      p.floppy_pos = r.u64();
      uint32_t crc = r.u32();
      uint64_t size = r.u64();
      std::string data, why;
      if (r.bad) {
        error = "damaged (the floppy's section is cut short)";
        return false;
      }
      if (!read_regular_file(path.c_str(), STATE_FILE_MAX, data, why)) {
        error = "the floppy file " + path + " being sent cannot be read: " + why;
        return false;
      }
      if (data.size() != size || crc_of(data.data(), data.size()) != crc) {
        error = "the floppy file " + path + " being sent has changed since the state was saved";
        return false;
      }
    } else if (p.floppy_kind == 2) {
      std::string data = r.blob();
      if (r.bad) {
        error = "damaged (the floppy's section is cut short)";
        return false;
      }
      p.floppy_tmp_file = replace_open(path.c_str(), p.floppy_tmp);
      if (!p.floppy_tmp_file || std::fwrite(data.data(), 1, data.size(), p.floppy_tmp_file) != data.size()) {
        error = "the floppy file " + path + " being received cannot be made again: " + std::strerror(errno);
        replace_abandon(p.floppy_tmp_file, p.floppy_tmp);
        p.floppy_tmp_file = nullptr;
        return false;
      }
    }
  }
  if (!d.stream.empty()) {
    Reader r{reinterpret_cast<const unsigned char *>(d.stream.data()), d.stream.size()};
    p.stream = r.u8() != 0;
    if (p.stream) p.stream_text = r.blob();
    if (r.bad) {
      error = "damaged (the keyboard's section is cut short)";
      return false;
    }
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
        state_load(row, reinterpret_cast<const unsigned char *>(d.rows[k][i].data()));
      else
        state_clear(StateDevice{dev.name, &row, 1}, STATE_SAVE); // a row older files lack
    }
  }
  // The floppy's queue from rptr on (rows restored above).
  for (size_t i = 0; i < d.queue.size(); ++i)
    floppy::tx_bffr[(floppy::rptr + i) & (floppy::TX_BFFR_SIZE - 1)] = static_cast<unsigned char>(d.queue[i]);
  // The cartridge: the file as it is, then the sectors the state wrote.
  if (p.cartridge) {
    const unsigned char *bitmap = dsk_sector_written; // restored above
    std::vector<unsigned char> written(bitmap, bitmap + sizeof dsk_sector_written);
    const bool was_written = dsk_written;
    dsk_take_image(p.cartridge_path.c_str(), reinterpret_cast<const unsigned char *>(p.cartridge_data.data()),
                   p.cartridge_data.size());
    size_t next = 0;
    for (uint32_t s = 0; s < static_cast<uint32_t>(DSK_SECTORS) && next < p.sectors.size(); ++s)
      if (written[s / 8] & (1u << (s % 8)))
        std::memcpy(dsk_image + static_cast<size_t>(s) * DSK_SECTOR_BYTES, p.sectors[next++].second.data(),
                    DSK_SECTOR_BYTES);
    std::memcpy(dsk_sector_written, written.data(), written.size());
    dsk_written = was_written;
  } else if (!d.cartridge.empty()) {
    // Saved before any image was loaded: the next disk command loads it.
    SimDskRead = false;
    std::memset(dsk_sector_written, 0, sizeof dsk_sector_written);
  }
  // The ST419, open again on the same file.
  if (!p.st419 && sim_mfm_open) {
    if (mfm_image) std::fclose(mfm_image);
    mfm_image = nullptr;
    sim_mfm_open = false;
  } else if (p.st419 && !sim_mfm_open) {
    mfm_image = host_fopen(MFM_IMAGE_PATH, "rb+");
    sim_mfm_open = mfm_image != nullptr;
  }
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
    if (p.floppy_kind == 1) {
      file = host_fopen(file_path, "rb");
      if (file) std::fseek(file, static_cast<long>(p.floppy_pos), SEEK_SET);
    } else if (p.floppy_kind == 2) {
      file = p.floppy_tmp_file;
      file_tmp = p.floppy_tmp;
      p.floppy_tmp_file = nullptr;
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

bool state_lookup(const std::string &text, StateRef &ref, std::string &error) {
  ref = StateRef();
  std::string name = text;
  const size_t open = name.find('[');
  if (open != std::string::npos) {
    if (name.back() != ']' || open + 2 >= name.size()) {
      error = "'" + text + "': an element is NAME[I], I a decimal index";
      return false;
    }
    const std::string idx = name.substr(open + 1, name.size() - open - 2);
    char *end = nullptr;
    unsigned long v = std::strtoul(idx.c_str(), &end, 10);
    if (idx.empty() || *end || !std::isdigit(static_cast<unsigned char>(idx[0]))) {
      error = "'" + text + "': the index must be a decimal number";
      return false;
    }
    ref.indexed = true;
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
  std::string part;
  put_name(body, "MD120.image");
  put_blob(body, cartridge_section());
  if (!st419_section(part, error)) return false;
  put_name(body, "ST419.image");
  put_blob(body, part);
  part.clear();
  if (!floppy_section(part, error)) return false;
  put_name(body, "floppy.file");
  put_blob(body, part);
  // The floppy's transmit queue: only the bytes still to be sent.
  part.clear();
  const uint32_t mask = floppy::TX_BFFR_SIZE - 1;
  for (uint32_t i = 0, n = (floppy::wptr - floppy::rptr) & mask; i < n; ++i)
    part.push_back(static_cast<char>(floppy::tx_bffr[(floppy::rptr + i) & mask]));
  put_name(body, "floppy.queue");
  put_blob(body, part);
  part.clear();
  if (!stream_section(part, error)) return false;
  put_name(body, "sys.stream");
  put_blob(body, part);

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
    error = std::strerror(errno);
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

bool restore_state(const char *path, bool force, bool take_format, std::string &error, std::string &notes) {
  notes.clear();
  std::string file;
  if (!read_regular_file(path, STATE_FILE_MAX, file, error)) return false;
  Decoded d;
  if (!decode(file, d, error)) return false;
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
  Prepared p;
  if (!prepare_files(d, p, error)) {
    if (p.floppy_tmp_file) replace_abandon(p.floppy_tmp_file, p.floppy_tmp);
    return false;
  }
  if (SimDskRead && dsk_written)
    notes += std::string(notes.empty() ? "" : "; ") +
             "the sectors written to the cartridge since it was loaded are replaced by the state's";
  SimDspLsc = d.h.landscape;
  commit(d, p);
  return true;
}
