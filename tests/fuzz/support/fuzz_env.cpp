// fuzz_env.cpp: the scratch directory, the exit guard and the helpers of the
// fuzz targets.
#include "fuzz_env.h"

#include "support/host_ui_double.h"
#include "support/micro_asm.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// These three are shared by run_guarded, which sets the jump target and arms the flag, and
// __wrap_exit, which stores the status and jumps back. There is one buffer and one flag, so
// guarded bodies must not nest: an inner run would overwrite the outer target and disarm it on
// return.
std::jmp_buf guard_jump;
bool guard_active = false;
int guard_status = 0;

void remove_scratch() {
  std::error_code ec;
  // Steps out of the directory before deleting it; the error code keeps a failure from throwing
  // during process exit.
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(fuzz_scratch(), ec);
}

} // namespace

// With --wrap=exit every exit() of the program lands here: inside a guarded
// body it jumps back to run_guarded, anywhere else (libFuzzer's own end) it
// ends the process as usual.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (guard_active) {
    // Disarmed before the jump, so an exit() after run_guarded has returned ends the process.
    guard_active = false;
    guard_status = status;
    std::longjmp(guard_jump, 1);
  }
  __real_exit(status);
}

const std::string &fuzz_scratch() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vandrel-fuzz-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp rewrites the X's in place, so it needs a writable, terminated buffer.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return std::string(buf.data());
  }();
  static bool entered = false;
  if (!entered) {
    entered = true;
    fs::current_path(dir);
    // Registered after dir is constructed, so the handler runs before dir is destroyed and can
    // still read the path.
    std::atexit(remove_scratch);
  }
  return dir;
}

void fuzz_prepare(int *argc, char ***argv) {
  static const char *const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
  for (int i = 1; argc && argv && i < *argc; ++i) {
    std::string arg = (*argv)[i];
    std::string flag;
    for (const char *f : path_flags)
      if (arg.rfind(f, 0) == 0) flag = f;
    // Bare arguments count as corpus paths; options outside path_flags stay untouched. Started in
    // /w, "-dict=a.dict" becomes "-dict=/w/a.dict".
    if (arg.empty() || (arg[0] == '-' && flag.empty())) continue;
    std::string path = arg.substr(flag.size());
    if (path.empty() || path[0] == '/') continue;
    // An artifact prefix may end in a partial file name ("dir/crash-"): keep it.
    std::string abs = (fs::current_path() / path).string();
    if (path.back() == '/') abs += '/';
    (*argv)[i] = strdup((flag + abs).c_str());
  }
  install_recording_ui(); // message-box and log lines kept for the targets to look at
  // Must follow the loop, which resolves against the directory the run was started in.
  fuzz_scratch();
}

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  return 0;
}

bool run_guarded(void (*body)(void *), void *arg, int *status) {
  // Gives 0 on the direct call and 1 when __wrap_exit jumps back; *status is written only in the
  // second case.
  if (setjmp(guard_jump) != 0) {
    if (status) *status = guard_status;
    return false;
  }
  guard_active = true;
  body(arg);
  guard_active = false;
  return true;
}

std::string FuzzInput::bytes(size_t n) {
  // Compared by subtraction so that a huge n cannot overflow; byte() and bytes() never move pos
  // past size.
  if (n > size - pos) n = size - pos;
  std::string s(reinterpret_cast<const char *>(data + pos), n);
  pos += n;
  return s;
}

std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool all_regular_files(const std::string &dir) {
  std::error_code ec;
  // is_regular_file() follows links, hence the separate symlink test. An unreadable or empty
  // directory gives true.
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (!e.is_regular_file() || e.is_symlink()) return false;
  return true;
}

void empty_directory(const std::string &dir) {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

void put_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzz_fail("cannot write the fixture " + path);
}

uint64_t file_size(const std::string &path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  // A missing file and an empty one both give 0.
  return ec ? 0 : static_cast<uint64_t>(n);
}

void fuzz_fail(const std::string &what) {
  std::fprintf(stderr, "\n*** fuzz property broken: %s\n", what.c_str());
  std::fflush(stderr);
  // abort() bypasses exit(), so run_guarded cannot swallow a broken property.
  std::abort();
}

void write_counting_loop_proms() {
  MicroProgram p;
  p.label("start");
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(5));
  p.label("loop");
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ZERO));
  p.emit(jump(SEQ_JUMP, "loop", COND_ZERO | COND_NOT));
  // Unconditional: reloads the 5 at "start", so execution never runs past the last word.
  p.emit(jump(SEQ_JUMP, "start"));
  p.fill_jt("start");
  if (!p.write_images(".")) fuzz_fail("the PROM images cannot be written");
}
