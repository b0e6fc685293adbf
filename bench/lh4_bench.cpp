// Throughput of the -lh4- decoder and encoder, with liblhasa decoding the same streams as the
// reference for the decoder. Bytes per second count unpacked bytes. Inputs:
//   demo_image    the 3 MiB firmware-like demo image (made in memory, deterministic);
//   program_file  the first 3 MiB of a compiled program, read at run time: the file named by
//                 DISCPROG_BENCH_PROGRAM, else /usr/bin/cmake. Its benchmarks are left out, with
//                 a note, when the file cannot be read.
// At the end the decoder's speed over liblhasa's is printed for each input.
#include <benchmark/benchmark.h>
#include <lha_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "package/demo_image.h"
#include "package/layout.h"
#include "package/lh4/encoder.h"
#include "package/lh4/zipunzip.h"
#include "package/record_walk.h"

namespace {

using discprog::kStoreSize;

class DiscardBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Input {
  std::string name;
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> stream;
};

Input DemoImage() {
  discprog::DemoImageOptions options;
  options.size = kStoreSize;
  options.udataOffset = kStoreSize - 0x8000;
  Input in;
  in.name = "demo_image";
  in.image = discprog::MakeDemoImage(options);
  in.stream = discprog::lh4::Encode(in.image);
  return in;
}

const char* ProgramPath() {
  const char* path = std::getenv("DISCPROG_BENCH_PROGRAM");
  return path != nullptr && *path != '\0' ? path : "/usr/bin/cmake";
}

// The first 3 MiB of the program file, or nothing when it cannot be read or is empty.
std::unique_ptr<Input> ProgramFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  auto in = std::make_unique<Input>();
  in->name = "program_file";
  in->image.resize(kStoreSize);
  file.read(reinterpret_cast<char*>(in->image.data()), static_cast<std::streamsize>(kStoreSize));
  in->image.resize(static_cast<std::size_t>(file.gcount()));
  if (in->image.empty()) return nullptr;
  in->stream = discprog::lh4::Encode(in->image);
  return in;
}

void DecodeOurs(const Input& in, std::vector<std::uint8_t>& out, discprog::Zipunzip& zipunzip) {
  discprog::RecordWalk walk(in.stream);
  walk.packedLeft = static_cast<std::uint32_t>(in.stream.size());
  walk.unpackLength = static_cast<std::uint32_t>(in.image.size());
  if (!zipunzip.UnpackRecord(walk, out)) throw std::runtime_error("not decoded");
}

struct Source {
  const std::vector<std::uint8_t>* stream;
  std::size_t at;
};

std::size_t ReadSource(void* buf, std::size_t length, void* data) {
  auto* source = static_cast<Source*>(data);
  const std::size_t n = std::min(length, source->stream->size() - source->at);
  std::memcpy(buf, source->stream->data() + source->at, n);
  source->at += n;
  return n;
}

void DecodeLhasa(const Input& in, std::vector<std::uint8_t>& out) {
  static char name[] = "-lh4-";
  Source source{&in.stream, 0};
  LHADecoder* decoder = lha_decoder_new(lha_decoder_for_name(name), ReadSource, &source, in.image.size());
  std::size_t done = 0;
  while (done < in.image.size()) {
    const std::size_t n = lha_decoder_read(decoder, out.data() + done, in.image.size() - done);
    if (n == 0) break;
    done += n;
  }
  lha_decoder_free(decoder);
  if (done != in.image.size()) throw std::runtime_error("liblhasa stopped early");
}

bool SameAsImage(const Input& in, const std::vector<std::uint8_t>& out) {
  return std::equal(in.image.begin(), in.image.end(), out.begin());
}

void Count(benchmark::State& state, const Input& in) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.image.size()));
  state.counters["ratio"] = static_cast<double>(in.stream.size()) / static_cast<double>(in.image.size());
}

void DecodeZipunzip(benchmark::State& state, const Input& in) {
  std::vector<std::uint8_t> out(kStoreSize);
  DiscardBuffer discard;
  std::ostream sink(&discard);
  discprog::Zipunzip zipunzip(sink, sink);
  DecodeOurs(in, out, zipunzip);
  if (!SameAsImage(in, out)) state.SkipWithError("decoded image differs");
  for (auto _ : state) {
    DecodeOurs(in, out, zipunzip);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state, in);
}

void DecodeLiblhasa(benchmark::State& state, const Input& in) {
  std::vector<std::uint8_t> out(kStoreSize);
  DecodeLhasa(in, out);
  if (!SameAsImage(in, out)) state.SkipWithError("liblhasa decoded another image");
  for (auto _ : state) {
    DecodeLhasa(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state, in);
}

void EncodeImage(benchmark::State& state, const Input& in) {
  for (auto _ : state) {
    auto stream = discprog::lh4::Encode(in.image);
    benchmark::DoNotOptimize(stream.data());
  }
  Count(state, in);
}

// Console output as usual, then per input our decoder's and liblhasa's speed and their ratio,
// and the encoder's speed: from the median of the repetitions when there are several (run with
// --benchmark_repetitions), and from the best repetition, which a busy machine disturbs least.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      Speeds& speeds = inputs_[name.substr(slash + 1)][name.substr(0, slash)];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") speeds.median = rate->second.value;
      } else {
        speeds.best = std::max(speeds.best, rate->second.value);
        speeds.last = rate->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nMB/s = 10^6 unpacked bytes per second\n");
    for (const auto& [input, benchmarks] : inputs_) {
      auto speed = [&](const char* benchmark, bool best) {
        const auto found = benchmarks.find(benchmark);
        if (found == benchmarks.end()) return 0.0;
        const Speeds& s = found->second;
        return (best ? s.best : s.median > 0 ? s.median : s.last) / 1e6;
      };
      for (const bool best : {false, true}) {
        const double ours = speed("BM_DecodeZipunzip", best);
        const double lhasa = speed("BM_DecodeLiblhasa", best);
        const double encoder = speed("BM_Encode", best);
        std::printf("%-13s %-7s decoder %7.1f MB/s, liblhasa %6.1f MB/s, ratio %5.2fx; encoder %6.1f MB/s\n",
                    input.c_str(), best ? "best" : "median", ours, lhasa, lhasa > 0 ? ours / lhasa : 0.0, encoder);
      }
    }
  }

 private:
  struct Speeds {
    double median = 0;
    double best = 0;
    double last = 0;
  };
  std::map<std::string, std::map<std::string, Speeds>> inputs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::unique_ptr<Input>> inputs;
  inputs.push_back(std::make_unique<Input>(DemoImage()));
  const std::string programPath = ProgramPath();
  if (auto program = ProgramFile(programPath)) {
    inputs.push_back(std::move(program));
  } else {
    std::cerr << "note: " << programPath << " cannot be read; the program_file benchmarks are left out\n";
  }

  for (const auto& input : inputs) {
    const Input& in = *input;
    benchmark::RegisterBenchmark(("BM_DecodeZipunzip/" + in.name).c_str(), DecodeZipunzip, std::cref(in))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_DecodeLiblhasa/" + in.name).c_str(), DecodeLiblhasa, std::cref(in))
        ->Unit(benchmark::kMillisecond);
    // The encoder searches for matches on several threads: its speed is taken from the clock on
    // the wall, not from the calling thread's processor time.
    benchmark::RegisterBenchmark(("BM_Encode/" + in.name).c_str(), EncodeImage, std::cref(in))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
