// Throughput of the -lh4- decoder and encoder on a 3 MiB firmware-like image, with liblhasa
// decoding the same stream as the reference. Bytes per second count unpacked bytes.
#include <benchmark/benchmark.h>
#include <lha_decoder.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>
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
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> stream;
};

const Input& ThreeMiBImage() {
  static const Input input = [] {
    discprog::DemoImageOptions options;
    options.size = kStoreSize;
    options.udataOffset = kStoreSize - 0x8000;
    Input in;
    in.image = discprog::MakeDemoImage(options);
    in.stream = discprog::lh4::Encode(in.image);
    return in;
  }();
  return input;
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

void BM_DecodeZipunzip(benchmark::State& state) {
  const Input& in = ThreeMiBImage();
  std::vector<std::uint8_t> out(kStoreSize);
  DiscardBuffer discard;
  std::ostream sink(&discard);
  discprog::Zipunzip zipunzip(sink, sink);
  DecodeOurs(in, out, zipunzip);
  if (out != in.image) state.SkipWithError("decoded image differs");
  for (auto _ : state) {
    DecodeOurs(in, out, zipunzip);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.image.size()));
  state.counters["ratio"] = static_cast<double>(in.stream.size()) / static_cast<double>(in.image.size());
}
BENCHMARK(BM_DecodeZipunzip)->Unit(benchmark::kMillisecond);

void BM_DecodeLiblhasa(benchmark::State& state) {
  const Input& in = ThreeMiBImage();
  std::vector<std::uint8_t> out(kStoreSize);
  DecodeLhasa(in, out);
  if (out != in.image) state.SkipWithError("liblhasa decoded another image");
  for (auto _ : state) {
    DecodeLhasa(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.image.size()));
}
BENCHMARK(BM_DecodeLiblhasa)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  const Input& in = ThreeMiBImage();
  for (auto _ : state) {
    auto stream = discprog::lh4::Encode(in.image);
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.image.size()));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
