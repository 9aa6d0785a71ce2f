// The class records, in the order the host must register them. Each lives beside its class's
// members and tables.
#pragma once

#include "host_api/host_abi.h"

namespace kwz {

extern ClassDefinition gZLibCompressClass;
extern ClassDefinition gGZipFileClass;
extern ClassDefinition gZLibDecompressClass;

}  // namespace kwz
