// The one package block of this program image.
#pragma once

#include "package/layout.h"

namespace discprog {

EmbeddedBlock& TheEmbeddedBlock();

}  // namespace discprog
