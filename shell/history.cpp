// history.cpp: the checkpoints, the input log and the sectors kept for going
// back in time. A checkpoint holds the saved rows of every device (as they lie
// in memory: it never leaves the process), deflated; one in KEY_EVERY holds
// them whole (a key), the others only the blocks that changed since the
// checkpoint before, which are a few kilobytes: little of the memory changes
// in a fraction of a second, and only that is compressed.
// Inputs enter the machine only between slices of the run, so a run forward
// from a checkpoint that feeds each logged input when the step count reaches
// its step, in the order logged, is the run that was.
// The cartridge's images are inputs too: each image loaded is kept (deflated:
// a cartridge is mostly empty) as its load read it and as it was when it was
// closed, so that going back brings an image closed since back as the machine
// saw it, and the run forward loads what the load read then. The image files
// are the user's: going back never writes one; it goes back across a closed
// image only while its file still holds what this run left in it.
#include "shell/history.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "engine/cpu.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_floppy.h"
#include "io/io_proc.h"
#include "shell/history_hooks.h"
#include "shell/settings.h"
#include "shell/host_ui.h"
#include "shell/input_log.h"
#include "shell/interrupts.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "shell/record.h"
#include "host/fs.h"
#include "host/replace_file.h"
#include "shell/shell_state.h"
#include "shell/zlib_format.h"

