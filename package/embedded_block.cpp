#include "package/embedded_block.h"

// Defined in embedded_block.S: the block's bytes sit in the data section of the program file,
// where discprog-pack finds and patches them.
extern "C" discprog::EmbeddedBlock discprogEmbeddedBlock;

namespace discprog {

EmbeddedBlock& TheEmbeddedBlock() { return discprogEmbeddedBlock; }

}  // namespace discprog
