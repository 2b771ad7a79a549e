// run_dir.h: where vandrel runs. In a directory holding mcode/ it runs there,
// as it always did. An installed vandrel started anywhere else without -C runs
// in the user's run directory ($XDG_DATA_HOME/vandrel, else
// ~/.local/share/vandrel), made on the first start from the demo firmware the
// install carries (share/vandrel/demo beside the program's bin/). A vandrel in
// a build tree names the build's demo run directory instead.
#pragma once

#include <string>

// The installed data directory (share/vandrel) of a program in exe_dir, found
// relative to it; "" when exe_dir holds no installed program.
std::string installed_data_dir(const std::string &exe_dir);

// The build's demo run directory (build/run) of a program in exe_dir (build/bin);
// "" when exe_dir is not in a build tree.
std::string build_run_dir(const std::string &exe_dir);

// The user's run directory from the values of XDG_DATA_HOME and HOME (either
// may be null). A relative XDG_DATA_HOME is ignored, as the XDG rules say.
// "" when neither gives an absolute directory.
std::string user_run_dir(const char *xdg_data_home, const char *home);

struct RunDirFill {
  int copied = 0; // files copied from the demo
  int kept = 0;   // files of the demo that were there already and stayed
};

// Copies the tree from into to (made as needed), file by file, never replacing
// anything that is there. False with error (the file and the system's reason)
// on the first failure; what was copied until then stays.
bool fill_run_dir(const std::string &from, const std::string &to, RunDirFill &fill, std::string &error);

// Called in the directory vandrel was started in (after -C). When it holds no
// mcode/ and no -C was given, an installed program makes and enters the
// user's run directory (saying so on standard output the first time). False
// with error when that directory cannot be made or entered.
bool settle_run_directory(bool dir_given, std::string &error);

// Called just before the PROM images are loaded: when ./mcode/ is missing and
// the program is in a build tree, names on standard error the command that
// runs the build's demo (build_tree_hint), from where the user typed it: after
// -C the demo's path is absolute.
void hint_if_no_proms(bool dir_given, bool headless);

// The line printed on standard error when no PROM set is in ./mcode/ and the
// program is in a build tree whose demo is in run_dir: it names the command
// that runs the demo from cwd, with --headless when there is no display.
std::string build_tree_hint(const std::string &run_dir, const std::string &cwd, bool headless,
                            bool have_display);
