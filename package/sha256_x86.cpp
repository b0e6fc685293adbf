// SHA-256 with the x86 SHA extensions (SHA-NI): two rounds per sha256rnds2 instruction, the
// message schedule by sha256msg1 and sha256msg2. The functions are compiled for these
// instructions alone (a target attribute), so the rest of the program still runs on processors
// without them; the processor is asked (CPUID) before they are used.
#include "package/sha256_blocks.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>

namespace discprog::sha256_detail {

bool ShaExtensionsAvailable() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

namespace {

__attribute__((target("sha,sse4.1,ssse3"))) inline __m128i Load(const void* at) {
  return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

}  // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void ShaExtensionsBlocks(std::array<std::uint32_t, 8>& state,
                                                                    const std::uint8_t* data,
                                                                    std::size_t count) {
  // The words big-endian; the state as the instructions hold it: ABEF and CDGH.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i dcba = _mm_shuffle_epi32(Load(&state[0]), 0xB1);  // CDAB
  const __m128i hgfe = _mm_shuffle_epi32(Load(&state[4]), 0x1B);  // EFGH
  __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);

  for (std::size_t block = 0; block < count; ++block, data += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    // w[k] holds the schedule words of the last four groups of four rounds: w[i % 4] is group i.
    __m128i w[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i& words = w[i % 4];
      if (i < 4) {
        words = _mm_shuffle_epi8(Load(data + 16 * i), byteSwap);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at a time.
        const __m128i& previous = w[(i + 3) % 4];
        const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(i + 1) % 4]),
                                          _mm_alignr_epi8(previous, w[(i + 2) % 4], 4));
        words = _mm_sha256msg2_epu32(sum, previous);
      }
      __m128i message = _mm_add_epi32(words, Load(&kRound[static_cast<std::size_t>(4 * i)]));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));  // DCBA
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));     // HGFE
}

}  // namespace discprog::sha256_detail

#else

namespace discprog::sha256_detail {

bool ShaExtensionsAvailable() { return false; }
void ShaExtensionsBlocks(std::array<std::uint32_t, 8>&, const std::uint8_t*, std::size_t) {}

}  // namespace discprog::sha256_detail

#endif
