// The record decompressor (unit Zipunzip): copies a stored record, or decodes a -lh4- record
// into the unpack buffer through a 4096-byte window, written out in whole 4096-byte pieces with
// one progress dot per piece. The decoder tables persist from one record to the next.
//
// Use: after a walk selected a record,
//   Zipunzip zipunzip;               // messages to standard output, dots to standard error
//   zipunzip.UnpackRecord(package);  // fills package.unpackBuffer from package.walk
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <utility>

#include "package/lh4/format.h"
#include "package/record_walk.h"

namespace discprog {

class Package;

class Zipunzip {
 public:
  // Gives the window of one compressed record, or nullptr when none can be had.
  using WindowAllocator = std::function<std::unique_ptr<std::uint8_t[]>(std::size_t)>;

  // Messages ("Bad table", "Out of memory.") go to standard output, dots to standard error.
  Zipunzip();
  Zipunzip(std::ostream& messages, std::ostream& progress);

  // Puts the walk's current record into package.unpackBuffer. See the span overload.
  bool UnpackRecord(Package& package);

  // Copies a stored record (unpackLength bytes from dataPos) or decodes a compressed one into
  // unpackBuffer, byte k of the record at offset k. Returns false, and leaves unpackBuffer as it
  // was, when the record was not unpacked: the window could not be had, unpackLength exceeds
  // unpackBuffer, or a stored record's bytes pass the store's end. A compressed record whose
  // data run short decodes on zero bits and still returns true; the caller's checksum decides.
  bool UnpackRecord(RecordWalk& walk, std::span<std::uint8_t> unpackBuffer);

  // Decodes the walk's current record as compressed data (packedLeft bytes from dataPos).
  // Counts packedLeft down and advances dataPos over the bytes the bit reader fetched. Bytes of
  // a final match that runs past unpackLength land behind the record, as far as unpackBuffer
  // reaches.
  bool decodeRecord(RecordWalk& walk, std::span<std::uint8_t> unpackBuffer);

  void SetWindowAllocator(WindowAllocator allocator) { allocateWindow_ = std::move(allocator); }

  // Bits of the stream that the last decodeRecord used; more than the record's data bits means
  // that the data ran short and zero bits were decoded.
  std::uint64_t bitsRead() const { return consumed_; }

 private:
  class TableBuilder;

  void startBits(RecordWalk& walk);
  void refill();
  void refillTail();
  void fillBits(unsigned n);
  std::uint32_t takeBits(unsigned n);
  std::uint32_t peekBits(unsigned n) const;
  void finishBits(RecordWalk& walk) const;

  bool buildTable(unsigned count, const std::uint8_t* lengths, unsigned lookupBits,
                  std::uint16_t* table);
  bool buildCompleteTable(unsigned count, const std::uint8_t* lengths, unsigned lookupBits,
                          std::uint16_t* table);
  bool readSmallLengths(unsigned count, unsigned countBits, unsigned special);
  void readSymbolLengths();
  void readBlockHeader();
  unsigned walkTree(unsigned node, unsigned limit, std::uint32_t bits, unsigned available) const;
  unsigned decodeCodeLength();
  unsigned decodeSymbol();
  unsigned decodeDistance();

  struct Output;
  void buildFastTables(bool distancesAligned);
  template <bool kMixed>
  void decodeFast(Output& o, std::size_t fastEnd);
  void decodeStep(Output& o);

  std::ostream& messages_;
  std::ostream& progress_;
  WindowAllocator allocateWindow_;

  // Bit reader: the next bits of the stream, most significant first; zero bits after the data.
  std::uint64_t bits_ = 0;
  unsigned bitCount_ = 0;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t consumed_ = 0;
  std::uint32_t startPos_ = 0;
  std::uint32_t startLeft_ = 0;

  std::uint16_t blockCount_ = 0;
  std::array<std::uint8_t, lh4::kMainSymbols> symbolLengths_{};
  std::array<std::uint16_t, std::size_t{1} << lh4::kMainLookupBits> symbolTable_{};
  std::array<std::uint8_t, lh4::kSmallLengthsSize> smallLengths_{};
  std::array<std::uint16_t, std::size_t{1} << lh4::kSmallLookupBits> smallTable_{};
  std::array<std::uint16_t, lh4::kTreeNodes> treeLeft_{};
  std::array<std::uint16_t, lh4::kTreeNodes> treeRight_{};

  // The current block's tables folded for the fast loop (see buildFastTables); symbolTable_ is
  // a complete canonical code when mainComplete_ is set.
  bool mainComplete_ = false;
  bool mixedBlock_ = false;
  std::array<std::uint32_t, std::size_t{1} << lh4::kMainLookupBits> fastSymbols_{};
  std::array<std::uint16_t, std::size_t{1} << lh4::kSmallLookupBits> fastDistances_{};
  std::array<std::uint32_t, std::size_t{1} << lh4::kMainLookupBits> fastDistanceBits_{};
};

}  // namespace discprog
