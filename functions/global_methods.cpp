#include "functions/global_methods.h"

#include <iterator>

#include "functions/checksum_methods.h"
#include "functions/compression_methods.h"

namespace kwz {

// clang-format off
MethodDefinition gGlobalMethods[] = {
  // function                reserved  declaration                                                                                              flags
  {HostFn(&CompressZLib),    0,        "CompressZLibKWZ(buf as string,level as integer) as string",                                             kMethodFlags},
  {HostFn(&DecompressZLib),  0,        "DecompressZLibKWZ(buf as string,size as integer) as string",                                            kMethodFlags},
  {HostFn(&CRC32String),     0,        "CRC32StringKWZ(crc as integer, buf as string) as integer",                                              kMethodFlags},
  {HostFn(&Adler32String),   0,        "Adler32StringKWZ(adler as integer, buf as string) as integer",                                          kMethodFlags},
  {HostFn(&CRC32Memory),     0,        "CRC32MemoryKWZ(crc as integer, buf as memoryblock, offset as integer, length as integer) as integer",   kMethodFlags},
  {HostFn(&Adler32Memory),   0,        "Adler32MemoryKWZ(adler as integer, buf as memoryblock, offset as integer, length as integer) as integer", kMethodFlags},
  {HostFn(&CompressGZip),      0,      "CompressGZipKWZ(buf as string, level as integer) as string",                                           kMethodFlags},
  {HostFn(&DecompressGZip),    0,      "DecompressGZipKWZ(buf as string, limit as integer) as string",                                         kMethodFlags},
  {HostFn(&CompressDeflate),   0,      "CompressDeflateKWZ(buf as string, level as integer) as string",                                        kMethodFlags},
  {HostFn(&DecompressDeflate), 0,      "DecompressDeflateKWZ(buf as string, limit as integer) as string",                                      kMethodFlags},
  {HostFn(&DecompressAny),     0,      "DecompressAnyKWZ(buf as string, limit as integer) as string",                                          kMethodFlags},
};
// clang-format on
static_assert(std::size(gGlobalMethods) == kGlobalMethodCount);

}  // namespace kwz
