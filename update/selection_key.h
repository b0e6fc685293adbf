// The selection key of a drive's firmware record: the first byte of each of the three pairs the
// drive reports, from its vendor INQUIRY (paired identity) or its vendor read. The bytes are
// taken whether or not the command succeeded.
#pragma once

#include <array>
#include <cstdint>

#include "drive/command.h"

namespace discprog {

using SelectionKey = std::array<std::uint8_t, 3>;

// With paired identity the vendor INQUIRY's bytes 36, 38, 40; else the vendor read's 122, 124, 126.
SelectionKey ReadSelectionKey(Command& command, bool pairedId);

// The vendor INQUIRY is sent in any case; its bytes count when it succeeded with paired identity,
// else the vendor read's.
SelectionKey ReadSelectionKeyInquiryFirst(Command& command, bool pairedId);

}  // namespace discprog
