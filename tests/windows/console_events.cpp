// console_events.cpp: a console's control events sent to a program of the
// Windows build, for the wine tests (test_wine_console.sh).
// Usage: console_events OUT_FILE EVENT WAIT_TEXT FIRST_INPUT THEN_INPUT PROGRAM [ARG]...
// Starts PROGRAM on this process's console, its standard input a pipe that
// stays open and its output (standard output and error) in OUT_FILE; writes
// FIRST_INPUT to it; once OUT_FILE holds WAIT_TEXT, sends EVENT and writes
// THEN_INPUT; then waits for PROGRAM's end. EVENT "c" is Ctrl-C as a user at
// the console sends it, to all the console's processes (this one takes no
// notice); "break" and "close" (Ctrl-Break, the console window closed) are
// delivered as Windows delivers them, by a thread started in PROGRAM at
// kernelbase's CtrlRoutine (wine's GenerateConsoleCtrlEvent cannot send
// Ctrl-Break, and its console window ends its processes when closed). "\n"
// in the inputs is a line end. Status: PROGRAM's; 124 when WAIT_TEXT did not
// come or PROGRAM did not end within 60 s (it is ended); 125 when it could not
// be started or sent the event.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD LIMIT_MS = 60000;

BOOL WINAPI take_no_notice(DWORD event) { return event == CTRL_C_EVENT; }

std::string unescaped(const char *s) {
  std::string out;
  for (; *s; ++s) {
    if (s[0] == '\\' && s[1] == 'n') {
      out += '\n';
      ++s;
    } else {
      out += *s;
    }
  }
  return out;
}

// One argument as CommandLineToArgvW takes it apart again.
std::string quoted(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

bool file_holds(const char *path, const std::string &text) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  std::fclose(f);
  return all.find(text) != std::string::npos;
}

bool send(HANDLE to, const std::string &text) {
  DWORD n = 0;
  return text.empty() || (WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size());
}

// The event as the console's own thread hands it to the program's handlers.
bool deliver(HANDLE process, DWORD event) {
  // System DLLs sit at one address in every process of a session.
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine")));
  if (!routine) return false;
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine, reinterpret_cast<void *>(static_cast<ULONG_PTR>(event)),
                                     0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  const std::string event = argc > 2 ? argv[2] : "";
  if (argc < 7 || (event != "c" && event != "break" && event != "close")) {
    std::fprintf(stderr, "usage: console_events OUT_FILE c|break|close WAIT_TEXT FIRST_INPUT THEN_INPUT PROGRAM [ARG]...\n");
    return 2;
  }
  const char *out_file = argv[1], *wait_for = argv[3], *first_input = argv[4], *then_input = argv[5];
  char **program = argv + 6;
  const int program_args = argc - 6;
  // A handler, not SetConsoleCtrlHandler(NULL, TRUE): that would be inherited
  // and make the program ignore Ctrl-C too.
  SetConsoleCtrlHandler(take_no_notice, TRUE);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(out_file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in_read = nullptr, in_write = nullptr;
  if (out == INVALID_HANDLE_VALUE || !CreatePipe(&in_read, &in_write, &inherit, 0) ||
      !SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0)) {
    std::fprintf(stderr, "console_events: cannot make the program's files (error %lu)\n", GetLastError());
    return 125;
  }
  std::string command = quoted(program[0]);
  for (int i = 1; i < program_args; ++i) command += " " + quoted(program[i]);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = si.hStdError = out;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "console_events: cannot start %s (error %lu)\n", program[0], GetLastError());
    return 125;
  }
  CloseHandle(in_read);
  CloseHandle(out);
  send(in_write, unescaped(first_input));

  const std::string wait_text = wait_for;
  const ULONGLONG until = GetTickCount64() + LIMIT_MS;
  bool came = false;
  while (!(came = file_holds(out_file, wait_text)) && GetTickCount64() < until &&
         WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
  }
  if (!came) {
    std::fprintf(stderr, "console_events: \"%s\" did not come\n", wait_for);
    TerminateProcess(pi.hProcess, 124);
    return 124;
  }
  const bool sent = event == "c"       ? GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0
                    : event == "break" ? deliver(pi.hProcess, CTRL_BREAK_EVENT)
                                       : deliver(pi.hProcess, CTRL_CLOSE_EVENT);
  if (!sent) {
    std::fprintf(stderr, "console_events: %s not sent (error %lu)\n", event.c_str(), GetLastError());
    TerminateProcess(pi.hProcess, 125);
    return 125;
  }
  send(in_write, unescaped(then_input));
  if (WaitForSingleObject(pi.hProcess, LIMIT_MS) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "console_events: %s did not end\n", program[0]);
    TerminateProcess(pi.hProcess, 124);
    return 124;
  }
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}
