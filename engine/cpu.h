// cpu.h: the Lilith's register-level processor: the micro-sequencer with its
// micro stack, conditions and interrupt requests; the 16-bit Am2901 bit-slice ALU
// with its D-input shifter; main memory (128K words, kept bit-reversed) with the
// instruction fetch unit; and the internal bus, the expression stack and the
// micro step that ties them together.
#pragma once

#include <cstdint>

#include "engine/proms.h"
#include "shell/interrupts.h"
#include "shell/shell_state.h"
#include "shell/state_table.h"

// ---- Micro-sequencer ------------------------------------------------------

extern uint16_t bs_mcadr;        // address of the next microinstruction
extern uint16_t bs_mcstck[8];    // return addresses; entries 1..7 are used
extern uint16_t mc_stack_ptr;    // top entry of bs_mcstck; 0 = empty
extern unsigned char intrr;      // this step took an interrupt
extern uint32_t int_msk_reg;     // bit 1 masks the disk, bit 3 the timer

// Next microinstruction address for the word mc executing at adr.
unsigned short update_mcadr(unsigned short adr, const MCODE &mc);
// 1 when the condition sel does not hold on psw.
int cond(int sel);
// Interrupt entry to take (14 disk, 12 timer) or 0.
int interrupt();

// ---- Am2901 ALU -----------------------------------------------------------

extern int32_t bs_mem[16];       // register file
extern int32_t bs_q;             // Q register
extern unsigned char C;          // carry out of the last data-path step
extern unsigned char Req;        // request line, status bit 7 (never set)
extern uint16_t psw;             // status of the last data-path step

// psw bits.
constexpr unsigned PSW_REQ = 0x80, PSW_CARRY = 0x40, PSW_ZERO = 0x20, PSW_OVF = 0x10,
                   PSW_SIGN = 0x08, PSW_LESS = 0x04, PSW_BIT7 = 0x02, PSW_STK_EMPTY = 0x01;

// One ALU operation on the D operand d; returns Y.
int bit_slice_opr(const MCODE &mc, int d);
// Carry-in for a carry mode: 0 C, 1 not C, 2 one, 3 zero.
int get_carry(int mode);
// The D-input rotator.
int shifter(const MCODE &mc, int v);

// ---- Main memory and instruction fetch unit -------------------------------

constexpr unsigned MEM_WORDS = 131072;
extern uint16_t mem[MEM_WORDS];          // every word stored bit-reversed
extern unsigned char BitReverseTable[256];

unsigned read_mem(unsigned adr);          // 0xFFFF beyond memory
void write_mem(unsigned adr, unsigned v); // dropped beyond memory
unsigned get_ifu_byte(unsigned f, unsigned pc); // byte 4*f+pc; sets incr

// ---- Registers, buses and the micro step ------------------------------------

extern int32_t Pc_reg;           // Mcode program counter (byte offset in frame)
extern int32_t F_reg;            // code frame base, units of 4 bytes
extern int32_t Md_reg;           // memory data
extern uint32_t Ma_reg;          // last memory address written
extern int32_t Bnk_reg;          // bank of the next memory access
extern int32_t SR_reg;           // shift count register
extern int32_t stack[18];        // expression stack, entry 0 is the bottom
extern uint16_t stack_ptr;       // top entry; 0 = empty
extern int32_t amd2901_D;        // D operand of the last ALU operation
extern int32_t amd2901_F;        // Y of the last ALU operation
extern unsigned char incr;       // an instruction byte was fetched in this step
extern unsigned char wr_flg;     // a memory data write is pending

// Bus source value of mc (before the reduction to 16 bits).
int bus_source(const MCODE &mc);
// Performs the effect of bus destination code with value v.
void bus_destination(int code, int v);
// The processor's rows of the state table: the registers, the stacks, the
// interrupt requests and main memory.
extern const StateDevice cpu_state;
// Reset: clears the rows marked STATE_RESET; cold also those marked STATE_COLD
// (main memory).
void reset_cpu(bool cold);
// Rebuilds the step's per-address plans and empties micro_run's blocks from
// micro_code. read_mcode_proms() calls it; code that changes micro_code
// directly must call it afterwards, before the next step.
void prepare_micro_code();
// Executes the microinstruction at bs_mcadr.
void micro_step();
// Executes the microinstruction at bs_mcadr through the general step, which
// follows the phases one by one on the MCODE record whatever plan the address
// has: the reference that the faster paths are checked against.
void micro_step_general();
// Executes n micro steps; the same as n calls of micro_step(), faster because
// it runs whole blocks of steps without looking at each one. Between two
// calls any state may be inspected or changed as after micro_step().
void micro_run(uint64_t n);

// How micro_run runs its steps: blocks translated to host code (x86-64 builds
// with the native tier), the superblocks alone, or one micro_step() per step.
// All three have the same effect; they differ in speed only.
enum class RunEngine { NATIVE, BLOCKS, STEP };
// The default is NATIVE where the build and the host have it, else BLOCKS.
// false, and nothing changes, when NATIVE is asked for and not available.
bool set_run_engine(RunEngine e);
RunEngine run_engine();
bool native_available();
const char *run_engine_name(RunEngine e); // "native", "blocks", "step"
bool parse_run_engine(const char *name, RunEngine *e);
// What the native tier has translated since the blocks were last emptied:
// blocks, the steps they hold, bytes of code, blocks it could not translate.
struct NativeStats {
  uint64_t blocks, steps, bytes, refused;
};
NativeStats native_stats();
// Builds the block of every address now (translated, with the native
// engine), as micro_run() does when it first enters each.
void build_all_blocks();

// ---- Adding a behaviour to a field ------------------------------------------
//
// 1. The general step first (cpu.cpp): the phase that owns the field
//    (sequence(), source_code(), destination(), alu_checked(), shift(),
//    exec_general()). Test it through micro_step_general() and micro_step()
//    with a word that plan() sends to the general step.
// 2. The plan of micro_step() (cpu_step.cpp): plan() decides per word; until
//    the fast routines know the new value, keep such words on exec_general
//    (set data_ok false, or general for a sequencer code). Then teach the
//    routines in cpu_internal.h (exec_data, exec_dispatch, the Uop fields).
// 3. The blocks of micro_run() (cpu_run.cpp): build_block() ends a block with
//    ex_general at a word whose plan says data_ok false or whose sequencer
//    or bus code is not one it knows, so step 2 covers it. To run it inside a
//    block, give it an op or an exit there (cpu_internal.h: run_data and its
//    tables) and keep the status word lazy: an op passes r, ra, sa, y and d on.
// 4. The differential tests (tests/engine/test_run.cpp) and the fuzz target
//    (tests/fuzz/fuzz_micro_step.cpp) compare the three; let their random
//    words reach the new value.
