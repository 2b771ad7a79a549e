// zlib_format.h: the zlib format (RFC 1950 deflate) and the CRC-32 that the
// state files and recordings use, behind one small seam: the program links
// zlib (shell/zlib_format.cpp), the page its own (web/web_zlib_format.cpp),
// whose toolchain has no zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The CRC-32 (zlib's, ISO-HDLC) of n bytes at p, continuing from crc (0 to start).
uint32_t crc32_of(const void *p, size_t n, uint32_t crc = 0);

// in, compressed in the zlib format at the fastest level, into out. False when
// it cannot be.
bool zlib_pack(const std::string &in, std::string &out);
// The n bytes at in, decompressed into out, which must come to exactly
// expected bytes. False for damaged data or any other length.
bool zlib_unpack(const char *in, size_t n, size_t expected, std::string &out);
