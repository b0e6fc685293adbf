// The package's write geometry against the buffers that the transfer reads: one check for the
// updater and the package tool.
#pragma once

#include "package/package.h"

namespace discprog {

// Whether the package can be written by its family without reading outside the store, the
// unpack buffer or the data buffer. A model in no family passes (the dispatch reports it).
bool PackageFitsTransfer(const Package& package);

}  // namespace discprog