namespace {

// A sector as it was before the machine first overwrote it after a checkpoint.
struct Sector {
  HistoryDisk disk;
  uint32_t image; // the cartridge image it belongs to (Image::id)
  long long index;
  size_t length; // bytes it held (an ST419 sector past the file's end holds none)
  std::string packed;
};

struct Checkpoint {
  uint64_t step = 0, mcodes = 0;
  uint32_t image = 0; // the cartridge image loaded (Image::id; 0: none)
  size_t log_at = 0; // the first input logged after it (an index of the whole log)
  bool key = false;  // packed is the rows themselves, else the blocks changed since the one before
  std::string packed;
  size_t unpacked = 0; // the bytes packed holds
  std::string queue;   // the floppy's transmit queue, the bytes waiting
  bool has_stream = false;
  std::string stream;  // what the keyboard's command file has still to type
  int floppy_kind = 0; // the floppy's file: 0 none, 1 being read, 2 being received
  long floppy_pos = 0;
  std::string floppy_data; // what a received file holds so far
  std::vector<Sector> undo; // sectors first overwritten after it
  long long st419_size = -1; // the ST419 file's size at the first write after it (-1: none)
  bool st419_open = false;   // the ST419's file was open (a new window closes it)
  size_t bytes() const {
    size_t n = sizeof *this + packed.size() + queue.size() + stream.size() + floppy_data.size();
    for (const Sector &s : undo) n += sizeof s + s.packed.size();
    return n;
  }
};

// The history's own kinds of entry beside the inputs: the speed count
// restarted; an image loaded (a: its id; b: 1 by a disk command during a
// slice, which the run forward repeats by itself), closed (a: its id); the
// drive on or off line (a; b as for a load); a new window's warm reset; an
// entry made void.
enum {
  ENTRY_SPEED = 100,
  ENTRY_LOAD,
  ENTRY_CLOSE,
  ENTRY_ONLINE,
  ENTRY_WINDOW,
  ENTRY_NONE,
};
struct Entry {
  uint64_t step;
  int kind;
  int a, b, c;
  std::string data; // a stream's bytes, a deposited row's name
};
size_t entry_bytes(const Entry &e) { return sizeof e + e.data.size(); }

// A cartridge image loaded while the history was on (or loaded when it began).
struct Image {
  uint32_t id = 0;
  std::string path, dir, name; // the file, and the settings that named it
  uint64_t load_sum = 0;       // the file's sum as loaded
  std::string loaded;          // what the load read, deflated (empty: loaded before the history began)
  bool closed = false;
  std::string shut;            // what it held when closed, deflated
  uint64_t shut_sum = 0;       // its sum (the file's after a write-back)
  std::string raw;             // what is still to be deflated (into loaded, else shut)
  size_t bytes() const { return sizeof *this + path.size() * 3 + loaded.size() + shut.size() + raw.size(); }
};

constexpr size_t KEY_EVERY = 32; // checkpoints from one key to the next

bool on = false;
size_t budget = HISTORY_DEFAULT_BUDGET;
std::deque<Checkpoint> points;
std::deque<Entry> entries;
size_t log_base = 0;  // the whole log's index of entries.front()
size_t next_feed = 0; // the next entry to feed; the log's end when nothing is ahead
uint64_t next_point = 0;
// The host's time of the last checkpoint, and what it took: a host that runs
// an interval in less than 50 times that spaces the checkpoints wider, so
// that they take no more than about 2% of the run (and the run forward from
// one, as fast as the run, stays as short).
using host_clock = std::chrono::steady_clock;
host_clock::time_point last_taken;
uint64_t last_taken_step = 0;
uint64_t reached = 0; // the newest step of this timeline
std::string last_rows; // the rows of the newest checkpoint
size_t since_key = 0;
size_t held = 0;      // bytes of the checkpoints and entries
bool muted = false;   // the history feeds an input or restores: it is not logged
std::vector<bool> kept_md120;    // sectors kept since the newest checkpoint
std::set<long long> kept_st419;
std::vector<std::pair<uint64_t, std::string>> host_files; // floppy files written, with their step
std::deque<Image> images;      // oldest first, by id
uint32_t cur_image = 0;        // the one loaded now (0: none, or not known to the history)
uint32_t next_image_id = 1;
uint32_t pending_image = 0;    // the run forward's next load is this one
bool in_slice = false;         // between before_slice and after_slice

size_t log_end() { return log_base + entries.size(); }
bool ahead() { return next_feed < log_end(); }
Entry &entry(size_t i) { return entries[i - log_base]; }

std::string pack(const void *p, size_t n) {
  std::string out;
  if (!zlib_pack(std::string(static_cast<const char *>(p), n), out)) out.clear();
  return out;
}

bool unpack(const std::string &packed, size_t n, std::string &out) {
  return zlib_unpack(packed.data(), packed.size(), n, out);
}

Image *find_image(uint32_t id) {
  for (Image &im : images)
    if (im.id == id) return &im;
  return nullptr;
}

// Deflates what an image event left raw (a copy is quick; deflating one waits
// for the next checkpoint, so that the program's last close costs no more).
void settle_images() {
  for (Image &im : images) {
    if (im.raw.empty()) continue;
    held -= im.bytes();
    std::string &into = im.closed ? im.shut : im.loaded;
    if (im.closed) im.shut_sum = dsk_data_sum(reinterpret_cast<const unsigned char *>(im.raw.data()), im.raw.size());
    into = pack(im.raw.data(), im.raw.size());
    std::string().swap(im.raw);
    held += im.bytes();
  }
}

// The saved rows of every device, as they lie in memory.
size_t rows_size() {
  size_t n = 0;
  for (size_t d = 0; d < machine_state_count; ++d)
    for (size_t k = 0; k < machine_state[d]->count; ++k)
      if (machine_state[d]->rows[k].flags & STATE_SAVE) n += state_bytes(machine_state[d]->rows[k]);
  return n;
}

void rows_now(std::string &raw) {
  raw.resize(rows_size());
  unsigned char *q = reinterpret_cast<unsigned char *>(&raw[0]);
  for (size_t d = 0; d < machine_state_count; ++d)
    for (size_t k = 0; k < machine_state[d]->count; ++k) {
      const StateRow &r = machine_state[d]->rows[k];
      if (!(r.flags & STATE_SAVE)) continue;
      if (r.flags & STATE_ATOMIC)
        for (uint32_t i = 0; i < r.count; ++i) q[i] = static_cast<unsigned char>(state_get(r, i));
      else
        std::memcpy(q, r.ptr, state_bytes(r));
      q += state_bytes(r);
    }
}

void rows_load(const std::string &raw) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(raw.data());
  for (size_t d = 0; d < machine_state_count; ++d)
    for (size_t k = 0; k < machine_state[d]->count; ++k) {
      const StateRow &r = machine_state[d]->rows[k];
      if (!(r.flags & STATE_SAVE)) continue;
      if (r.flags & STATE_ATOMIC)
        for (uint32_t i = 0; i < r.count; ++i) state_set(r, i, p[i]);
      else
        std::memcpy(r.ptr, p, state_bytes(r));
      p += state_bytes(r);
    }
}

// A difference from the checkpoint before: the numbers of the blocks that
// changed (4 bytes each), then their bytes, deflated. Finding them costs a
// compare of the rows; only what changed is deflated.
constexpr size_t BLOCK = 256;

std::string difference(const std::string &now, const std::string &before, size_t &unpacked) {
  std::string index, data;
  for (size_t at = 0; at < now.size(); at += BLOCK) {
    const size_t n = std::min(BLOCK, now.size() - at);
    if (std::memcmp(now.data() + at, before.data() + at, n) == 0) continue;
    const uint32_t b = static_cast<uint32_t>(at / BLOCK);
    index.append(reinterpret_cast<const char *>(&b), sizeof b);
    data.append(now, at, n);
  }
  const uint32_t count = static_cast<uint32_t>(index.size() / 4);
  std::string all(reinterpret_cast<const char *>(&count), sizeof count);
  all += index;
  all += data;
  unpacked = all.size();
  return pack(all.data(), all.size());
}

