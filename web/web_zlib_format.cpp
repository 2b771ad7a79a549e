// web_zlib_format.cpp: the zlib format and CRC-32 on the page, whose toolchain
// has no zlib: deflate and inflate through fflate (npm, copied beside the page
// as fflate.js by the build), synchronous, so that the save and the restore
// run as in the program; the CRC-32 here, from its polynomial.
#include "shell/zlib_format.h"

#include <emscripten.h>

#include <cstdlib>

namespace {

// (JavaScript reserves "in": the sources are src.)
// Compresses n bytes at src into a buffer from malloc (its length at *out_len);
// null when fflate fails.
EM_JS(char *, js_zlib_pack, (const char *src, size_t n, size_t *out_len), {
  try {
    const packed = fflate.zlibSync(HEAPU8.subarray(src, src + n), {level : 1});
    const p = _malloc(packed.length || 1);
    HEAPU8.set(packed, p);
    HEAPU32[out_len >> 2] = packed.length;
    return p;
  } catch (e) {
    return 0;
  }
});

// Decompresses n bytes at src into the expected bytes at out; false for
// damaged data or another length.
EM_JS(int, js_zlib_unpack, (const char *src, size_t n, char *out, size_t expected), {
  try {
    const body = fflate.unzlibSync(HEAPU8.subarray(src, src + n));
    if (body.length != expected) return 0;
    HEAPU8.set(body, out);
    return 1;
  } catch (e) {
    return 0;
  }
});

struct CrcTable {
  uint32_t t[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};

} // namespace

uint32_t crc32_of(const void *p, size_t n, uint32_t crc) {
  static const CrcTable table;
  const unsigned char *b = static_cast<const unsigned char *>(p);
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table.t[(crc ^ b[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool zlib_pack(const std::string &in, std::string &out) {
  size_t len = 0;
  char *p = js_zlib_pack(in.data(), in.size(), &len);
  if (!p) return false;
  out.assign(p, len);
  free(p);
  return true;
}

bool zlib_unpack(const char *in, size_t n, size_t expected, std::string &out) {
  out.assign(expected, '\0');
  return js_zlib_unpack(in, n, &out[0], expected) != 0;
}
