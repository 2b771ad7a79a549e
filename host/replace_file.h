// replace_file.h: replacing a host file whole without ever leaving it half
// written. The new contents go to a temporary file beside the file first; only
// when all of it has reached the disk does it take the file's place. This is the
// one implementation for everything Vandrel and its tools rewrite: the disk
// write-back, the image tools' images, logs and split files, files received by
// the virtual floppy, the settings file and the companion tools' output. The
// file compiles on its own (the tools build it without the rest of Vandrel).
//
// - A symbolic link is followed: the file it points to is replaced and the link
//   stays a link. Where the Lilith or an image names the file (the virtual
//   floppy, a split), REPLACE_NOFOLLOW refuses a final link instead (ELOOP), so
//   no write leaves the directory it was meant for.
// - The replaced file keeps its permissions (and, where the host allows, its
//   owner); a new file gets what an ordinary new file would.
// - A file with more than one hard link is written in place, by the rule of the
//   kept copy: the whole new contents are first written to the temporary file
//   and reach the disk (a full disk is found before the file is touched); the
//   temporary file is then renamed ".NAME.new" beside the file, copied into
//   it, the file is synced, and only then ".NAME.new" is removed. So a
//   ".NAME.new" found beside a file always holds its complete new contents,
//   while the file itself may be half copied: replace_recover() finishes it.
//   A replacement that succeeds removes a ".NAME.new" left beside the file.
// - While a replacement is being committed, a signal handler that asks
//   replace_defer_signal() leaves it alone: the signal takes effect when the
//   commit is done. replace_remove_temps() removes the temporary files of the
//   replacements under way, for a handler that ends the program.
// - A file the user may not write is refused, as opening it would be.
// - Every failure removes the temporary file and leaves errno telling why.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Opens a new temporary file, "wb", in the directory of the file that path
// names. Returns nullptr (temp left empty, errno set) when path cannot be
// replaced: a directory or other non-regular file, a file the user may not
// write, or a directory where nothing can be created.
// How a symbolic link as the last component of path is taken.
enum ReplaceLinks { REPLACE_FOLLOW, REPLACE_NOFOLLOW };

std::FILE *replace_open(const char *path, std::string &temp, ReplaceLinks links = REPLACE_FOLLOW);

// Flushes f to the disk, closes it and puts its contents in place of path.
// On failure path is as it was, the temporary file is gone, errno tells why.
bool replace_commit(std::FILE *f, const std::string &temp, const char *path,
                    ReplaceLinks links = REPLACE_FOLLOW);

// Closes f (when open) and removes the temporary file; errno is kept.
void replace_abandon(std::FILE *f, const std::string &temp);

// The whole cycle for contents held in memory.
bool replace_file(const char *path, const void *data, std::size_t len);

// What to tell the user when path could not be replaced (err: the errno of
// the failure): the kind of file in the way ("is a FIFO: not a regular
// file", "is a directory", "DIR is not a directory") or the system's reason.
std::string replace_failure_text(const char *path, int err);
// The kept copy of an in-place replacement of path (".NAME.new" beside the file
// that path names).
std::string replace_kept_copy(const char *path);
enum class ReplaceRecovery {
  none,     // no kept copy beside the file
  finished, // a kept copy was found and copied into the file, then removed
  failed,   // it could not be finished: the kept copy holds the good contents (errno why)
};
// Finishes an in-place replacement of path that was cut short (a kill or a
// power cut during the copy). kept: the kept copy's name.
ReplaceRecovery replace_recover(const char *path, std::string &kept);

// For signal handlers (both async-signal-safe). True when a replacement is
// being committed: sig is then raised again, with its default action, as soon
// as the commit is done (after removing the temporary files).
bool replace_defer_signal(int sig);
// Removes the temporary file of every replacement under way, and every file
// named to remove_at_signal_end (and not yet to keep_at_signal_end): the
// image locks' notes, which a signal must not leave behind.
void remove_at_signal_end(const std::string &path);
void keep_at_signal_end(const std::string &path);
void replace_remove_temps();