bool apply_difference(const Checkpoint &c, std::string &raw) {
  std::string all;
  if (!unpack(c.packed, c.unpacked, all) || all.size() < 4) return false;
  const size_t len = all.size();
  uint32_t count;
  std::memcpy(&count, all.data(), 4);
  size_t at = 4 + static_cast<size_t>(count) * 4;
  if (at > len) return false;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t b;
    std::memcpy(&b, all.data() + 4 + 4 * static_cast<size_t>(k), 4);
    const size_t to = static_cast<size_t>(b) * BLOCK;
    if (to >= raw.size()) return false;
    const size_t n = std::min(BLOCK, raw.size() - to);
    if (at + n > len) return false;
    std::memcpy(&raw[to], all.data() + at, n);
    at += n;
  }
  return true;
}

// The rows of checkpoint i: its key's, with the differences after it applied.
bool rows_of(size_t i, std::string &raw) {
  size_t k = i;
  while (k > 0 && !points[k].key) --k;
  if (!unpack(points[k].packed, rows_size(), raw)) return false;
  for (size_t j = k + 1; j <= i; ++j)
    if (!apply_difference(points[j], raw)) return false;
  return true;
}

void drop_entries_from(size_t at) {
  while (log_end() > at) {
    const Entry &e = entries.back();
    if (e.kind == ENTRY_LOAD && !images.empty() && images.back().id == static_cast<uint32_t>(e.a)) {
      held -= images.back().bytes();
      images.pop_back();
    } else if (e.kind == ENTRY_CLOSE) {
      if (Image *im = find_image(static_cast<uint32_t>(e.a))) {
        held -= im->bytes();
        im->closed = false;
        std::string().swap(im->shut);
        held += im->bytes();
      }
    }
    held -= entry_bytes(entries.back());
    entries.pop_back();
  }
  if (next_feed > at) next_feed = at;
}

// Drops the n oldest checkpoints (fewer than all), with the inputs, files and
// images that only they needed. The new oldest one becomes a key.
void drop_oldest(size_t n) {
  if (n == 0 || n >= points.size()) return;
  if (!points[n].key) {
    std::string raw;
    if (!rows_of(n, raw)) return;
    held -= points[n].bytes();
    points[n].key = true;
    points[n].packed = pack(raw.data(), raw.size());
    points[n].unpacked = 0;
    held += points[n].bytes();
  }
  since_key = 0;
  for (size_t k = points.size(); k-- > n && !points[k].key;) ++since_key;
  for (size_t i = 0; i < n; ++i) {
    held -= points.front().bytes();
    points.pop_front();
  }
  while (!entries.empty() && log_base < points.front().log_at) {
    held -= entry_bytes(entries.front());
    entries.pop_front();
    ++log_base;
  }
  while (!host_files.empty() && host_files.front().first < points.front().step)
    host_files.erase(host_files.begin());
  // The images still needed: the one the oldest checkpoint had, and the later ones.
  uint32_t keep = points.front().image ? points.front().image : next_image_id;
  for (const Entry &e : entries)
    if (e.kind == ENTRY_LOAD && keep > static_cast<uint32_t>(e.a)) keep = static_cast<uint32_t>(e.a);
  if (cur_image && keep > cur_image) keep = cur_image;
  while (!images.empty() && images.front().id < keep) {
    held -= images.front().bytes();
    images.pop_front();
  }
}

// Drops the oldest checkpoints, a key with the differences made from it at a
// time, until the history fits its budget; the newest key stays.
void trim() {
  while (held > budget) {
    size_t next_key = 1;
    while (next_key < points.size() && !points[next_key].key) ++next_key;
    if (next_key >= points.size()) break;
    drop_oldest(next_key);
  }
}

void take_checkpoint(uint64_t steps) {
  settle_images();
  Checkpoint c;
  c.step = steps;
  c.mcodes = total_mcodes();
  c.image = cur_image;
  c.st419_open = sim_mfm_open;
  c.log_at = next_feed;
  std::string raw;
  rows_now(raw);
  c.key = points.empty() || since_key + 1 >= KEY_EVERY || last_rows.size() != raw.size();
  if (c.key) {
    c.packed = pack(raw.data(), raw.size());
    since_key = 0;
  } else {
    c.packed = difference(raw, last_rows, c.unpacked);
    ++since_key;
  }
  last_rows.swap(raw);
  using namespace floppy;
  for (uint32_t i = 0, n = (wptr - rptr) & (TX_BFFR_SIZE - 1); i < n; ++i)
    c.queue.push_back(static_cast<char>(tx_bffr[(rptr + i) & (TX_BFFR_SIZE - 1)]));
  if (SimRdCmdf && SimCmdf) {
    c.has_stream = true;
    c.stream = rest_of_file(SimCmdf);
  }
  if (file && !file_writing) {
    c.floppy_kind = 1;
    c.floppy_pos = std::ftell(file);
  } else if (file) {
    c.floppy_kind = 2;
    std::fflush(file);
    const long end = std::ftell(file);
    c.floppy_data.resize(end > 0 ? static_cast<size_t>(end) : 0);
    std::FILE *f = std::fopen(file_tmp.c_str(), "rb");
    if (f) {
      c.floppy_data.resize(std::fread(&c.floppy_data[0], 1, c.floppy_data.size(), f));
      std::fclose(f);
    }
  }
  kept_md120.assign(DSK_SECTORS, false);
  kept_st419.clear();
  held += c.bytes();
  points.push_back(std::move(c));
  trim();
}

