// console_input_win.cpp: standard input on Windows, where a console handle
// cannot be waited for a whole line and a pipe cannot be waited for at all:
// a reader thread reads, one piece at a time, and hands each piece over. On a
// console it reads lines in the console's own line mode (its editing and its
// history), as UTF-16 turned into UTF-8; a line that begins with Ctrl-Z ends
// the input, as in the C library. From a pipe or a file it reads bytes.
#include "host/console_input.h"

#include <windows.h>

#include "host/win.h"

namespace {

constexpr DWORD PIECE = 4096;

HANDLE ready = nullptr; // set by the reader: a piece (or the end) is waiting
HANDLE taken = nullptr; // set by the program: the piece has been taken
// Written by the reader, read by the program after ready (the wait orders them).
std::string piece;
bool piece_is_end = false;
// The program's own.
bool have_piece = false;
bool input_over = false;

// One piece of standard input into piece; false at its end or on an error.
bool read_piece(HANDLE in, bool console) {
  piece.clear();
  if (console) {
    wchar_t wide[PIECE + 1];
    DWORD n = 0;
    for (;;) {
      if (!ReadConsoleW(in, wide, PIECE, &n, nullptr)) {
        // Ctrl-C drops the line being typed and ends the read: read again.
        if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
        return false;
      }
      if (n > 0) break; // 0 also after a Ctrl-C
    }
    if (wide[0] == 0x1A) return false;
    wide[n] = 0;
    piece = narrow(wide);
    return true;
  }
  char buf[PIECE];
  DWORD n = 0;
  if (!ReadFile(in, buf, PIECE, &n, nullptr) || n == 0) return false;
  piece.assign(buf, n);
  return true;
}

DWORD WINAPI reader(void *) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(in, &mode) != 0;
  for (;;) {
    piece_is_end = in == nullptr || in == INVALID_HANDLE_VALUE || !read_piece(in, console);
    const bool end = piece_is_end;
    SetEvent(ready);
    if (end) return 0;
    WaitForSingleObject(taken, INFINITE);
  }
}

bool start_reader() {
  if (ready) return true;
  ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!ready || !taken) return false;
  // Never joined: at the program's end it may still be in a read.
  HANDLE t = CreateThread(nullptr, 0, reader, nullptr, 0, nullptr);
  if (!t) return false;
  CloseHandle(t);
  return true;
}

} // namespace

StdinWait wait_stdin(int ms) {
  if (have_piece || input_over) return STDIN_READY;
  if (!start_reader()) {
    input_over = true;
    return STDIN_READY;
  }
  if (WaitForSingleObject(ready, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return STDIN_TIMEOUT;
  if (piece_is_end)
    input_over = true;
  else
    have_piece = true;
  return STDIN_READY;
}

bool read_stdin(std::string &to) {
  if (!have_piece) return false; // the end came
  to += piece;
  have_piece = false;
  SetEvent(taken);
  return true;
}
