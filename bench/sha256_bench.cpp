// SHA-256 of 1 MiB (the shipped package's image) and of the store that the package seal covers
// (3 MiB less 64 bytes), on each engine this processor runs; bytes_per_second is the throughput.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "package/sha256.h"

namespace {

using discprog::Sha256Engine;

void Digest(benchmark::State& state, Sha256Engine engine) {
  if (!discprog::Sha256EngineAvailable(engine)) {
    state.SkipWithError("this processor does not run the engine");
    return;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (auto _ : state) {
    discprog::Sha256Hasher hasher(engine);
    hasher.Update(bytes);
    benchmark::DoNotOptimize(hasher.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void ShaExtensions(benchmark::State& state) { Digest(state, Sha256Engine::ShaExtensions); }
void Portable(benchmark::State& state) { Digest(state, Sha256Engine::Portable); }

}  // namespace

BENCHMARK(ShaExtensions)->Arg(1 << 20)->Arg(0x300000 - 64)->Unit(benchmark::kMicrosecond);
BENCHMARK(Portable)->Arg(1 << 20)->Arg(0x300000 - 64)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