void keep_sector(HistoryDisk disk, long long index) {
  if (points.empty() || muted) return;
  Sector s{disk, disk == HISTORY_MD120 ? cur_image : 0, index, 0, std::string()};
  if (disk == HISTORY_MD120) {
    if (index < 0 || index >= DSK_SECTORS || kept_md120[static_cast<size_t>(index)]) return;
    kept_md120[static_cast<size_t>(index)] = true;
    s.length = DSK_SECTOR_BYTES;
    s.packed = pack(dsk_image + index * DSK_SECTOR_BYTES, DSK_SECTOR_BYTES);
  } else {
    if (!mfm_image) return;
    // A write past the file's end makes it longer: going back cuts it again.
    if (points.back().st419_size < 0 && std::fseek(mfm_image, 0, SEEK_END) == 0)
      points.back().st419_size = std::ftell(mfm_image);
    if (!kept_st419.insert(index).second) return;
    unsigned char old[MFM_SECTOR_BYTES];
    if (std::fseek(mfm_image, static_cast<long>(index * MFM_SECTOR_BYTES), SEEK_SET) == 0)
      s.length = std::fread(old, 1, sizeof old, mfm_image);
    std::clearerr(mfm_image);
    s.packed = pack(old, s.length);
  }
  held += sizeof s + s.packed.size();
  points.back().undo.push_back(std::move(s));
}

void put_back(const Sector &s) {
  std::string data;
  if (!unpack(s.packed, s.length, data)) return;
  if (s.disk == HISTORY_MD120) {
    if (s.image == cur_image) std::memcpy(dsk_image + s.index * DSK_SECTOR_BYTES, data.data(), DSK_SECTOR_BYTES);
  } else if (mfm_image && s.length > 0 &&
             std::fseek(mfm_image, static_cast<long>(s.index * MFM_SECTOR_BYTES), SEEK_SET) == 0) {
    std::fwrite(data.data(), 1, data.size(), mfm_image);
    std::fflush(mfm_image);
  }
}

void feed(const Entry &e) {
  muted = true;
  switch (e.kind) {
  case ENTRY_SPEED: restart_speed_count(); break;
  case ENTRY_NONE: break;
  case ENTRY_LOAD:
    // The load as it was: that file, and what it read then.
    if (const Image *im = find_image(static_cast<uint32_t>(e.a))) {
      std::snprintf(SimDir, sizeof SimDir, "%s", im->dir.c_str());
      std::snprintf(SimDskImg, sizeof SimDskImg, "%s", im->name.c_str());
      pending_image = im->id;
      if (!e.b && !SimDskRead) open_dsk_image();
    }
    break;
  case ENTRY_CLOSE:
    // The file holds what the close left in it (checked before going back).
    if (SimDskRead) dsk_unload_image();
    break;
  case ENTRY_ONLINE:
    if (!e.b) {
      SimDskOn = e.a != 0;
      if (host_ui.show_disk_online) host_ui.show_disk_online(SimDskOn);
    }
    break;
  case ENTRY_WINDOW:
    close_mfm_image();
    reset_cpu(false);
    break;
  default: feed_input(static_cast<InputKind>(e.kind), e.a, e.b, e.c, e.data); break;
  }
  muted = false;
}

void feed_due(uint64_t steps) {
  while (ahead() && entry(next_feed).step <= steps) feed(entry(next_feed++));
}

void log_entry(int kind, int a, int b, int c, std::string data) {
  entries.push_back(Entry{total_steps(), kind, a, b, c, std::move(data)});
  held += entry_bytes(entries.back());
  next_feed = log_end();
}

bool replaying_now() { return ahead() || total_steps() < reached; }

// The newest step of this timeline is at least the step now: an idle machine
// on the host's clock counts the passes that fit in a wait as run, after the
// slice (shell/loops.cpp, run_idle_for), and a stop may come right after them.
// Without this, the run forward would end the replay at the wait's start and
// take the clock's requests from there as new inputs.
void reach_now() {
  if (total_steps() > reached) reached = total_steps();
}

// An input given after going back: the later timeline goes (said unless
// quiet).
void new_timeline(bool quiet = false) {
  const uint64_t now = total_steps();
  if (!ahead() && reached <= now) return;
  if (!quiet) {
    std::printf("-- Vandrel : A new timeline from step %" PRIu64 ": the %" PRIu64
                " later steps of the history are dropped --\n",
                now, reached > now ? reached - now : 0);
    std::fflush(stdout);
  }
  drop_entries_from(next_feed);
  reached = now;
  if (pending_image) {
    // The load the run forward was about to repeat may now come otherwise:
    // it is logged afresh when it comes.
    for (size_t i = next_feed; i-- > log_base;)
      if (entry(i).kind == ENTRY_LOAD && static_cast<uint32_t>(entry(i).a) == pending_image) {
        entry(i).kind = ENTRY_NONE;
        break;
      }
    if (!images.empty() && images.back().id == pending_image) {
      held -= images.back().bytes();
      images.pop_back();
    }
    pending_image = 0;
  }
}

