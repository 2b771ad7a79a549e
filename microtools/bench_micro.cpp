// bench_micro.cpp: vandrel_micro_bench, the time the toolchain takes for a
// full set: assembling the listing of 4,096 random words with a full jump
// table, and labelling and listing such a set (Google Benchmark).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "microtools/masm.h"
#include "microtools/micro_dis.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<MicroSet> random_set() {
  auto s = std::make_unique<MicroSet>();
  std::mt19937_64 g(1);
  for (uint64_t &w : s->word) w = g() & MICROWORD_MASK;
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) {
    s->jt[b] = static_cast<uint16_t>(g() & (MICRO_CODE_SIZE - 1));
    s->mnemonic[b] = "OP" + std::to_string(b);
  }
  return s;
}

std::string listing(const MicroSet &s) {
  auto lb = std::make_unique<MicroStoreLabels>();
  label_micro_store(s, *lb);
  return dis_listing(s, *lb, 0, MICRO_CODE_SIZE - 1, "bench");
}

void BM_ListFullSet(benchmark::State &state) {
  auto s = random_set();
  size_t bytes = 0;
  for (auto _ : state) bytes = listing(*s).size();
  state.counters["listing_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListFullSet)->Unit(benchmark::kMillisecond);

void BM_AssembleFullSet(benchmark::State &state) {
  auto s = random_set();
  const fs::path file = fs::temp_directory_path() / "vandrel_micro_bench.mc";
  {
    std::ofstream out(file);
    out << listing(*s);
  }
  auto r = std::make_unique<MasmResult>();
  for (auto _ : state) {
    masm_assemble(file.string(), *r);
    if (!r->errors.empty()) state.SkipWithError(r->errors[0].c_str());
  }
  std::error_code ec;
  fs::remove(file, ec);
}
BENCHMARK(BM_AssembleFullSet)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
