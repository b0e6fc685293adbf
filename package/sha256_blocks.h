// The compression function of SHA-256 over whole 64-byte blocks, one per engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace discprog::sha256_detail {

extern const std::array<std::uint32_t, 64> kRound;

void PortableBlocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::size_t count);

// The processor's SHA extensions (sha256_x86.cpp); ShaExtensionsAvailable() is false where the
// build has no such code or the processor lacks them, and ShaExtensionsBlocks is then never
// called.
bool ShaExtensionsAvailable();
void ShaExtensionsBlocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::size_t count);

}  // namespace discprog::sha256_detail