// ---- the hooks in the run ----

// The drive's own events. A disk command during a slice loads an image (or
// puts the drive off line when it cannot); the run forward does the same by
// itself, so the history only notes which load it was. The others come from
// the host, between slices, and are fed again at their steps; the input that
// makes them (the window's Image or Online, the console's attach or detach:
// history_input_comes) has started a new timeline already (the drop here is
// quiet: a restored state's own start the history afresh after it).
void image_event(HistoryImage what) {
  const bool by_machine = in_slice;
  if (what == HISTORY_IMAGE_LOADED && pending_image) {
    cur_image = pending_image;
    pending_image = 0;
    kept_md120.assign(DSK_SECTORS, false);
    return;
  }
  if (what == HISTORY_IMAGE_CLOSING) {
    Image *im = find_image(cur_image);
    cur_image = 0;
    // (SimExit without a new window: the run ends, and its last close with it.)
    if (muted || !im || (by_machine && replaying_now()) || (SimExit && !SimDspModeSwitch)) return;
    if (!by_machine) new_timeline(true);
    settle_images(); // what the load read first
    held -= im->bytes();
    im->closed = true;
    im->raw.assign(reinterpret_cast<const char *>(dsk_image), DSK_IMAGE_BYTES);
    held += im->bytes();
    log_entry(ENTRY_CLOSE, static_cast<int>(im->id), 0, 0, std::string());
    return;
  }
  if (muted || (by_machine && replaying_now())) {
    if (what == HISTORY_IMAGE_LOADED) cur_image = 0;
    return;
  }
  if (!by_machine) new_timeline(true);
  if (what == HISTORY_DRIVE_ONLINE) {
    log_entry(ENTRY_ONLINE, SimDskOn ? 1 : 0, by_machine ? 1 : 0, 0, std::string());
    return;
  }
  Image im;
  im.id = next_image_id++;
  im.path = dsk_image_path();
  im.dir = SimDir;
  im.name = SimDskImg;
  im.load_sum = dsk_loaded_sum;
  im.raw.assign(reinterpret_cast<const char *>(dsk_image), DSK_IMAGE_BYTES);
  held += im.bytes();
  images.push_back(std::move(im));
  cur_image = images.back().id;
  kept_md120.assign(DSK_SECTORS, false);
  log_entry(ENTRY_LOAD, static_cast<int>(cur_image), by_machine ? 1 : 0, 0, std::string());
}

// The run forward repeats a logged load: it gets what that load read.
void image_load(std::string &data, uint64_t &sum) {
  Image *im = find_image(pending_image);
  if (!im) return;
  settle_images();
  std::string was;
  if (!im->loaded.empty() && unpack(im->loaded, DSK_IMAGE_BYTES, was)) {
    data.swap(was);
    sum = im->load_sum;
  }
}

void new_window() {
  if (!muted) log_entry(ENTRY_WINDOW, 0, 0, 0, std::string());
}

uint32_t before_slice(uint64_t steps, uint32_t n) {
  reach_now();
  // Up to the newest step of the timeline the run is the one logged: the
  // clock's requests meanwhile are not this timeline's.
  if (ahead() || steps < reached) {
    flag_clear(timer_request);
    feed_due(steps);
  } else if (flag_is_set(timer_request)) {
    flag_clear(timer_request);
    log_entry(INPUT_TIMER, 0, 0, 0, std::string());
    flag_set(Tmr_intr);
  }
  if (steps >= next_point) {
    const host_clock::time_point t0 = host_clock::now();
    take_checkpoint(steps);
    const host_clock::time_point t1 = host_clock::now();
    const double took = std::chrono::duration<double>(t1 - t0).count();
    const double ran = std::chrono::duration<double>(t0 - last_taken).count();
    uint64_t interval = HISTORY_INTERVAL;
    if (points.size() > 1 && steps > last_taken_step && ran > 0 && took * 50 > ran) {
      const double wider = static_cast<double>(steps - last_taken_step) * took * 50 / ran;
      interval = static_cast<uint64_t>(std::min(wider, 8.0 * HISTORY_INTERVAL));
      if (interval < HISTORY_INTERVAL) interval = HISTORY_INTERVAL;
    }
    last_taken = t1;
    last_taken_step = steps;
    next_point = steps + interval;
  }
  if (ahead() && entry(next_feed).step - steps < n) n = static_cast<uint32_t>(entry(next_feed).step - steps);
  if (steps < reached && reached - steps < n) n = static_cast<uint32_t>(reached - steps);
  // An idle machine then skips to the next logged step, as the run did.
  history_replays = ahead() || steps < reached;
  in_slice = true;
  return n;
}

