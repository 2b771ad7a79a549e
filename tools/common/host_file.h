// host_file.h: what the companion programs ask of the host's file system beyond
// stdio. Replacing a file whole is host/replace_file.h, which they compile too.
#pragma once

#include <cstdint>

// Size of the file at path; false when it cannot be examined.
bool host_file_size(const char *path, std::uint64_t &size);
