// The seven model families against a simulated drive: every data-carrying command of each
// family's sequence, byte for byte, against a list computed here from the family's parameters;
// the image the drive saved; the record image and its check; and a fault at every position of
// each sequence, which must end the update with its message, exit code and system menu, and
// send nothing more; a stop request at a WRITE BUFFER of each sequence, which must wait for the
// sequence's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "package/bytes.h"
#include "package/lh4/encoder.h"
#include "tests/program_fixture.h"
#include "tools/record_builder.h"

namespace discprog {
namespace {

using testing::Drives;
using testing::Json;
using testing::Program;
using testing::SentCommand;

// A data-carrying command: its CDB, transfer length and the CRC of its data.
struct Write {
  std::string cdb;
  std::uint32_t length = 0;
  std::uint32_t crc = 0;
  bool operator==(const Write&) const = default;
};

void PrintTo(const Write& w, std::ostream* out) {
  *out << w.cdb << " len " << w.length << " crc " << sim::Hex32(w.crc);
}

std::uint32_t Crc(std::span<const std::uint8_t> bytes, std::uint32_t at, std::uint32_t length) {
  return sim::Crc32(bytes.subspan(at, length));
}

Write WriteBuffer(std::uint8_t mode, std::uint8_t id, std::uint32_t offset, std::uint32_t length,
                  std::uint8_t control, std::uint32_t crc) {
  const std::array<std::uint8_t, 12> cdb{0x3B, mode, id, static_cast<std::uint8_t>(offset >> 16),
                                         static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset), 0,
                                         static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                         control, 0, 0};
  return {sim::HexBytes(cdb), length, length != 0 ? crc : sim::Crc32({})};
}

// The image source of the tests: pseudo-random bytes with the revision "1.01" at 0x30 and
// identification pairs in the Udata block.
constexpr std::uint32_t kUdata = 0x1F8000;

std::vector<std::uint8_t> Image(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> image(size);
  std::mt19937 random(seed);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  const char revision[] = "1.01";
  std::copy_n(revision, 4, image.begin() + 0x30);
  if (kUdata + 0x400 <= size) {
    const std::uint8_t id[] = {0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69};
    std::copy_n(id, 6, image.begin() + kUdata + 0x3FA);
  }
  return image;
}

// Makes the 16-bit word sum of the first checkLength bytes 0 by changing the last word.
void FixCheck(std::vector<std::uint8_t>& image, std::uint32_t checkLength) {
  const std::uint16_t sum = WordSum16(std::span(image).first(checkLength - 2));
  PutBe16(image, checkLength - 2, static_cast<std::uint16_t>(0x10000u - sum));
}

struct FamilyCase {
  std::string name;
  std::string model;
  bool records = false;      // a record package (else the raw image)
  bool compressed = false;   // its record compressed
  std::uint8_t writeId = 0;
  std::uint8_t flags = 0;
  std::uint16_t base = 0;
  std::uint16_t chunk = 0x8000;
  std::uint32_t imageSize = 0x100000;
};

void PrintTo(const FamilyCase& c, std::ostream* out) { *out << c.name; }

// Which family each model belongs to, written out here from the model lists, so that a model
// listed under the wrong family sends another family's sequence than the one expected of it.
struct ModelRow {
  std::string_view model;
  char family;
};

constexpr ModelRow kModelFamilies[] = {
    {"FPX-529-", 'A'}, {"XGL-416-", 'A'}, {"ZJN-659-", 'A'}, {"FLZ-905-", 'A'},
    {"GYB-634-", 'B'}, {"MXH-153-", 'B'}, {"GMB-127-", 'B'}, {"JMC-758-", 'B'},
    {"BNP-772-", 'B'}, {"KZF-862-", 'B'},
    {"LBG-947-", 'C'}, {"NCJ-275-", 'C'}, {"YHM-537-", 'C'}, {"CPY-884-", 'C'},
    {"JNC-249-", 'C'},
    {"ZGN-152-", 'D'}, {"BWT-263-", 'D'}, {"CJX-374K", 'D'},
    {"FKY-485-", 'E'}, {"GLZ-596-", 'E'},
    {"LXG-483-", 'F'}, {"MYH-594-", 'F'}, {"KPF-361-", 'F'}, {"PFK-398-", 'F'},
    {"NZJ-615K", 'F'}, {"PBK-726-", 'F'},
    {"JMB-607-", 'G'},
};

void PrintTo(const ModelRow& row, std::ostream* out) { *out << row.model << " (" << row.family << ")"; }

char FamilyLetter(std::string_view model) {
  for (const ModelRow& row : kModelFamilies) {
    if (row.model == model) return row.family;
  }
  throw std::logic_error("no family for " + std::string(model));
}

// Family parameters as the transfer must use them.
struct Params {
  char letter;
  std::uint32_t tailStart, tailEnd;  // tailEnd 0: no tail
  bool counted;
  std::uint32_t main;
  std::uint32_t check;
};

Params ParamsOf(const std::string& model) {
  switch (FamilyLetter(model)) {
    case 'A': return {'A', 0x1A0000, 0x1E0000, false, 0x1A0000, 0x19FFFC};
    case 'B': return {'B', 0, 0, false, 0x100000, 0};
    case 'C': return {'C', 0xD0000, 0xDC000, false, 0xD0000, 0x19FFFC};
    case 'D': return {'D', 0x170000, 0x1F0000, false, 0x170000, 0x16FFFC};
    case 'E': return {'E', 0xD0000, 0xD0000 + 0xEF000, true, 0xD0000, 0xCFFFC};
    case 'F': return {'F', 0, 0, false, 0, 0};
    case 'G': return {'G', 0, 0, false, 0xE8000, 0};
    default: throw std::logic_error("no family");
  }
}

// Everything a case needs: the package, the image the transfer reads, the expected writes.
struct CaseSetup {
  PackageInfo info = ShippedPackageInfo();
  std::vector<std::uint8_t> store;
  std::vector<std::uint8_t> source;  // what the blocks are read from
  std::uint32_t selectPos = 0;       // store offset of the drive's record's selection bytes
  std::vector<Write> writes;
  std::vector<std::uint8_t> savedImage;  // what the drive's last save must hold (base 0 only)
};

CaseSetup Prepare(const FamilyCase& c) {
  const Params p = ParamsOf(c.model);
  CaseSetup s;
  SetTextField(s.info.targetModel, c.model);
  s.info.packageFlags = c.flags;
  s.info.imageBase = c.base;
  s.info.chunkSize = c.chunk;
  s.info.udataOffset = kUdata;
  s.info.defaultWriteId = c.writeId;
  s.info.imageSize = c.imageSize;
  const std::array<std::uint8_t, 3> key{0x21, 0x43, 0x65};

  s.store = Image(kStoreSize, 7);
  if (c.records) {
    const std::uint32_t extent = std::max({p.tailEnd, c.base + p.main, p.check});
    s.source = Image(extent, 11);
    FixCheck(s.source, p.check);
    const std::vector<std::uint8_t> decoy(0x200, 0xEE);
    auto records = tool::MakeRecord({1, 2, 3}, decoy, decoy, true, "0.99");
    const auto packed = c.compressed ? lh4::Encode(s.source) : s.source;
    const auto mine = tool::MakeRecord(key, s.source, packed, !c.compressed, "1.07");
    s.selectPos = static_cast<std::uint32_t>(records.size() + record_offset::kSelectField);
    records.insert(records.end(), mine.begin(), mine.end());
    // The records lie at the start of the store; the Udata block stays where it was.
    std::copy(records.begin(), records.end(), s.store.begin());
    s.info.imageSize = static_cast<std::uint32_t>(records.size());
  } else {
    s.source = s.store;
  }
  const std::span<const std::uint8_t> src(s.source), store(s.store);
  const std::uint32_t id = kUdata + 0x3FA;

  auto idWrite = [&](std::uint32_t from) {
    const std::array<std::uint8_t, 12> cdb{0x3B, 5, 0, store[from], store[from + 2], store[from + 4], 0, 0, 6, 0xC0, 0, 0};
    s.writes.push_back({sim::HexBytes(cdb), 6, Crc(store, id, 6)});
  };
  if (p.letter == 'F') {
    const std::uint8_t control = (c.flags & 1) ? 0x80 : 0x00;
    if (c.model == "LXG-483-" && (c.flags & 2)) {
      s.writes.push_back(WriteBuffer(1, 1, 0, 0, 0, 0));
      s.writes.push_back(WriteBuffer(6, 0, 0, c.chunk, 0x40, Crc(store, 0, c.chunk)));
      s.writes.push_back(WriteBuffer(7, 0, 0, 0, 0x40, 0));
    }
    if (c.writeId) idWrite(id);
    s.writes.push_back(WriteBuffer(1, 1, 0, 0, 0, 0));
    for (std::uint32_t i = 0; i < s.info.imageSize / c.chunk; ++i) {
      s.writes.push_back(WriteBuffer(6, 0, c.base + i * c.chunk, c.chunk, control, Crc(store, c.base + i * c.chunk, c.chunk)));
    }
    s.writes.push_back(WriteBuffer(7, 0, 0, 0, control, 0));
    if (c.base == 0) {
      const std::size_t written = std::size_t{s.info.imageSize} / c.chunk * c.chunk;
      s.savedImage.assign(store.begin(), store.begin() + static_cast<std::ptrdiff_t>(written));
    }
    return s;
  }
  if (c.writeId && p.letter != 'D') idWrite(c.records ? s.selectPos : 0);
  if (p.letter == 'G' && (c.flags & 1)) {
    const std::array<std::uint8_t, 12> cdb{0xF3, 0x0F, 0x85, 0, 0, 0, 0, 0, 0x20, 0, 0, 0};
    s.writes.push_back({sim::HexBytes(cdb), 4096, Crc(store, kUdata, 4096)});
  }
  if (p.counted) {
    for (std::uint32_t at = 0; at < p.tailEnd - p.tailStart; at += 0x2000) {
      const std::uint32_t length = std::min<std::uint32_t>(0x2000, p.tailEnd - p.tailStart - at);
      s.writes.push_back(WriteBuffer(5, 0, c.base + at, length, 0, Crc(src, p.tailStart + at, length)));
    }
  } else if (p.tailEnd != 0) {
    for (std::uint32_t i = 0; i < (p.tailEnd - p.tailStart) / 0x2000; ++i) {
      s.writes.push_back(WriteBuffer(5, 0, c.base + i * 0x2000, 0x2000, 0, Crc(src, p.tailStart + i * 0x2000, 0x2000)));
    }
  }
  for (std::uint32_t i = 0; i < p.main / 0x2000; ++i) {
    const std::uint32_t at = c.base + i * 0x2000;
    s.writes.push_back(WriteBuffer(5, 0, at, 0x2000, 0x40, Crc(src, at, 0x2000)));
  }
  if (c.base == 0) {
    // The main part, and behind it the tail, as the drive puts its image together.
    const auto at = [&](std::uint32_t offset) { return src.begin() + static_cast<std::ptrdiff_t>(offset); };
    s.savedImage.assign(src.begin(), at(p.main));
    if (p.tailEnd != 0) s.savedImage.insert(s.savedImage.end(), at(p.tailStart), at(p.tailEnd));
  }
  return s;
}

Json DriveFor(const std::string& model, Json faults = Json::array()) {
  // A revision that asks no version question: below any package's.
  Json drive = testing::SimDrive(1, "0.00");
  drive["model"] = model;
  drive["key0F02"] = "21 43 65";
  drive["faults"] = std::move(faults);
  return drive;
}

std::vector<Write> DataCommands(const Program& p) {
  std::vector<Write> writes;
  for (const SentCommand& c : p.aspi.commands) {
    if (c.IsWriteBuffer() || (c.cdb[0] == 0xF3 && c.cdb[1] == 0x0F && c.cdb[2] == 0x85)) {
      writes.push_back({c.Cdb(), c.length, c.crc});
    }
  }
  return writes;
}

class Families : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Families, SendTheirSequenceByteForByte) {
  const FamilyCase& c = GetParam();
  const CaseSetup s = Prepare(c);
  Program p(Drives({DriveFor(c.model)}), s.info, s.store);
  p.Start();
  ASSERT_EQ(p.form->discovery.compatibleCount, 1);
  p.form->bbFlashClick();