void after_slice(uint64_t steps) {
  in_slice = false;
  if (steps > reached) reached = steps;
  if (ahead()) feed_due(steps);
}

bool speed_restart() {
  if (ahead() || total_steps() < reached) return false;
  log_entry(ENTRY_SPEED, 0, 0, 0, std::string());
  return true;
}

void input(const InputEvent &e) {
  if (muted) return;
  if (e.kind == INPUT_DISPLAY && (e.a != 0) != SimDspLsc) {
    // The other display format: the machine reads it, and the window cannot
    // go back to it in place.
    history_restart();
    std::printf("-- Vandrel : The history starts afresh at step %" PRIu64 ": the display format changes --\n",
                total_steps());
    std::fflush(stdout);
    return;
  }
  new_timeline();
  // The drive's changes are logged as they happen (image_event), a new
  // window at its reset (new_window).
  if (e.kind == INPUT_DISK || e.kind == INPUT_DISPLAY) return;
  std::string data;
  if (e.kind == INPUT_STREAM && e.file) data = rest_of_file(e.file);
  if (e.kind == INPUT_DEP) data = e.text ? e.text : "memory";
  log_entry(e.kind, e.a, e.b, e.c, std::move(data));
}

void host_file(const char *path) {
  if (!muted) host_files.push_back({total_steps(), path});
}

bool rewind(double seconds, std::string &note) {
  if (!on || points.empty()) {
    note = on ? "the history holds nothing yet" : "the history is off";
    return false;
  }
  const uint64_t now = total_steps(), back = static_cast<uint64_t>(seconds * 1e9 / MICRO_STEP_NS);
  uint64_t to = now - back;
  note.clear();
  if (back > now - points.front().step) {
    to = points.front().step;
    note = "as far as the history reaches";
  }
  if (to == now) {
    note = "the history holds nothing before now";
    return false;
  }
  std::string why, notes;
  if (!history_go_to(to, why, notes)) {
    note = why;
    return false;
  }
  char b[128];
  std::snprintf(b, sizeof b, "%.1f s to step %" PRIu64, static_cast<double>(now - to) * MICRO_STEP_NS * 1e-9, to);
  note = b + (note.empty() ? "" : " (" + note + ")") + (notes.empty() ? "" : "; not undone: " + notes);
  std::printf("-- Vandrel : Rewound %s --\n", note.c_str());
  std::fflush(stdout);
  return true;
}

void hooks(bool install) {
  history_replays = false;
  history_before_slice = install ? before_slice : nullptr;
  history_after_slice = install ? after_slice : nullptr;
  history_speed_restart = install ? speed_restart : nullptr;
  history_sector_write = install ? keep_sector : nullptr;
  history_host_file = install ? host_file : nullptr;
  history_input = install ? input : nullptr;
  history_image = install ? image_event : nullptr;
  history_image_load = install ? image_load : nullptr;
  history_new_window = install ? new_window : nullptr;
  in_slice = false;
}

// Whether the image files that going back to checkpoint i needs (the image it
// had, the images loaded after it) still hold what this run left in them: the
// run forward must read what it read, and a write-back after going back must
// not undo what another program wrote since. If one does not, the history
// stops at that image's last close, and why says so.
bool images_reachable(size_t i, std::string &why) {
  std::vector<uint32_t> need;
  if (points[i].image && points[i].image != cur_image) need.push_back(points[i].image);
  for (size_t k = points[i].log_at; k < log_end(); ++k)
    if (entry(k).kind == ENTRY_LOAD) need.push_back(static_cast<uint32_t>(entry(k).a));
  if (need.empty()) return true;
  settle_images();
  std::set<std::string> checked;
  for (uint32_t id : need) {
    const Image *im = find_image(id);
    if (!im || !checked.insert(im->path).second) continue;
    const Image *last = im; // the newest image of that file
    for (const Image &o : images)
      if (o.path == im->path) last = &o;
    if (last->id == cur_image && SimDskRead) continue; // loaded, and locked, now
    const uint64_t sum = dsk_file_sum(im->path.c_str());
    if (sum != 0 && (sum == last->load_sum || (last->closed && sum == last->shut_sum))) continue;
    uint64_t closed_at = total_steps();
    for (size_t k = log_base; k < log_end(); ++k)
      if (entry(k).kind == ENTRY_CLOSE && static_cast<uint32_t>(entry(k).a) == last->id) closed_at = entry(k).step;
    size_t keep = 0;
    while (keep < points.size() && points[keep].step <= closed_at) ++keep;
    why = "the cartridge image " + im->path + " has changed on the host since this run closed it at step " +
          std::to_string(closed_at);
    if (keep < points.size()) {
      drop_oldest(keep);
      why += "; the history now reaches back to step " + std::to_string(points.front().step) + " only";
    } else {
      history_restart();
      why += "; the history starts afresh";
    }
    return false;
  }
  return true;
}

