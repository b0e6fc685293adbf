/*
 * Holds the fixed table of seven model families, each pairing a list of model strings with its
 * transfer parameters, and three separate model lists used only for membership tests.
 * FamilyOfModel walks the table in order and returns the first family whose list holds the exact
 * model string, while FamilyByLetter matches one letter in either case. TransferExtent combines a
 * family's table values with the package's image base and size. Everything here is constexpr, so
 * the returned pointers stay valid for the whole run.
 */
#include "package/families.h"

#include <algorithm>
#include <array>

namespace discprog {
namespace {

// Models are compared whole and case-sensitively, so a model listed under two families would
// resolve to the earlier one.
constexpr std::string_view kModelsA[] = {"FPX-529-", "XGL-416-", "ZJN-659-", "FLZ-905-"};
constexpr std::string_view kModelsB[] = {"GYB-634-", "MXH-153-", "GMB-127-",
                                         "JMC-758-", "BNP-772-", "KZF-862-"};
constexpr std::string_view kModelsC[] = {"LBG-947-", "NCJ-275-", "YHM-537-", "CPY-884-",
                                         "JNC-249-"};
constexpr std::string_view kModelsD[] = {"ZGN-152-", "BWT-263-", "CJX-374K"};
constexpr std::string_view kModelsE[] = {"FKY-485-", "GLZ-596-"};
constexpr std::string_view kModelsF[] = {"LXG-483-", "MYH-594-", "KPF-361-",
                                         "PFK-398-", "NZJ-615K", "PBK-726-"};
constexpr std::string_view kModelsG[] = {"JMB-607-"};

//                 letter models    check     main      tail start tail end  counted record id    udata  own    zero
constexpr std::array<ModelFamily, 7> kFamilies{{
    {'A', kModelsA, 0x19FFFC, 0x1A0000, 0x1A0000, 0x1E0000, false, true, true, false, false, false},
    {'B', kModelsB, 0, 0x100000, 0, 0, false, false, true, false, false, false},
    {'C', kModelsC, 0x19FFFC, 0xD0000, 0xD0000, 0xDC000, false, true, true, false, false, false},
    {'D', kModelsD, 0x16FFFC, 0x170000, 0x170000, 0x1F0000, false, true, false, false, false, true},
    {'E', kModelsE, 0xCFFFC, 0xD0000, 0xD0000, 0xD0000 + 0xEF000, true, true, true, false, false,
     false},
    {'F', kModelsF, 0, 0, 0, 0, false, false, true, false, true, false},
    {'G', kModelsG, 0, 0xE8000, 0, 0, false, false, true, true, false, false},
}};

// These lists are independent of the family table and of each other; one model can sit in several
// of them.
constexpr std::string_view kSafeModeModels[] = {"BLM-306-", "CKN-471-"};
constexpr std::string_view kModelCheckGroup[] = {"LXG-483-", "MYH-594-", "NZJ-615K", "PBK-726-",
                                                 "ZGN-152-", "BWT-263-", "CJX-374K", "XCL-837-",
                                                 "YFM-948-", "KPF-361-"};
constexpr std::string_view kThreeDigitModels[] = {"LXG-483-", "MYH-594-", "NZJ-615K", "PBK-726-",
                                                  "ZGN-152-", "BWT-263-", "CJX-374K", "KPF-361-",
                                                  "FKY-485-", "GLZ-596-"};

// Linear search; the array reference keeps N from each list's declaration.
template <std::size_t N>
bool Contains(const std::string_view (&list)[N], std::string_view model) {
  return std::find(std::begin(list), std::end(list), model) != std::end(list);
}

}  // namespace

const ModelFamily* FamilyOfModel(std::string_view model) {
  for (const auto& family : kFamilies) {
    if (std::find(family.models.begin(), family.models.end(), model) != family.models.end()) {
      return &family;
    }
  }
  return nullptr;
}

const ModelFamily* FamilyByLetter(std::string_view letter) {
  if (letter.size() != 1) return nullptr;
  // Only ASCII lowercase is folded: "b" and "B" both give family B, while "" or "BB" give nullptr.
  const char upper =
      (letter[0] >= 'a' && letter[0] <= 'z') ? static_cast<char>(letter[0] - 'a' + 'A') : letter[0];
  for (const auto& family : kFamilies) {
    if (family.letter == upper) return &family;
  }
  return nullptr;
}

std::span<const ModelFamily> ModelFamilies() { return kFamilies; }

std::uint32_t TransferExtent(const ModelFamily& family, std::uint32_t imageBase,
                             std::uint32_t imageSize) {
  // A mainLength of 0 (family F) falls back to imageSize. Example: family B, base 0x20000 gives
  // max(0, 0x20000 + 0x100000) = 0x120000; family A, base 0 gives max(0x1E0000, 0x1A0000) =
  // 0x1E0000.
  const std::uint32_t main = family.mainLength != 0 ? family.mainLength : imageSize;
  return std::max(family.tailEnd, imageBase + main);
}

bool IsSafeModeModel(std::string_view model) { return Contains(kSafeModeModels, model); }
bool IsModelCheckModel(std::string_view model) { return Contains(kModelCheckGroup, model); }
bool IsThreeDigitModel(std::string_view model) { return Contains(kThreeDigitModels, model); }

}  // namespace discprog
