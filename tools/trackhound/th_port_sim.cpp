// th_port_sim.cpp: the simulated disk-reader interface (see th_port_sim.h).
// Once the stream is used up it keeps sending "END;", so a program that reads
// too far still comes to an end; sim_overrun tells how far it read.
#include "tools/trackhound/th_port_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/trackhound/th_port.h"
#include "tools/trackhound/trackhound.h"

// Plays the reader's side of a byte handshake over three ports and checks that the program keeps
// to it. A request written to the control register puts the next stream byte on the lines, status
// polls count down until the ready bit goes low, the data register then yields the byte, and an
// acknowledge takes it. Violations are counted rather than refused, so a test loads a stream, runs
// the program and inspects the counters afterwards.
int sim_reader_delay = 0;
unsigned short sim_reader_base = LPT_DEFAULT_BASE;
bool sim_refuse_perm_on = false;
bool sim_refuse_perm_off = false;
std::size_t sim_bytes_taken = 0;
std::size_t sim_overrun = 0;
int sim_protocol_errors = 0;
std::string sim_first_error;
int sim_perm_on_calls = 0, sim_perm_off_calls = 0;
std::string sim_control_start;
bool sim_port_touched = false;

namespace {

enum class Lines { idle, offered, acked };

std::string stream;
std::size_t pos = 0;
std::size_t filler_pos = 0;
Lines lines = Lines::idle;
// With a delay of 2, two polls after a request still show the ready bit high and the third shows
// it low; after an acknowledge, two show it low and the third high.
int countdown = 0;          // status polls until the interface's next answer shows
unsigned char data = 0;
bool data_read = false;
bool permitted = false;
unsigned long stalled_ops = 0;  // port accesses since the last byte was taken
unsigned noise = 0;

// A program that goes this long without taking a byte, or reads this far past
// the stream, would never end on the real interface either: stop the test
// loudly instead of hanging it.
constexpr unsigned long STALL_LIMIT = 20000000UL;
constexpr std::size_t OVERRUN_LIMIT = 1000000;

void check_progress() {
  // An acknowledged byte resets the stall count, so only accesses without progress add up.
  if (++stalled_ops > STALL_LIMIT || sim_overrun > OVERRUN_LIMIT) {
    std::fprintf(stderr, "simulated disk reader: the program makes no progress (%s)\n",
                 sim_first_error.empty() ? "no protocol error" : sim_first_error.c_str());
    std::abort();
  }
}

void fault(const char *what) {
  // Only the first message is kept; later faults just raise the count.
  if (sim_protocol_errors++ == 0) sim_first_error = what;
}

void offer_next_byte() {
  if (pos < stream.size()) {
    data = static_cast<unsigned char>(stream[pos++]);
  } else {
    data = static_cast<unsigned char>("END;"[filler_pos++ % 4]);
    ++sim_overrun;
  }
  lines = Lines::offered;
  countdown = sim_reader_delay;
  data_read = false;
}

}  // namespace

// Permission is dropped and the base returns to the default, so another base must be set after
// loading. The delay and the two refusal flags keep their values from one load to the next.
void sim_reader_load(const std::string &s) {
  stream = s;
  pos = 0;
  filler_pos = 0;
  lines = Lines::idle;
  countdown = 0;
  data = 0;
  data_read = false;
  permitted = false;
  stalled_ops = 0;
  noise = 0;
  sim_bytes_taken = 0;
  sim_overrun = 0;
  sim_protocol_errors = 0;
  sim_first_error.clear();
  sim_perm_on_calls = sim_perm_off_calls = 0;
  sim_control_start.clear();
  sim_port_touched = false;
  sim_reader_base = LPT_DEFAULT_BASE;
}

bool port_io_available() { return true; }

int port_perm(unsigned long from, unsigned long num, int on) {
  if (from != sim_reader_base || num != 3) fault("ioperm asked for other ports");
  if (on) {
    ++sim_perm_on_calls;
    // A refusal returns before the permission changes, so a refused release leaves the ports
    // usable.
    if (sim_refuse_perm_on) {
      errno = EPERM;
      return -1;
    }
    permitted = true;
  } else {
    ++sim_perm_off_calls;
    if (sim_refuse_perm_off) {
      errno = EPERM;
      return -1;
    }
    permitted = false;
  }
  return 0;
}

void port_outb(unsigned char value, unsigned short port) {
  sim_port_touched = true;
  if (!permitted) fault("port written without ioperm");
  if (port != sim_reader_base + 2) {
    fault("write to a port other than the control register");
    return;
  }
  check_progress();
  // Each value takes three characters, so this records the first eight control writes.
  if (sim_control_start.size() < 3 * 8) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", value);
    sim_control_start += hex;
  }
  switch (value) {
    case CTRL_IDLE:
      if (lines == Lines::offered) fault("idle while a byte was on the lines");
      lines = Lines::idle;
      break;
    case CTRL_REQUEST:
      // Repeating the request must not advance the stream, or a byte would be lost.
      if (lines == Lines::offered) break;  // the same request held on
      if (lines == Lines::acked && countdown > 0) fault("request before the acknowledge was seen");
      offer_next_byte();
      break;
    case CTRL_ACK:
      if (lines != Lines::offered || countdown > 0) {
        fault("acknowledge without a byte on the lines");
        break;
      }
      if (!data_read) fault("acknowledge of a byte never read");
      ++sim_bytes_taken;
      stalled_ops = 0;
      lines = Lines::acked;
      countdown = sim_reader_delay;
      break;
    default:
      fault("unknown control value");
      break;
  }
}

unsigned char port_inb(unsigned short port) {
  sim_port_touched = true;
  if (!permitted) fault("port read without ioperm");
  check_progress();
  noise = noise * 1103515245u + 12345u;
  // The bits beside the ready bit vary from read to read, so a program that compares the whole
  // status byte instead of masking it fails. The sequence restarts with each load, which keeps
  // runs repeatable.
  const unsigned char other_bits = static_cast<unsigned char>((noise >> 16) & ~STAT_READY);
  if (port == sim_reader_base + 1) {
    bool high = true;
    if (lines == Lines::offered) {
      if (countdown > 0) --countdown;
      else high = false;
    } else if (lines == Lines::acked) {
      if (countdown > 0) {
        --countdown;
        high = false;
      }
    }
    return static_cast<unsigned char>(other_bits | (high ? STAT_READY : 0));
  }
  if (port == sim_reader_base) {
    // The byte stays readable until it is acknowledged, and reading it twice is no fault.
    if (lines == Lines::offered && countdown == 0) {
      data_read = true;
      return data;
    }
    fault("data read while no byte was on the lines");
    return other_bits;
  }
  fault("read from a port other than data or status");
  return other_bits;
}