// The cartridge as it was at checkpoint i, when another image was loaded then
// (or none): the image loaded now goes, unwritten (going back undoes what the
// machine wrote to it; the run forward writes it again), and the one of then
// comes back with what it held, from what it held at its close and the
// sectors kept since the checkpoint, its file locked as any load locks it.
void images_back_to(size_t i) {
  const uint32_t want = points[i].image;
  if (want == cur_image) return;
  Image *im = want ? find_image(want) : nullptr;
  std::string content, data;
  if (im && !(im->closed && unpack(im->shut, DSK_IMAGE_BYTES, content))) im = nullptr;
  for (size_t k = points.size(); im && k-- > i;)
    for (size_t n = points[k].undo.size(); n-- > 0;) {
      const Sector &x = points[k].undo[n];
      if (x.disk == HISTORY_MD120 && x.image == want && unpack(x.packed, x.length, data))
        std::memcpy(&content[static_cast<size_t>(x.index) * DSK_SECTOR_BYTES], data.data(), DSK_SECTOR_BYTES);
    }
  if (SimDskRead) dsk_unload_image();
  cur_image = 0;
  DskLoad load;
  std::string why;
  if (!im || !dsk_read_image(im->path.c_str(), load, why)) return;
  load.data.swap(content);
  load.sum = im->load_sum;
  dsk_install_image(load);
  cur_image = want;
  std::snprintf(SimDir, sizeof SimDir, "%s", im->dir.c_str());
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", im->name.c_str());
}

// Puts the machine back as it was at checkpoint i; the later ones go (a run
// forward makes them again). notes names the host files it leaves as written.
void restore_point(size_t i, std::string &notes) {
  reach_now();
  long long st419_size = -1;
  bool st419_kept = false;
  for (size_t k = points.size(); k-- > i;)
    for (const Sector &x : points[k].undo) st419_kept = st419_kept || x.disk == HISTORY_ST419;
  // The ST419's file as it was open then (a new window since closed it).
  if ((st419_kept || points[i].st419_open) && !sim_mfm_open) mfm_reopen_image();
  for (size_t k = points.size(); k-- > i;) {
    for (size_t s = points[k].undo.size(); s-- > 0;) put_back(points[k].undo[s]);
    if (points[k].st419_size >= 0) st419_size = points[k].st419_size;
  }
  if (mfm_image && st419_size >= 0 && std::fseek(mfm_image, 0, SEEK_END) == 0 && std::ftell(mfm_image) > st419_size)
    file_truncate(mfm_image, st419_size);
  if (!points[i].st419_open && sim_mfm_open) close_mfm_image();
  Checkpoint &c = points[i];
  std::string raw;
  rows_of(i, raw);
  muted = true;
  pending_image = 0;
  images_back_to(i);
  rows_load(raw);
  {
    using namespace floppy;
    for (size_t b = 0; b < c.queue.size(); ++b)
      tx_bffr[(rptr + b) & (TX_BFFR_SIZE - 1)] = static_cast<unsigned char>(c.queue[b]);
    if (file && (c.floppy_kind != 1 || file_writing)) {
      if (file_tmp.empty())
        std::fclose(file);
      else
        replace_abandon(file, file_tmp);
      file = nullptr;
      file_tmp.clear();
    }
    if (c.floppy_kind == 1) {
      if (!file) file = std::fopen(file_path, "rb");
      if (file) std::fseek(file, c.floppy_pos, SEEK_SET);
    } else if (c.floppy_kind == 2) {
      file = replace_open(file_path, file_tmp);
      if (file) std::fwrite(c.floppy_data.data(), 1, c.floppy_data.size(), file);
    }
  }
  if (c.has_stream) {
    std::FILE *f = std::tmpfile();
    if (f) {
      std::fwrite(c.stream.data(), 1, c.stream.size(), f);
      std::rewind(f);
      start_cmd_stream(f);
    }
  } else if (SimCmdf || SimRdCmdf) {
    stop_cmd_stream();
  }
  muted = false;
  for (size_t k = i + 1; k < points.size(); ++k) held -= points[k].bytes();
  points.resize(i + 1);
  for (const Sector &s : c.undo) held -= sizeof s + s.packed.size();
  c.undo.clear();
  c.st419_size = -1;
  kept_md120.assign(DSK_SECTORS, false);
  kept_st419.clear();
  size_t k = i;
  while (k > 0 && !points[k].key) --k;
  last_rows.swap(raw);
  since_key = i - k;
  next_feed = c.log_at;
  next_point = c.step + HISTORY_INTERVAL;
  for (size_t f = 0; f < host_files.size();) {
    if (host_files[f].first > c.step) {
      notes += (notes.empty() ? "" : "; ") + std::string("the floppy's file ") + host_files[f].second +
               " stays as it was written (going back does not undo host files)";
      host_files.erase(host_files.begin() + static_cast<long>(f));
    } else {
      ++f;
    }
  }
  flag_set(fl_update_disp);
  if (host_ui.show_disk_online) host_ui.show_disk_online(SimDskOn);
  feed_due(c.step);
}

