// A plug-in that breaks the host contract on purpose, one member for each rule the reference host
// watches at run time, so that a test can show each detector firing. Its records are sound: only
// what the members do is wrong.
#include <cstdint>
#include <cstring>

#include "host_api/host_abi.h"
#include "tests/support/plugin_entry.h"

namespace {

using kwz::HostObject;
using kwz::HostString;
using kwzsupport::Entry;

constexpr kwz::HostWord kDataSize = 8;

kwz::ClassDefinition gClass;  // filled in below; the host writes its dataOffset
kwz::UnlockStringFn gUnlockString = nullptr;
kwz::SetStringEncodingFn gSetStringEncoding = nullptr;
kwz::MemoryBlockGetPtrFn gMemoryBlockGetPtr = nullptr;
kwz::HostMemoryBlock gKeptBlock = nullptr;

std::uint8_t* InstanceData(HostObject object) {
  return static_cast<std::uint8_t*>(object) + gClass.dataOffset;
}

// Writes the word just behind its instance data, where the host keeps guard bytes.
void OverwriteGuard(HostObject object) noexcept {
  const std::uint32_t word = 0;
  std::memcpy(InstanceData(object) + kDataSize, &word, sizeof word);
}
// Hands back the string it was lent as if it had built it.
HostString ReturnLent(HostObject /*object*/, HostString lent) noexcept { return lent; }
// Releases a string it does not own.
void UnlockLent(HostObject /*object*/, HostString lent) noexcept { gUnlockString(lent); }
// Tags a string it was only lent.
void TagLent(HostObject /*object*/, HostString lent) noexcept {
  gSetStringEncoding(lent, kwz::kEncodingBinary);
}
// Keeps a memory block past the call, and reads it later when the program may have let it go.
void KeepBlock(HostObject /*object*/, kwz::HostMemoryBlock block) noexcept { gKeptBlock = block; }
std::int32_t ReadKeptBlock(HostObject /*object*/) noexcept {
  const auto* bytes = static_cast<const std::uint8_t*>(gMemoryBlockGetPtr(gKeptBlock));
  return bytes != nullptr ? bytes[0] : -1;
}

// clang-format off
kwz::MethodDefinition gMethods[] = {
  // function                        reserved  declaration                                flags
  {kwz::HostFn(&OverwriteGuard),     0,        "OverwriteGuard",                          kwz::kMethodFlags},
  {kwz::HostFn(&ReturnLent),         0,        "ReturnLent(s as string) as string",       kwz::kMethodFlags},
  {kwz::HostFn(&UnlockLent),         0,        "UnlockLent(s as string)",                 kwz::kMethodFlags},
  {kwz::HostFn(&TagLent),            0,        "TagLent(s as string)",                    kwz::kMethodFlags},
  {kwz::HostFn(&KeepBlock),          0,        "KeepBlock(b as memoryblock)",             kwz::kMethodFlags},
  {kwz::HostFn(&ReadKeptBlock),      0,        "ReadKeptBlock as integer",                kwz::kMethodFlags},
};
// clang-format on

}  // namespace

KWZ_EXPORT void REALPluginMain(kwz::EntryPointResolver resolve) {
  gUnlockString = Entry<kwz::UnlockStringFn>(resolve, "REALUnlockString");
  gSetStringEncoding = Entry<kwz::SetStringEncodingFn>(resolve, "REALSetStringEncoding");
  gMemoryBlockGetPtr = Entry<kwz::MemoryBlockGetPtrFn>(resolve, "memoryBlockGetPtr");
  Entry<kwz::RegisterPluginVersionFn>(
      resolve, "RegisterPluginVersion")(static_cast<std::int32_t>(kwz::kPluginInterfaceVersion));
  gClass = {};
  gClass.version = kwz::kPluginInterfaceVersion;
  gClass.name = "RuleBreakerKWZ";
  gClass.dataSize = kDataSize;
  gClass.methods = gMethods;
  gClass.methodCount = sizeof gMethods / sizeof gMethods[0];
  gClass.flags = kwz::kClassFlags;
  Entry<kwz::PluginRegisterClassFn>(resolve, "PluginRegisterClass")(&gClass);
}
