#include "package/embedded_block.h"

// Defined in embedded_block.S: the block's bytes sit in the data section of the program file,
// where discprog-pack finds and patches them. The assembler name is given as it stands, so that
// no platform adds an underscore to it.
extern "C" discprog::EmbeddedBlock discprogEmbeddedBlock asm("discprogEmbeddedBlock");

namespace discprog {

EmbeddedBlock& TheEmbeddedBlock() { return discprogEmbeddedBlock; }

}  // namespace discprog