// The newest checkpoint that keeps test(point) true, or points.size().
template <typename Test> size_t newest_where(Test test) {
  for (size_t i = points.size(); i-- > 0;)
    if (test(points[i])) return i;
  return points.size();
}

} // namespace

bool history_enable(bool want, std::string &why) {
  if (want && (recording() || replaying())) {
    why = "not while a recording records or replays (a recording cannot go back)";
    return false;
  }
  if (want == on) return true;
  on = want;
  hooks(want);
  timer_through_log = want;
  if (!want && flag_is_set(timer_request)) {
    flag_clear(timer_request);
    flag_set(Tmr_intr);
  }
  history_restart();
  return true;
}

bool history_is_on() { return on; }

void history_input_comes() {
  if (on) new_timeline();
}

void history_set_budget(size_t bytes) {
  budget = bytes;
  trim();
}
size_t history_budget() { return budget; }

void history_restart() {
  points.clear();
  entries.clear();
  images.clear();
  pending_image = 0;
  cur_image = 0;
  log_base = next_feed = 0;
  next_point = total_steps(); // the next slice takes the first checkpoint
  reached = total_steps();
  last_rows.clear();
  since_key = 0;
  held = 0;
  host_files.clear();
  kept_md120.assign(DSK_SECTORS, false);
  kept_st419.clear();
  if (SimDskRead) {
    // Loaded before: the history never goes back to its load.
    Image im;
    im.id = cur_image = next_image_id++;
    im.path = dsk_image_path();
    im.dir = SimDir;
    im.name = SimDskImg;
    im.load_sum = dsk_loaded_sum;
    held += im.bytes();
    images.push_back(std::move(im));
  }
}

HistorySpan history_span() {
  reach_now();
  HistorySpan s;
  s.on = on;
  s.budget = budget;
  s.last_step = reached > total_steps() ? reached : total_steps();
  if (points.empty()) {
    s.first_step = s.last_step;
    s.first_mcodes = total_mcodes();
    return s;
  }
  s.first_step = points.front().step;
  s.first_mcodes = points.front().mcodes;
  s.checkpoints = points.size();
  s.inputs = entries.size();
  for (const Checkpoint &c : points) s.sectors += c.undo.size();
  s.bytes = held;
  return s;
}

bool history_go_to(uint64_t step, std::string &why, std::string &notes) {
  notes.clear();
  if (!on || points.empty()) {
    why = on ? "the history holds nothing yet" : "the history is off (set history on)";
    return false;
  }
  if (step < points.front().step) {
    why = "the history reaches back to step " + std::to_string(points.front().step) + " only";
    return false;
  }
  if (step > total_steps()) {
    why = "step " + std::to_string(step) + " is still to come (the machine is at " +
          std::to_string(total_steps()) + ")";
    return false;
  }
  const size_t i = newest_where([&](const Checkpoint &c) { return c.step <= step; });
  if (!images_reachable(i, why)) return false;
  restore_point(i, notes);
  // Straight to the step: no breakpoint, watch or trace on the way.
  const bool checks = run_checks.on;
  run_checks.on = false;
  if (step > total_steps()) run_machine(step - total_steps());
  run_checks.on = checks;
  if (total_steps() != step) {
    why = "the run forward ended at step " + std::to_string(total_steps());
    return false;
  }
  return true;
}

bool history_checkpoint_before(uint64_t step, uint64_t &from, std::string &notes) {
  notes.clear();
  const size_t i = newest_where([&](const Checkpoint &c) { return c.step < step; });
  std::string why;
  if (!on || i == points.size() || !images_reachable(i, why)) return false;
  restore_point(i, notes);
  from = points[i].step;
  return true;
}

bool history_checkpoint_before_mcodes(uint64_t mcodes, std::string &notes) {
  notes.clear();
  const size_t i = newest_where([&](const Checkpoint &c) { return c.mcodes < mcodes; });
  std::string why;
  if (!on || i == points.size() || !images_reachable(i, why)) return false;
  restore_point(i, notes);
  return true;
}

namespace {
bool (*plain_restore)(const char *, bool, bool, std::string &, std::string &, bool) = nullptr;
// A state restored from a file (the window's menu): nothing before it can be reached.
bool restore_then_restart(const char *path, bool force, bool take_format, std::string &error, std::string &notes,
                          bool drop_writes) {
  if (!plain_restore(path, force, take_format, error, notes, drop_writes)) return false;
  history_restart();
  return true;
}
} // namespace

void history_install() {
  history_rewind = rewind;
  if (state_files.restore && state_files.restore != restore_then_restart) {
    plain_restore = state_files.restore;
    state_files.restore = restore_then_restart;
  }
}
