// run_dir.cpp: the run directory of an installed vandrel and the hint of one
// in a build tree. The install puts the programs in PREFIX/bin and their data
// in PREFIX/share/vandrel; VANDREL_DATA_REL (set by the build) is the path of
// the second relative to the first, so any prefix and an unpacked package work.
#include "shell/run_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/fs.h"
#include "host/paths.h"

#ifndef VANDREL_DATA_REL
#define VANDREL_DATA_REL "../share/vandrel"
#endif

namespace {

bool is_dir(const std::string &path) { return file_status(path.c_str()).is_dir; }

// base/rel with rel's leading "../" taken off base's last components.
std::string resolve(std::string base, std::string rel) {
  while (rel.compare(0, 3, "../") == 0 || rel == "..") {
    size_t cut = base.find_last_of("/\\");
    if (cut == std::string::npos) return "";
    base = cut == 0 ? "/" : base.substr(0, cut);
    rel = rel.size() > 3 ? rel.substr(3) : "";
  }
  return rel.empty() ? base : path_join(base, rel);
}

bool fill_tree(const std::string &from, const std::string &to, RunDirFill &fill, std::string &error) {
  if (!make_directory(to.c_str())) {
    error = to + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  if (!list_directory(from.c_str(), names)) {
    error = from + ": " + std::strerror(errno);
    return false;
  }
  for (const std::string &n : names) {
    std::string src = path_join(from, n), dst = path_join(to, n);
    HostFileStatus st = file_status(src.c_str());
    if (st.is_dir) {
      if (!fill_tree(src, dst, fill, error)) return false;
      continue;
    }
    if (!st.is_regular) continue;
    switch (copy_file_if_absent(src.c_str(), dst.c_str())) {
    case CopyResult::COPIED: ++fill.copied; break;
    case CopyResult::KEPT: ++fill.kept; break;
    case CopyResult::FAILED:
      error = dst + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Every PROM image of the demo's mcode/ is in the run directory's.
bool has_demo_proms(const std::string &demo, const std::string &run) {
  std::vector<std::string> names;
  if (!list_directory(path_join(demo, "mcode").c_str(), names)) return true;
  for (const std::string &n : names)
    if (!file_status(path_join(path_join(run, "mcode"), n).c_str()).exists) return false;
  return true;
}

} // namespace

std::string installed_data_dir(const std::string &exe_dir) {
  if (exe_dir.empty()) return "";
  std::string data = resolve(exe_dir, VANDREL_DATA_REL);
  if (data.empty() || !is_dir(path_join(data, "demo/mcode"))) return "";
  return data;
}

std::string build_run_dir(const std::string &exe_dir) {
  if (exe_dir.empty()) return "";
  std::string top = resolve(exe_dir, "..");
  if (top.empty() || !file_status(path_join(top, "CMakeCache.txt").c_str()).is_regular) return "";
  std::string run = path_join(top, "run");
  return is_dir(path_join(run, "mcode")) ? run : "";
}

std::string user_run_dir(const char *xdg_data_home, const char *home) {
  if (xdg_data_home && xdg_data_home[0] == '/') return path_join(xdg_data_home, "vandrel");
  if (home && home[0] == '/') return path_join(home, ".local/share/vandrel");
  return "";
}

bool fill_run_dir(const std::string &from, const std::string &to, RunDirFill &fill, std::string &error) {
  fill = RunDirFill();
  // The parents of the run directory as well (~/.local/share may not be there).
  for (size_t at = to.find('/', 1); at != std::string::npos; at = to.find('/', at + 1)) {
    std::string parent = to.substr(0, at);
    if (!is_dir(parent) && !make_directory(parent.c_str())) {
      error = parent + ": " + std::strerror(errno);
      return false;
    }
  }
  return fill_tree(from, to, fill, error);
}

std::string build_tree_hint(const std::string &run_dir, const std::string &cwd, bool headless,
                            bool have_display) {
  std::string shown = run_dir;
  if (!cwd.empty() && cwd != "/" && run_dir.compare(0, cwd.size() + 1, cwd + "/") == 0)
    shown = run_dir.substr(cwd.size() + 1);
  std::string line = "vandrel: no PROM images in ./mcode/; the demo firmware of this build runs with: vandrel -C " +
                     shown;
  if (headless || !have_display) line += " --headless";
  return line;
}

bool settle_run_directory(bool dir_given, std::string &error) {
  if (is_dir("mcode") || dir_given) return true;
  std::string data = installed_data_dir(executable_dir());
  if (data.empty()) return true;
  // A host with a place of its own for the data (Windows' %LOCALAPPDATA%)
  // gets Vandrel's run directory there.
  const std::string app_data = host_app_data_dir();
  std::string run = app_data.empty() ? user_run_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"))
                                     : path_join(app_data, "Vandrel");
  if (run.empty()) {
    error = "no run directory: neither XDG_DATA_HOME nor HOME names an absolute directory (-C DIR runs in DIR)";
    return false;
  }
  const std::string demo = path_join(data, "demo");
  // The first start: the demo is copied into a scratch directory beside the
  // run directory, which takes the name when the copy is complete; a start
  // cut short leaves no run directory, and of two first starts at once the
  // second finds the first's.
  if (!is_dir(run)) {
    const std::string scratch = scratch_beside(run);
    remove_tree(scratch.c_str());
    RunDirFill fill;
    if (!fill_run_dir(demo, scratch, fill, error)) {
      remove_tree(scratch.c_str());
      error = "making the run directory: " + error;
      return false;
    }
    if (rename_directory(scratch.c_str(), run.c_str())) {
      std::printf("vandrel: made the run directory %s from the demo firmware in %s (%d files copied)\n",
                  run.c_str(), demo.c_str(), fill.copied);
    } else {
      const int why = errno;
      remove_tree(scratch.c_str());
      if (!is_dir(run)) {
        error = "making the run directory: " + run + ": " + std::strerror(why);
        return false;
      }
    }
  }
  // A run directory that lacks a PROM image of the demo (an older program's
  // copy cut short, files removed by hand) is completed from the demo: the
  // files it lacks only, none of the user's replaced.
  if (!has_demo_proms(demo, run)) {
    const bool made = !is_dir(path_join(run, "mcode"));
    RunDirFill fill;
    if (!fill_run_dir(demo, run, fill, error)) {
      error = (made ? "making the run directory: " : "completing the run directory: ") + error;
      return false;
    }
    std::printf("vandrel: %s the run directory %s from the demo firmware in %s (%d %sfiles copied", made ? "made" : "completed",
                run.c_str(), demo.c_str(), fill.copied, made ? "" : "missing ");
    if (made && fill.kept) std::printf(", %d of yours kept", fill.kept);
    std::printf(")\n");
  }
  if (!change_directory(run.c_str())) {
    error = run + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void hint_if_no_proms(bool dir_given, bool headless) {
  if (is_dir("mcode")) return;
  std::string build_run = build_run_dir(executable_dir());
  if (build_run.empty()) return;
  const char *display = std::getenv("DISPLAY");
  std::fprintf(stderr, "%s\n", build_tree_hint(build_run, dir_given ? "" : current_directory(), headless, display && *display).c_str());
}
