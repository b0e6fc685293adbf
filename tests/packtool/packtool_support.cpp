/*
 * Builds the inputs for the package tool's tests. MakeProgram lays out a synthetic program file
 * with a fixed structure: a seeded pseudo-random head (ELF ident or MZ/PE signature), then the
 * locator, the store with the given content, package info, the mode byte and the marker, and
 * finally a seeded random tail. CheckedImage takes a demo image and can force its 16-bit word sum
 * over a prefix to 0. RunTool runs the tool in process and captures its two output streams.
 * ScratchDir creates a fresh temporary directory and removes it again when the object is
 * destroyed.
 */
#include "tests/packtool/packtool_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "package/demo_image.h"
#include "package/layout.h"
#include "tools/pack_tool.h"

namespace discprog::packtool_testing {
namespace {

// Both program kinds use a head of this size, so the store lies at the same file offset in either
// kind.
constexpr std::size_t kHeadSize = 0x2000;
constexpr std::size_t kTailSize = 0x1800;

std::vector<std::uint8_t> Head(ProgramKind kind) {
  std::vector<std::uint8_t> head(kHeadSize);
  // Each kind gets its own fixed seed, so the files differ by kind but repeat exactly from run to
  // run.
  std::minstd_rand rng(kind == ProgramKind::kElf ? 11u : 23u);
  // Every byte falls between 0x40 and 0x6F (0x40 + 0..47).
  for (auto& b : head) b = static_cast<std::uint8_t>(0x40 + rng() % 48);
  if (kind == ProgramKind::kElf) {
    // ELF magic, then class 2 (64-bit), data 1 (little-endian) and version 1.
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    std::copy(std::begin(ident), std::end(ident), head.begin());
  } else {
    head[0] = 'M';
    head[1] = 'Z';
    head[0x3C] = 0x80;  // e_lfanew
    // e_lfanew is a little-endian 32-bit value. Its upper bytes are cleared over the random fill
    // so that it reads exactly 0x80, where the PE signature is placed.
    head[0x3D] = head[0x3E] = head[0x3F] = 0;
    const std::uint8_t signature[] = {'P', 'E', 0, 0, 0x64, 0x86};  // x86-64
    std::copy(std::begin(signature), std::end(signature), head.begin() + 0x80);
  }
  return head;
}

}  // namespace

// The kind is ignored, since both heads are kHeadSize long.
std::size_t StoreOffsetIn(ProgramKind) { return kHeadSize + kStoreOffsetInBlock; }

std::vector<std::uint8_t> MakeProgram(ProgramKind kind, const std::vector<std::uint8_t>& storeContent,
                                      const PackageInfo& info) {
  if (storeContent.size() > kStoreSize) throw std::invalid_argument("store content");
  const auto head = Head(kind);
  const std::size_t store = kHeadSize + kStoreOffsetInBlock;
  // Zero-filled, so any part of the store beyond storeContent reads as zero. The + 1 leaves room
  // for the byte that ends the marker text.
  std::vector<std::uint8_t> file(store + kStoreSize + kPackageInfoSize + kProgramVariablesSize + kMarkerLength + 1 +
                                     kTailSize,
                                 0);
  std::copy(head.begin(), head.end(), file.begin());
  std::copy(kStoreLocator.begin(), kStoreLocator.end(), file.begin() + kHeadSize);
  std::copy(storeContent.begin(), storeContent.end(), file.begin() + static_cast<std::ptrdiff_t>(store));
  WritePackageInfo(info, std::span(file).subspan(store + kPackageInfoOffset).first<kPackageInfoSize>());
  file[store + kPackageModeOffset] = kRawImagePackage;
  // Copies the marker text together with its terminating byte.
  std::copy_n(kPackageMarkerText, kMarkerLength + 1, file.begin() + static_cast<std::ptrdiff_t>(store + kPackageMarkerOffset));
  std::minstd_rand rng(7);
  // Only the last kTailSize bytes are overwritten. Seed 7 makes the tail the same in every file.
  for (std::size_t i = file.size() - kTailSize; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(rng());
  return file;
}

std::vector<std::uint8_t> CheckedImage(std::size_t size, std::uint32_t checkLength, std::uint32_t udataOffset,
                                       const std::array<std::uint8_t, 3>& id, std::uint32_t seed) {
  DemoImageOptions options;
  options.size = size;
  options.udataOffset = udataOffset;
  options.idBytes = id;
  options.seed = seed;
  auto image = MakeDemoImage(options);
  // A checkLength of 0, or one larger than the image, leaves the demo image unchanged.
  if (checkLength != 0 && checkLength <= size) {
    // The last word of the checked range makes its sum 0.
    const std::size_t fix = checkLength - 2;
    // For example, checkLength 0xCFFFC puts the fix word at 0xCFFFA. It may never fall in the
    // Udata block, where it would overwrite the identification pairs.
    if (fix >= udataOffset && fix < udataOffset + kUdataSize) throw std::invalid_argument("fix word in Udata");
    image[fix] = image[fix + 1] = 0;
    // The old word is zeroed first, so the sum leaves it out. Adding 0x10000 - sum then brings the
    // total to 0 modulo 0x10000; a sum of 0 gives 0x10000, which the cast turns into 0.
    const auto word = static_cast<std::uint16_t>(0x10000u - WordSum16(std::span(image).first(checkLength)));
    // The word is stored big-endian, high byte first.
    image[fix] = static_cast<std::uint8_t>(word >> 8);
    image[fix + 1] = static_cast<std::uint8_t>(word);
  }
  return image;
}

Outcome RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  // The tool runs in process, and its output goes to string streams instead of the console.
  const int status = tool::RunPackTool(args, out, err);
  return {status, out.str(), err.str()};
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScratchDir::ScratchDir() {
  std::random_device random;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("packtool-" + std::to_string(random()));
    // create_directory returns false when the path already exists, so the loop draws another
    // random name until it gets a new directory.
    if (std::filesystem::create_directory(path_)) return;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Uses the error_code overload, so a failed removal is ignored and the destructor does not
  // throw.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace discprog::packtool_testing
