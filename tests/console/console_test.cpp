// console_test.cpp: the console tests' microprograms and process helpers.
#include "console_test.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "gui/lilith_programs.h"
#include "support/child.h"
#include "support/scratch.h"

// Builds a small endless microprogram and its run directory, and drives the program under test as
// a child process for the console tests. One descriptor, in_, carries the input, through a pipe or
// a pseudo-terminal. Output comes back from files in the run directory, or with a terminal from
// in_ itself, gathered in pty_out_. A positive pid_ means a child not yet reaped; signalling,
// waiting and the destructor depend on it.
MicroProgram tick_program() {
  MicroProgram p;
  p.org(0);
  p.emit(jump(SEQ_JUMP, "start"));
  p.org(12);
  p.emit(jump(SEQ_JUMP, "timer"));
  p.org(16);
  p.label("start");
  mp_store(p, 0, 0x0102);
  mp_store(p, 1, 0x0301);
  mp_set_reg(p, 5, 0);
  p.label("next");
  // The dispatch point: the jump table's entry of the next byte, or 12.
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 0, 0).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
  p.label("op");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 5).carry(CARRY_ONE)); // r5 += 1
  p.emit(jump(SEQ_JUMP, "next"));
  // Does the same work as op at an address of its own, so a breakpoint here stops for byte 02
  // alone.
  p.label("op2");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 5).carry(CARRY_ONE));
  p.emit(jump(SEQ_JUMP, "next"));
  p.label("timer");
  mp_io_write(p, 0x03, 5); // acknowledge
  mp_io_write(p, 0x01, 5); // print r5 "-1-"
  mp_set_reg(p, 5, 0);
  p.emit(jump(SEQ_JUMP, "next"));
  p.fill_jt("op");
  p.jt(2, "op2");
  return p;
}

void write_run_dir(const std::string &dir, const MicroProgram &p) {
  EXPECT_TRUE(p.write_images(dir));
  ::mkdir((dir + "/img").c_str(), 0755);
}

namespace {
std::string read_all(const std::string &path) { return read_file(path); }
} // namespace

Vandrel::Vandrel(const std::string &dir, const std::vector<std::string> &args, bool pty)
    : dir_(dir), pty_(pty) {
  std::vector<std::string> argv_s = {VANDREL_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  int fds[2] = {-1, -1};
  if (pty) {
    int master = -1;
    // forkpty makes the terminal the child's descriptors 0, 1 and 2, so the child then redirects
    // only standard error.
    pid_ = forkpty(&master, nullptr, nullptr, nullptr);
    in_ = master;
  } else {
    if (pipe(fds) != 0) return;
    pid_ = fork();
  }
  if (pid_ == 0) {
    // Ends the child even when the test process dies without running the destructor.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Comes before the opens, whose relative names must land in dir, where out() and err() read
    // them.
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!pty) {
      dup2(fds[0], 0);
      close(fds[0]);
      // If the child kept this write end, it would never see the end of its own input.
      close(fds[1]);
      int o = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
    }
    int e = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    unsetenv("DISPLAY");
    std::vector<char *> argv;
    for (std::string &s : argv_s) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    execv(VANDREL_BIN, argv.data());
    _exit(127);
  }
  if (!pty) {
    close(fds[0]);
    in_ = fds[1];
  }
}

Vandrel::~Vandrel() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
}

void Vandrel::send(const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// Does nothing on a terminal, where the same descriptor still has to deliver the output.
void Vandrel::close_input() {
  if (in_ >= 0 && !pty_) {
    close(in_);
    in_ = -1;
  }
}

void Vandrel::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

void Vandrel::drain() const {
  if (!pty_ || in_ < 0) return;
  for (;;) {
    // A zero timeout makes poll return at once, so draining never blocks.
    struct pollfd p = {in_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    char buf[4096];
    ssize_t n = read(in_, buf, sizeof buf);
    if (n <= 0) return;
    pty_out_.append(buf, static_cast<size_t>(n));
  }
}

int Vandrel::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!child_ended(pid_)) {
    // Emptied on every turn, because a child blocked on a full terminal buffer would never exit.
    drain();
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  drain();
  int st = 0;
  waitpid(pid_, &st, 0);
  // The reaped pid may be reused by the system, so no later kill may reach it. After a timeout
  // pid_ stays set, and the destructor still kills the child.
  pid_ = -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

std::string Vandrel::out() const {
  if (pty_) {
    drain();
    return pty_out_;
  }
  return read_all(dir_ + "/stdout.txt");
}

std::string Vandrel::err() const { return read_all(dir_ + "/stderr.txt"); }

// Searches the output from its beginning, so text printed before the call matches at once; a
// repeated line has to be counted instead. Once the child has ended it searches again, for text
// written since the last look.
bool Vandrel::wait_out(const std::string &text, int timeout_ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out().find(text) == std::string::npos) {
    // A program that has ended writes nothing more: no use waiting.
    if (pid_ <= 0 || child_ended(pid_)) return out().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int run_vandrel(const std::string &dir, const std::vector<std::string> &args,
                const std::string &input, std::string *out, std::string *err) {
  Vandrel v(dir, args);
  v.send(input);
  // The child reads end of input after the last command, so a session without quit ends too.
  v.close_input();
  int rc = v.wait_exit();
  if (out) *out = v.out();
  if (err) *err = v.err();
  return rc;
}

// An empty suffix matches every line, which lets tests count lines. Terminal output keeps its
// carriage return at the end of the line.
std::vector<std::string> lines_ending(const std::string &text, const std::string &suffix) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
      v.push_back(line);
  return v;
}
