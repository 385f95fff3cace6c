// Costs of the per-frame table work of local multiplayer, each next to a plain
// copy of the same bytes (memcpy) as the floor.
#include <benchmark/benchmark.h>

#include <cstring>

#include "table/bin_dict.h"

namespace {

using table::Bytes;

constexpr int kRecordBytes = 159;  // one replicated object's record

// Fills the record with bytes that start at id * 31 and rise by one, wrapped to eight bits, so a
// given id yields the same bytes in every run. For id 4 the first byte is 124 and the last is 124
// + 158 = 282, stored as 26.
Bytes record(int id) {
  Bytes r(kRecordBytes);
  for (int i = 0; i < kRecordBytes; ++i) r[i] = static_cast<std::uint8_t>(id * 31 + i);
  return r;
}

BinDict mainTable(int entries, int firstId = 0) {
  BinDict d;
  for (int i = 0; i < entries; ++i) d.addobj(firstId + i, record(firstId + i), false);
  return d;
}

// 20 slots of `perSlot` records each, back to back, as the relay merges them.
Bytes mergedFrame(int perSlot) {
  Bytes all;
  // Each slot's keys start at slot * 1000, so the ranges stay apart up to 1000 records a slot:
  // with 12, slot 1 holds 1000 to 1011.
  for (int slot = 0; slot < 20; ++slot) {
    const Bytes b = mainTable(perSlot, slot * 1000).bin();
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

void copyReference(benchmark::State& state, const Bytes& src) {
  // Allocated and sized before the loop, so only the copy itself is timed.
  Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    // Nothing reads dst, so without this pair the compiler could drop the copy: the first call
    // makes the buffer's address escape, the second makes its contents count as observed.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
  state.counters["bytes"] = static_cast<double>(src.size());
}

void BM_Serialise20(benchmark::State& state) {
  const BinDict d = mainTable(20);
  std::size_t size = 0;
  for (auto _ : state) {
    // A fresh buffer every round: its allocation and release are part of the measured cost,
    // whereas copyReference reuses one.
    Bytes b = d.bin();
    size = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Serialise20);

void BM_Serialise20_memcpy(benchmark::State& state) { copyReference(state, mainTable(20).bin()); }
BENCHMARK(BM_Serialise20_memcpy);

void BM_Read20(benchmark::State& state) {
  const Bytes form = mainTable(20).bin();
  for (auto _ : state) {
    // Built and destroyed inside the loop, so each round reads into an empty table.
    BinDict d;
    d.bin(form);
    benchmark::DoNotOptimize(&d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * form.size()));
  state.counters["bytes"] = static_cast<double>(form.size());
}
BENCHMARK(BM_Read20);

// Reading the table and decoding all its entries, as the receiver does.
void BM_Read20AndEnumerate(benchmark::State& state) {
  const Bytes form = mainTable(20).bin();
  for (auto _ : state) {
    BinDict d;
    d.bin(form);
    auto entries = d.entries();
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * form.size()));
}
BENCHMARK(BM_Read20AndEnumerate);

void BM_GetArray(benchmark::State& state) {
  const Bytes frame = mergedFrame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto tables = BinDict::getArray(frame);
    benchmark::DoNotOptimize(tables.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["bytes"] = static_cast<double>(frame.size());
}
// One record per slot (about 4 KB) and twelve (about 40 KB).
BENCHMARK(BM_GetArray)->Arg(1)->Arg(12);

// The same into tables kept from frame to frame, as the receiver does.
void BM_GetArrayReused(benchmark::State& state) {
  const Bytes frame = mergedFrame(static_cast<int>(state.range(0)));
  std::vector<BinDict> tables;
  for (auto _ : state) {
    BinDict::getArray(frame, tables);
    benchmark::DoNotOptimize(tables.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_GetArrayReused)->Arg(1)->Arg(12);

void BM_GetArray_memcpy(benchmark::State& state) {
  copyReference(state, mergedFrame(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_GetArray_memcpy)->Arg(1)->Arg(12);

void BM_Replace20(benchmark::State& state) {
  BinDict d = mainTable(20);
  const Bytes r = record(77);
  int key = 0;
  for (auto _ : state) {
    d.Replace(key, r);
    // 7 and 20 share no factor, so the keys run 0, 7, 14, 1, 8 and so on through all 20 before one
    // repeats.
    key = (key + 7) % 20;
  }
  state.counters["bytes"] = static_cast<double>(d.bin().size());
}
BENCHMARK(BM_Replace20);

void BM_Replace20_memcpy(benchmark::State& state) { copyReference(state, mainTable(20).bin()); }
BENCHMARK(BM_Replace20_memcpy);

}  // namespace

BENCHMARK_MAIN();
