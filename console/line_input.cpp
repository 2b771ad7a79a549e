// line_input.cpp: reading the console's lines; the host's terminal and file
// descriptor calls of the console are all here. On a terminal the callback
// interface of readline (as libedit provides it) is used, so that the wait
// can be a poll() that signals interrupt; the library's own signal handling
// is off, the program's handlers only set flags (shell/run_control.h).
#include "console/line_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/run_control.h"

#ifndef _WIN32
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <editline/readline.h>
#endif

namespace {

constexpr int IDLE_MS = 20;

#ifndef _WIN32

// Lines from a pipe or a file, read in blocks; what follows a line stays here.
std::string pending;
bool input_ended = false;

bool take_pending_line(std::string &line) {
  size_t nl = pending.find('\n');
  if (nl == std::string::npos) return false;
  line = pending.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  pending.erase(0, nl + 1);
  return true;
}

LineResult read_plain(std::string &line, bool (*idle)()) {
  for (;;) {
    if (take_pending_line(line)) return LINE_OK;
    if (input_ended) {
      if (pending.empty()) return LINE_EOF;
      line.swap(pending);
      pending.clear();
      return LINE_OK;
    }
    if (exit_requested()) return LINE_EXIT;
    clear_stop_request(); // Ctrl-C while waiting: nothing to stop
    struct pollfd p = {0, POLLIN, 0};
    int r = poll(&p, 1, IDLE_MS);
    if (r < 0 && errno != EINTR) {
      input_ended = true;
      continue;
    }
    if (r > 0) {
      char buf[4096];
      ssize_t n = read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        input_ended = true;
        continue;
      }
      pending.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (idle && !idle()) return LINE_EXIT;
  }
}

// readline's callback interface hands the line over here.
bool have_line = false;
bool line_eof = false;
std::string rl_result;

bool installed = false;

void on_rl_line(char *text) {
  // Removed here, so readline does not show the prompt again for a next line.
  rl_callback_handler_remove();
  installed = false;
  have_line = true;
  if (!text) {
    line_eof = true;
    return;
  }
  rl_result = text;
  if (*text) add_history(text);
  std::free(text);
}

LineResult read_terminal(const char *prompt, std::string &line, bool (*idle)()) {
  static bool configured = false;
  if (!configured) {
    configured = true;
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_variable_bind("enable-bracketed-paste", "off"); // plain lines, no escape sequences
  }
  have_line = line_eof = false;
  rl_callback_handler_install(prompt, on_rl_line);
  installed = true;
  LineResult result = LINE_OK;
  while (!have_line) {
    if (exit_requested()) {
      result = LINE_EXIT;
      break;
    }
    if (stop_requested()) { // Ctrl-C: the line typed so far is dropped
      clear_stop_request();
      rl_replace_line("", 0);
      std::fputs("^C\n", rl_outstream ? rl_outstream : stdout);
      rl_on_new_line();
      rl_redisplay();
    }
    struct pollfd p = {0, POLLIN, 0};
    int r = poll(&p, 1, IDLE_MS);
    if (r > 0) {
      rl_callback_read_char();
    } else if (r == 0) {
      if (idle && !idle()) {
        result = LINE_EXIT;
        break;
      }
    } else if (errno != EINTR) {
      line_eof = have_line = true;
    }
  }
  if (installed) {
    rl_callback_handler_remove();
    installed = false;
  }
  if (result != LINE_OK) {
    std::fputc('\n', stdout);
    return result;
  }
  if (line_eof) {
    std::fputc('\n', stdout);
    return LINE_EOF;
  }
  line = rl_result;
  return LINE_OK;
}

#endif

} // namespace

LineResult read_console_line(const char *prompt, std::string &line, bool (*idle)()) {
  std::fflush(stdout);
#ifdef _WIN32
  (void)idle;
  std::fputs(prompt, stdout);
  char buf[4096];
  if (!std::fgets(buf, sizeof buf, stdin)) return exit_requested() ? LINE_EXIT : LINE_EOF;
  line = buf;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return LINE_OK;
#else
  if (stdin_is_terminal()) return read_terminal(prompt, line, idle);
  return read_plain(line, idle);
#endif
}
