// line_input.cpp: reading the console's lines. On a terminal, where the
// build has line editing (libedit), its readline callback interface is used,
// so that the wait can be the host's (host/console_input.h), which signals
// interrupt; the library's own signal handling is off, the program's handlers
// only set flags (shell/run_control.h). Elsewhere (a pipe, a file, a console
// without the library) the lines are read plainly.
#include "console/line_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/console_input.h"
#include "shell/run_control.h"

#if VANDREL_LINE_EDIT
#include <editline/readline.h>
#endif

namespace {

constexpr int IDLE_MS = 20;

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

LineResult read_plain(const char *prompt, std::string &line, bool (*idle)()) {
  for (;;) {
    if (take_pending_line(line)) return LINE_OK;
    if (input_ended) {
      if (pending.empty()) return LINE_EOF;
      line.swap(pending);
      pending.clear();
      return LINE_OK;
    }
    if (exit_requested()) return LINE_EXIT;
    if (stop_requested()) { // Ctrl-C while waiting: nothing to stop
      clear_stop_request();
      if (*prompt) { // Windows' console drops the line being typed (wine's keeps it)
        std::fputs("^C\n", stdout);
        std::fputs(prompt, stdout);
        std::fflush(stdout);
      }
    }
    StdinWait w = wait_stdin(IDLE_MS);
    if (w == STDIN_READY) {
      if (!read_stdin(pending)) input_ended = true;
      continue;
    }
    if (w == STDIN_TIMEOUT && idle && !idle()) return LINE_EXIT;
  }
}

#if VANDREL_LINE_EDIT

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
    StdinWait w = wait_stdin(IDLE_MS);
    if (w == STDIN_READY) {
      rl_callback_read_char();
    } else if (w == STDIN_TIMEOUT && idle && !idle()) {
      result = LINE_EXIT;
      break;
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
#if VANDREL_LINE_EDIT
  std::fflush(stdout);
  if (stdin_is_terminal()) return read_terminal(prompt, line, idle);
#endif
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  return read_plain(prompt, line, idle);
}
