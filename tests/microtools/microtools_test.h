// microtools_test.h: helpers for the tests of the microcode toolchain.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "microtools/masm.h"
#include "microtools/micro_dis.h"
#include "support/scratch.h"

// Assembles source as the file NAME (default "t.mc") in a scratch directory
// that is the current directory meanwhile, so errors read "t.mc:LINE: ...".
// extra files (name, text) are written beside it first.
inline std::unique_ptr<MasmResult> assemble(const std::string &source,
                                            const std::vector<std::pair<std::string, std::string>> &extra = {},
                                            const std::string &name = "t.mc") {
  TempDir dir;
  dir.write(name, source);
  for (const auto &f : extra) dir.write(f.first, f.second);
  ScopedChdir cd(dir.path());
  auto r = std::make_unique<MasmResult>();
  masm_assemble(name, *r);
  return r;
}

// All errors, one per line.
inline std::string errors_of(const MasmResult &r) {
  std::string s;
  for (const std::string &e : r.errors) s += e + "\n";
  return s;
}

// The word at adr of a program that must assemble without errors.
#define EXPECT_ASSEMBLES(r) EXPECT_TRUE((r)->errors.empty()) << errors_of(*(r))

// The whole contents of the eight images of DIR/mcode, in file order.
inline std::string set_images(const std::string &dir) {
  std::string all;
  for (const char *n : mcode_image_names) all += read_file(dir + "/mcode/" + n) + "|";
  for (const char *n : jt_image_names) all += read_file(dir + "/mcode/" + n) + "|";
  return all;
}

// The listing of a whole set, labelled.
inline std::string listing_of(const MicroSet &set) {
  auto lb = std::make_unique<MicroStoreLabels>();
  label_micro_store(set, *lb);
  return dis_listing(set, *lb, 0, MICRO_CODE_SIZE - 1, "test");
}
