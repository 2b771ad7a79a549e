// th_port_sim.h: a simulated disk-reader interface behind the parallel port,
// linked in place of the real ports by the tests. It plays a given record
// stream through the handshake: after a strobe (control 0xF7) it puts the next
// byte on the data lines and pulls status bit 3 low; after the acknowledge
// (0xFF) it raises bit 3 again. It checks that the program keeps to that
// protocol and counts every departure from it.
#pragma once

#include <cstddef>
#include <string>

// The stream the interface sends; resets all counters, the port state and
// the interface's base address (to 0x3BC).
void sim_reader_load(const std::string &stream);

extern int sim_reader_delay;            // status polls before each answer of the interface
extern unsigned short sim_reader_base;  // where the interface answers (its data register)
extern bool sim_refuse_perm_on;         // ioperm(..., 1) fails with EPERM
extern bool sim_refuse_perm_off;        // ioperm(..., 0) fails with EPERM
extern std::size_t sim_bytes_taken;     // bytes acknowledged by the program
extern std::size_t sim_overrun;         // bytes requested beyond the end of the stream
extern int sim_protocol_errors;         // departures from the handshake
extern std::string sim_first_error;     // what the first departure was
extern int sim_perm_on_calls, sim_perm_off_calls;
extern std::string sim_control_start;   // the first control values written, as hex pairs
extern bool sim_port_touched;           // any port read or write at all
