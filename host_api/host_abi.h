// The contract between the host and a plug-in: the records the host reads, the string record the
// plug-in reads, the host's value types and the calling shapes of every host entry. Shared by the
// plug-in and the reference host; it includes nothing of either.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz {

// One record word. Every field of every declaration record, and every word of the host string
// record, is pointer-sized: 32 bits in the shipped DLL, 64 bits on x86_64 Linux.
using HostWord = std::uintptr_t;
using HostObject = void*;
using HostMemoryBlock = void*;
using HostFolderItem = void*;
using HostBoolean = std::uint8_t;  // the host reads exactly one byte: kHostTrue or kHostFalse
using HostEncoding = std::uint32_t;
using EntryPointResolver = void* (*)(const char* name);

// The host's string record as a plug-in may read it (it never writes it). The text starts one byte
// into `buffer` and the host keeps a zero byte behind it.
struct HostStringRecord {
  HostWord reserved0;
  const char* buffer;
  HostWord reserved2;
  std::intptr_t length;  // bytes of text
};
using HostString = HostStringRecord*;

constexpr HostBoolean kHostFalse = 0;
constexpr HostBoolean kHostTrue = 1;

constexpr HostWord kPluginInterfaceVersion = 9;
constexpr double kCompactMethodVersion = 5.9;
constexpr HostWord kDirectField = ~HostWord{0};
constexpr HostWord kReadOnly = 0;
constexpr HostWord kClassFlags = 4;
constexpr HostWord kMethodFlags = 4;
constexpr HostWord kPropertyFlags = 6;

constexpr HostEncoding kEncodingMacRoman = 0;
constexpr HostEncoding kEncodingASCII = 0x0600;
constexpr HostEncoding kEncodingBinary = 0xFFFF;

struct MethodDefinition {
  HostWord function;
  HostWord reserved;
  const char* declaration;
  HostWord flags;
};

// What hosts older than kCompactMethodVersion read in place of a MethodDefinition.
struct CompactMethodDefinition {
  HostWord function;
  HostWord reserved;
  const char* declaration;
};

struct PropertyDefinition {
  HostWord reserved0;
  const char* name;
  const char* typeName;
  HostWord flags;
  HostWord getter;     // a function, or kDirectField
  HostWord setter;     // a function, kDirectField, or kReadOnly
  HostWord parameter;  // a direct field's byte offset within the instance data
  HostWord reserved7[3];
};

struct ClassDefinition {
  HostWord version;
  const char* name;
  HostWord reserved2;
  HostWord dataSize;
  HostWord dataOffset;  // written by the host while it registers the class
  HostWord constructor;
  HostWord destructor;
  PropertyDefinition* properties;
  HostWord propertyCount;
  void* methods;  // MethodDefinition records, or CompactMethodDefinition records on old hosts
  HostWord methodCount;
  HostWord reserved11[9];
  HostWord flags;
  HostWord reserved21[4];  // left to zero-initialisation in the tables
};

static_assert(sizeof(ClassDefinition) == 25 * sizeof(HostWord));
static_assert(sizeof(MethodDefinition) == 4 * sizeof(HostWord));
static_assert(sizeof(CompactMethodDefinition) == 3 * sizeof(HostWord));
static_assert(sizeof(PropertyDefinition) == 10 * sizeof(HostWord));
static_assert(sizeof(HostStringRecord) == 4 * sizeof(HostWord));
static_assert(offsetof(HostStringRecord, buffer) == sizeof(HostWord));
static_assert(offsetof(HostStringRecord, length) == 3 * sizeof(HostWord));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ClassDefinition) == 100 && offsetof(ClassDefinition, flags) == 80);
static_assert(sizeof(MethodDefinition) == 16 && sizeof(CompactMethodDefinition) == 12);
static_assert(sizeof(PropertyDefinition) == 40);
static_assert(offsetof(HostStringRecord, buffer) == 4 && offsetof(HostStringRecord, length) == 12);
#endif

// The host entries a plug-in can ask the resolver for, as it calls them.
using RegisterPluginVersionFn = void (*)(std::int32_t version);
using PluginRegisterClassFn = void (*)(ClassDefinition* record);
using PluginRegisterMethodFn = void (*)(MethodDefinition* record);
using GetRBVersionFn = double (*)();
using BuildStringFn = HostString (*)(const void* bytes, std::int32_t length);
using SetStringEncodingFn = void (*)(HostString string, HostEncoding encoding);
using UnlockStringFn = void (*)(HostString string);
using PathFromFolderItemFn = HostString (*)(HostFolderItem item);
using MemoryBlockGetPtrFn = void* (*)(HostMemoryBlock block);

// The calling shape of a property setter: the object, the property's parameter word, the value.
using IntegerSetterFn = void (*)(HostObject object, HostWord parameter, std::int32_t value);

template <typename F>
HostWord HostFn(F* fn) {
  return reinterpret_cast<HostWord>(fn);
}

}  // namespace kwz

#if defined(_WIN32)
#define KWZ_EXPORT extern "C" __declspec(dllexport)
#else
#define KWZ_EXPORT extern "C" __attribute__((visibility("default")))
#endif