  const std::vector<Write> sent = DataCommands(p);
  ASSERT_EQ(sent.size(), s.writes.size());
  for (std::size_t k = 0; k < sent.size(); ++k) ASSERT_EQ(sent[k], s.writes[k]) << "command " << k;
  for (const SentCommand& command : p.aspi.WriteBuffers()) EXPECT_EQ(command.status, aspi::SS_COMP) << command.Cdb();
  EXPECT_EQ(p.BoxTexts().size(), 1u) << "only the restart question";
  EXPECT_EQ(p.shell.ErrorLevel, 0);
  ASSERT_FALSE(p.drive(0).saves().empty());
  if (!s.savedImage.empty()) {
    EXPECT_TRUE(p.drive(0).saves().back().image == s.savedImage) << "the saved image is the source";
    EXPECT_EQ(p.drive(0).revision(), "1.01");
  }
  // The bar's milestones at the shipped time-out of 60 (family F moves it only in its
  // pre-sequence), and the end at the maximum.
  std::vector<int> positions;
  for (const FormState& state : p.view.renders) {
    if (positions.empty() || positions.back() != state.progress) positions.push_back(state.progress);
  }
  const char letter = FamilyLetter(c.model);
  const std::vector<int> expected =
      letter == 'F' ? std::vector<int>{0, 48, 60}
      : letter == 'B' ? std::vector<int>{0, 20, 48, 60}
                      : std::vector<int>{0, 12, 20, 48, 60};
  EXPECT_EQ(positions, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Families,
    ::testing::Values(
        FamilyCase{"A_Raw", "FPX-529-"},
        FamilyCase{"A_RawIdBase", "XGL-416-", false, false, 1, 0, 0x200},
        FamilyCase{"A_RecordId", "ZJN-659-", true, false, 1},
        FamilyCase{"B_RawId", "GYB-634-", false, false, 1},
        FamilyCase{"B_RawBase", "KZF-862-", false, false, 0, 0, 0x1000},
        FamilyCase{"C_Raw", "LBG-947-"},
        FamilyCase{"C_RecordId", "JNC-249-", true, false, 1},
        FamilyCase{"D_RawIdIgnored", "ZGN-152-", false, false, 1},
        FamilyCase{"D_RecordBase", "CJX-374K", true, false, 0, 0, 0x800},
        FamilyCase{"E_Raw", "FKY-485-"},
        FamilyCase{"E_RawIdBase", "GLZ-596-", false, false, 1, 0, 0x0100},
        FamilyCase{"E_RecordId", "FKY-485-", true, false, 1},
        FamilyCase{"E_CompressedRecord", "GLZ-596-", true, true},
        FamilyCase{"F_Plain", "PFK-398-", false, false, 0, 0x04},
        FamilyCase{"F_PreSequenceFlaggedId", "LXG-483-", false, false, 1, 0x03},
        FamilyCase{"F_PreSequenceFlagElsewhere", "MYH-594-", false, false, 0, 0x02},
        FamilyCase{"F_RemainderNotSentBase", "KPF-361-", false, false, 0, 0x01, 0x40, 0x4000, 0x10000 + 0x1234},
        FamilyCase{"G_Plain", "JMB-607-"},
        FamilyCase{"G_UdataIdBase", "JMB-607-", false, false, 1, 0x01, 0x300}),
    [](const auto& test) { return test.param.name; });

// A dry run of the same package: the drive is read, nothing that writes reaches it (neither a
// WRITE BUFFER nor family G's Udata write, nor an eject), and the plan counts exactly the WRITE
// BUFFER commands and bytes of the sequence.
TEST_P(Families, DryRunSendsNothingThatWritesAndPlansTheSequence) {
  const FamilyCase& c = GetParam();
  const CaseSetup s = Prepare(c);
  std::uint32_t planned = 0;
  std::uint64_t plannedBytes = 0;
  for (const Write& w : s.writes) {
    if (!w.cdb.starts_with("3B")) continue;
    ++planned;
    plannedBytes += w.length;
  }
  PackageInfo info = s.info;
  info.defaultEjectFirst = 1;
  Program p(Drives({DriveFor(c.model)}), info, s.store);
  p.shell.checkOnly = 1;
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.Start();
  p.form->RunHidden();
  ASSERT_FALSE(p.aspi.commands.empty()) << "the drive was read";
  for (const SentCommand& command : p.aspi.commands) {
    EXPECT_EQ(command.flags & aspi::SRB_DIR_OUT, 0) << "data sent: " << command.Cdb();
    EXPECT_NE(command.opcode(), 0x1B) << "the tray moved";
  }
  EXPECT_TRUE(DataCommands(p).empty());
  EXPECT_TRUE(p.drive(0).saves().empty());
  EXPECT_TRUE(p.drive(0).udataWrites().empty());
  ASSERT_EQ(p.shell.record.drives.size(), 1u);
  EXPECT_EQ(p.shell.record.drives[0].outcome, DriveOutcome::WouldUpdate);
  EXPECT_EQ(p.shell.record.drives[0].writeCommands, planned);
  EXPECT_EQ(p.shell.record.drives[0].bytes, plannedBytes);
  EXPECT_EQ(p.shell.ErrorLevel, 0);
}

// Every listed model, in a raw package with the shipped geometry, gets its own family's
// sequence: a model moved to another family's list sends that family's commands instead.
class FamilyLists : public ::testing::TestWithParam<ModelRow> {};

TEST_P(FamilyLists, ModelSendsItsFamilysSequence) {
  const ModelRow& row = GetParam();
  const std::string model(row.model);
  const CaseSetup s = Prepare(FamilyCase{model, model});
  Program p(Drives({DriveFor(model)}), s.info, s.store);
  p.Start();
  ASSERT_EQ(p.form->discovery.compatibleCount, 1);
  p.form->bbFlashClick();
  const std::vector<Write> sent = DataCommands(p);
  EXPECT_EQ(sent.size(), s.writes.size()) << "family " << row.family;
  const auto [mine, theirs] = std::mismatch(sent.begin(), sent.end(), s.writes.begin(), s.writes.end());
  if (mine != sent.end() && theirs != s.writes.end()) {
    ADD_FAILURE() << "family " << row.family << ": command " << (mine - sent.begin()) << " is "
                  << ::testing::PrintToString(*mine) << ", expected " << ::testing::PrintToString(*theirs);
  }
  EXPECT_EQ(p.shell.ErrorLevel, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, FamilyLists, ::testing::ValuesIn(kModelFamilies), [](const auto& test) {
  std::string name(test.param.model);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// --- the record image and its check ---

TEST(RecordImage, AWordSumOffByOneByteIsRefusedBeforeAnyWrite) {
  FamilyCase c{"E", "FKY-485-", true, false, 1};
  CaseSetup s = Prepare(c);
  // One byte of the record's data, inside the checked length.
  s.store[s.selectPos - record_offset::kSelectField + record_offset::kHeaderSize + 0x1000] ^= 0x01;
  Program p(Drives({DriveFor(c.model)}), s.info, s.store);
  p.Start();
  p.form->bbFlashClick();
  EXPECT_EQ(p.BoxTexts(), std::vector<std::string>{"Checksum error!"});
  EXPECT_TRUE(p.aspi.WriteBuffers().empty());
  EXPECT_EQ(p.shell.ErrorLevel, 5);
  EXPECT_FALSE(p.state().systemMenu);
  EXPECT_TRUE(p.app.terminated);
  // The run's record names the drive and why.
  ASSERT_EQ(p.shell.record.drives.size(), 1u);
  EXPECT_EQ(p.shell.record.drives[0].outcome, DriveOutcome::Failed);
  EXPECT_EQ(p.shell.record.drives[0].message, "Checksum error!");
  EXPECT_EQ(p.shell.record.drives[0].writeCommands, 0u);
}

TEST(RecordImage, ADryRunFindsTheChecksumErrorAndEndsWithFive) {
  FamilyCase c{"E", "FKY-485-", true, false, 1};
  CaseSetup s = Prepare(c);
  s.store[s.selectPos - record_offset::kSelectField + record_offset::kHeaderSize + 0x1000] ^= 0x01;
  Program p(Drives({DriveFor(c.model)}), s.info, s.store);
  p.shell.silentMode = 1;
  p.shell.hideMainForm = 1;
  p.shell.checkOnly = 1;
  p.Start();
  p.form->RunHidden();
  EXPECT_TRUE(p.aspi.WriteBuffers().empty());
  ASSERT_EQ(p.shell.record.drives.size(), 1u);
  EXPECT_EQ(p.shell.record.drives[0].outcome, DriveOutcome::Failed);
  EXPECT_EQ(p.shell.record.drives[0].message, "Checksum error!");
  EXPECT_EQ(p.shell.ErrorLevel, 5);
}

// Two family E records, checked and as small as the check allows, for drives 1 and 2.
std::vector<std::uint8_t> TwoRecords(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
  std::vector<std::uint8_t> store = first;
  store.insert(store.end(), second.begin(), second.end());
  return store;
}

std::vector<std::uint8_t> CheckedImage() {
  auto image = Image(0xD0000, 3);
  FixCheck(image, ParamsOf("FKY-485-").check);
  return image;
}

Program TwoDrives(const std::vector<std::uint8_t>& store) {
  PackageInfo info = ShippedPackageInfo();
  info.imageSize = static_cast<std::uint32_t>(store.size());
  Json a = DriveFor("FKY-485-"), b = DriveFor("FKY-485-");
  a["key0F02"] = "01 01 01";
  b["target"] = 2;
  b["key0F02"] = "09 09 09";
  return Program(Drives({a, b}), info, store);
}

TEST(RecordImage, ARecordThatCannotBeUnpackedNeverGetsTheImageBefore) {
  // Drive 2 (updated first) has a good record; drive 1's record claims more than the unpack
  // buffer holds, so the buffer still holds drive 2's image, which checks.
  const auto image = CheckedImage();
  auto bad = tool::MakeRecord({1, 1, 1}, image, image, true, "1.07");
  PutBe32(bad, record_offset::kUnpackedSize, 0x400000);  // no longer stored: decoded, refused
  Program program = TwoDrives(TwoRecords(bad, tool::MakeRecord({9, 9, 9}, image, image, true, "1.07")));
  program.Start();
  ASSERT_EQ(program.form->discovery.compatibleCount, 2);
  program.form->bbFlashClick();
  EXPECT_EQ(program.drive(1).saves().size(), 1u);
  EXPECT_TRUE(program.drive(0).saves().empty());
  for (const auto& c : program.aspi.WriteBuffers()) EXPECT_EQ(c.target, 2) << c.Cdb();
  EXPECT_EQ(program.BoxTexts(), std::vector<std::string>{"Checksum error!"});
  EXPECT_EQ(program.shell.ErrorLevel, 5);
}

TEST(RecordImage, NoRecordForTheDriveAtUpdateTime) {
  // The walk's bound is the length the previous cycle's main part left: 0xD0000 for family E,
  // so a record behind it is not found for the second drive.
  const auto image = CheckedImage();
  Program program = TwoDrives(TwoRecords(tool::MakeRecord({9, 9, 9}, image, image, true, "1.07"),
                                         tool::MakeRecord({1, 1, 1}, image, image, true, "1.07")));
  program.Start();
  ASSERT_EQ(program.form->discovery.compatibleCount, 2);
  program.form->bbFlashClick();
  EXPECT_EQ(program.drive(1).saves().size(), 1u);
  EXPECT_EQ(program.BoxTexts(), std::vector<std::string>{"The device does not match with this FW !!! "});
  EXPECT_TRUE(program.drive(0).saves().empty());
  EXPECT_EQ(program.shell.ErrorLevel, 5);
  EXPECT_FALSE(program.state().systemMenu);
}

TEST(PackageBounds, AGeometryThatReadsOutsideTheStoreIsRefusedBeforeTheFirstCommand) {
  struct Case {
    std::string name;
    std::string model;
    std::uint16_t chunk;
    std::uint32_t udata;
    std::uint8_t writeId;
    std::uint8_t flags;
    std::uint16_t base;
    std::uint32_t imageSize;
  };
  for (const Case& c : {Case{"ChunkZero", "PFK-398-", 0, kUdata, 0, 0, 0, 0x100000},
                        Case{"IdBytesPastTheStore", "FKY-485-", 0x8000, 0x2FFE00, 1, 0, 0, 0x100000},
                        Case{"UdataPastTheStore", "JMB-607-", 0x8000, 0x2FF800, 0, 1, 0, 0x100000},
                        Case{"FamilyFPastTheStore", "PFK-398-", 0x8000, kUdata, 0, 0, 0xFFFF, 0x300000},
                        Case{"MainPartPastTheStore", "FKY-485-", 0x8000, kUdata, 0, 0, 0, 0x100000}}) {
    PackageInfo info = ShippedPackageInfo();
    SetTextField(info.targetModel, c.model);
    info.chunkSize = c.chunk;
    info.udataOffset = c.udata;
    info.defaultWriteId = c.writeId;
    info.packageFlags = c.flags;
    info.imageBase = c.base;
    info.imageSize = c.imageSize;
    Program p(Drives({DriveFor(c.model)}), info, Image(kStoreSize, 5));
    p.Start();
    if (c.name == "MainPartPastTheStore") {
      // Only a damaged store could make this happen: the base is 16 bits.
      p.package.store = p.package.store.first(0xD0000 + 0x1000);
    }
    ASSERT_EQ(p.form->discovery.compatibleCount, 1) << c.name;
    const std::size_t before = p.aspi.commands.size();
    p.form->bbFlashClick();
    EXPECT_EQ(p.aspi.commands.size(), before) << c.name << ": no command at all";
    EXPECT_EQ(p.BoxTexts(), std::vector<std::string>{
                                "This FW package cannot be written to the device!\nPlease contact your vendor!"})
        << c.name;
    EXPECT_EQ(p.shell.ErrorLevel, 5) << c.name;
    EXPECT_TRUE(p.state().systemMenu) << c.name;
  }
}

// --- a fault at every position ---

struct SweepCase {
  std::string name;
  FamilyCase family;
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EndsAtTheFailingCommandWithItsMessage) {
  const FamilyCase& c = GetParam().family;
  const CaseSetup s = Prepare(c);
  const char letter = FamilyLetter(c.model);
  std::vector<Write> writeBuffers;
  std::copy_if(s.writes.begin(), s.writes.end(), std::back_inserter(writeBuffers),
               [](const Write& w) { return w.cdb.starts_with("3B"); });
  for (std::size_t n = 1; n <= writeBuffers.size(); ++n) {
    const std::string& cdb = writeBuffers[n - 1].cdb;
    Program p(Drives({DriveFor(c.model, Json::array({{{"kind", "writeBuffer"}, {"nth", n}}}))}), s.info, s.store);
    p.Start();
    p.form->bbFlashClick();
    const bool idWrite = cdb.starts_with("3B 05") && cdb.substr(27, 2) == "C0";
    if (idWrite) {
      EXPECT_EQ(p.shell.ErrorLevel, 0) << n << ": the identification write's result does not count";
      EXPECT_FALSE(p.drive(0).saves().empty()) << n;
      continue;
    }
    std::string message = "Error 973!!!\nPlease contact your vendor immediately!";
    if (letter == 'F') {
      const std::string mode = cdb.substr(3, 2);
      message = "Write buffer command error Error " +
                std::string(mode == "01" ? "911" : mode == "06" ? "912" : "913") + "!\nPlease contact your vendor!";
    }
    EXPECT_EQ(p.BoxTexts(), std::vector<std::string>{message}) << n << " " << cdb;
    EXPECT_EQ(p.shell.ErrorLevel, 5) << n;
    EXPECT_TRUE(p.state().systemMenu) << n;
    EXPECT_TRUE(p.app.terminated) << n;
    ASSERT_FALSE(p.aspi.commands.empty());
    EXPECT_EQ(p.aspi.commands.back().Cdb(), cdb) << n << ": nothing after the failing command";
    EXPECT_NE(p.aspi.commands.back().status, aspi::SS_COMP) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultSweep,
    ::testing::Values(SweepCase{"A", {"A", "FPX-529-", false, false, 1}},
                      SweepCase{"B", {"B", "GYB-634-", false, false, 1}},
                      SweepCase{"C", {"C", "LBG-947-", true, false, 1}},
                      SweepCase{"D", {"D", "ZGN-152-"}},
                      SweepCase{"E", {"E", "FKY-485-", false, false, 1}},
                      SweepCase{"F", {"F", "LXG-483-", false, false, 1, 0x03}},
                      SweepCase{"G", {"G", "JMB-607-", false, false, 1, 0x01}}),
    [](const auto& test) { return test.param.name; });

TEST(FaultSweep, FamilyGUdataWriteFailure) {
  FamilyCase c{"G", "JMB-607-", false, false, 1, 0x01};
  const CaseSetup s = Prepare(c);
  Program p(Drives({DriveFor(c.model, Json::array({{{"kind", "vendorWrite0F85"}}}))}), s.info, s.store);
  p.Start();
  p.form->bbFlashClick();
  ASSERT_EQ(p.app.boxes.size(), 1u);
  EXPECT_EQ(p.app.boxes[0].text, "Write All Udata fail !!!");
  EXPECT_EQ(p.app.boxes[0].caption, "Warning");
  EXPECT_EQ(p.app.boxes[0].icon, BoxIcon::Warning);
  EXPECT_EQ(p.shell.ErrorLevel, 5);
  EXPECT_FALSE(p.state().systemMenu);
  EXPECT_EQ(p.aspi.commands.back().cdb[2], 0x85) << "nothing after the Udata write";
  EXPECT_EQ(p.aspi.WriteBuffers().size(), 1u) << "only the identification write came before it";
}

// --- a stop request inside a write sequence ---

// A stop request that arrives at any WRITE BUFFER of a family's sequence waits for its end: the
// drive gets every command of the sequence (family F: mode 1, every mode 6 block, the mode 7
// save), saves, and only then does the run stop, unconfirmed, with 5.
class StopSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(StopSweep, EveryCommandOfTheSequenceArrives) {
  const FamilyCase& c = GetParam().family;
  const CaseSetup s = Prepare(c);
  const std::size_t writeBuffers = static_cast<std::size_t>(
      std::count_if(s.writes.begin(), s.writes.end(), [](const Write& w) { return w.cdb.starts_with("3B"); }));
  ASSERT_GT(writeBuffers, 2u);
  // Family F saves at each mode 7 (the pre-sequence's and the main part's), the others once.
  const std::size_t saves = FamilyLetter(c.model) != 'F' ? 1u : static_cast<std::size_t>(std::count_if(
      s.writes.begin(), s.writes.end(), [](const Write& w) { return w.cdb.starts_with("3B 07"); }));
  // The first, the second, one in the middle and the last WRITE BUFFER of the sequence.
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, writeBuffers / 2, writeBuffers}) {
    Program p(Drives({DriveFor(c.model)}), s.info, s.store);
    p.shell.silentMode = 1;
    p.shell.hideMainForm = 1;
    p.Start();
    ASSERT_EQ(p.form->discovery.compatibleCount, 1);
    std::size_t seen = 0;
    p.aspi.onCommand = [&](const SentCommand& command) {
      if (command.IsWriteBuffer() && ++seen == n) p.shell.stop.Raise();
    };
    p.form->RunHidden();
    const std::vector<Write> sent = DataCommands(p);
    ASSERT_EQ(sent.size(), s.writes.size()) << "stop at WRITE BUFFER " << n;
    for (std::size_t k = 0; k < sent.size(); ++k) ASSERT_EQ(sent[k], s.writes[k]) << "stop at " << n << ", command " << k;
    ASSERT_EQ(p.drive(0).saves().size(), saves) << "stop at " << n;
    if (!s.savedImage.empty()) {
      EXPECT_TRUE(p.drive(0).saves().back().image == s.savedImage) << "stop at " << n;
    }
    if (FamilyLetter(c.model) == 'F') {
      EXPECT_EQ(p.drive(0).saves().back().trigger, "mode7") << "stop at " << n;
      EXPECT_EQ(sent.back().cdb.substr(0, 5), "3B 07") << "stop at " << n << ": the sequence ends with the mode-7 save";
    }
    EXPECT_EQ(p.shell.ErrorLevel, 5) << "stop at " << n << ": the update is not confirmed";
    EXPECT_TRUE(p.app.terminated) << "stop at " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopSweep,
    ::testing::Values(SweepCase{"A", {"A", "FPX-529-", false, false, 1}},
                      SweepCase{"B", {"B", "GYB-634-", false, false, 1}},
                      SweepCase{"C", {"C", "LBG-947-", true, false, 1}},
                      SweepCase{"D", {"D", "ZGN-152-"}},
                      SweepCase{"E", {"E", "FKY-485-", true, true, 1}},
                      SweepCase{"F", {"F", "PFK-398-", false, false, 1, 0x01}},
                      SweepCase{"F_PreSequence", {"F_PreSequence", "LXG-483-", false, false, 0, 0x02}},
                      SweepCase{"G", {"G", "JMB-607-", false, false, 1, 0x01}}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace discprog
