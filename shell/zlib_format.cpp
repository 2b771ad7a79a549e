// zlib_format.cpp: the zlib format and CRC-32 through zlib (Debian's zlib1g-dev).
#include "shell/zlib_format.h"

#include <zlib.h>

uint32_t crc32_of(const void *p, size_t n, uint32_t crc) {
  // zlib takes at most 4 GB at a call; the files here are far smaller.
  return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef *>(p), static_cast<uInt>(n)));
}

bool zlib_pack(const std::string &in, std::string &out) {
  uLongf len = compressBound(in.size());
  out.assign(len, '\0');
  if (compress2(reinterpret_cast<Bytef *>(&out[0]), &len, reinterpret_cast<const Bytef *>(in.data()), in.size(),
                Z_BEST_SPEED) != Z_OK)
    return false;
  out.resize(len);
  return true;
}

bool zlib_unpack(const char *in, size_t n, size_t expected, std::string &out) {
  out.assign(expected, '\0');
  uLongf got = expected;
  // A longer body does not fit (Z_BUF_ERROR); a shorter one is caught by got.
  return uncompress(reinterpret_cast<Bytef *>(&out[0]), &got, reinterpret_cast<const Bytef *>(in), n) == Z_OK &&
         got == expected;
}
