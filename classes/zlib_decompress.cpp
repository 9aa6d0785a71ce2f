// ZLibDecompressKWZ: inflates one zlib stream, gzip member or raw deflate stream piece by piece.
// Whatever the input claims, one ProcessZip writes at most the room left in the output buffer.
#include <zlib.h>

#include <iterator>

#include "classes/class_records.h"
#include "classes/stream_data.h"
#include "classes/zlib_stream.h"
#include "functions/shared_members.h"
#include "host_api/instance_data.h"

namespace kwz {
namespace {

StreamData& Data(HostObject o) noexcept {
  return InstanceData<StreamData>(gZLibDecompressClass, o);
}

void Construct(HostObject o) noexcept { stream::SetUp(Data(o)); }
void Close(HostObject o) noexcept { stream::Close(Data(o), &inflateEnd); }
HostBoolean SetInput(HostObject o, HostString s) noexcept { return stream::SetInput(Data(o), s); }
HostString GetOutput(HostObject o) noexcept { return stream::GetOutput(Data(o)); }
std::int32_t InputAvail(HostObject o) noexcept { return stream::InputAvail(Data(o)); }
std::int32_t OutputSize(HostObject o) noexcept { return stream::OutputSize(Data(o)); }
HostString ErrorMessage(HostObject o) noexcept { return stream::ErrorMessage(Data(o)); }

// A zlib header only (no gzip, no raw deflate), windows up to 15 bits. inflateInit_ is what
// zlib's inflateInit macro calls, written out so that what it checks is in sight: the version and
// the stream record's size this code was compiled with.
void InitZip(HostObject o) noexcept {
  StreamData& data = Data(o);
  stream::Restart(data, &inflateEnd);
  data.lastResult = inflateInit_(&data.stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

// As InitZip for format 0. A gzip member ends, with `Error` 1, at its trailer, as a zlib stream
// does: the member after it is a stream of its own, for the next InitZipFormat. Format 3 tells
// the two by the first bytes, as zlib's automatic detection does.
void InitZipFormat(HostObject o, std::int32_t format) noexcept {
  StreamData& data = Data(o);
  stream::Restart(data, &inflateEnd);
  DeflateFormat deflateFormat = DeflateFormat::kZlib;
  if (!stream::StreamFormat(format, true, &deflateFormat)) {
    data.lastResult = Z_STREAM_ERROR;
    return;
  }
  data.lastResult = inflateInit2_(&data.stream, WindowBits(deflateFormat), ZLIB_VERSION,
                                  static_cast<int>(sizeof(z_stream)));
}

// zlib keeps the stream's condition: after its end, corrupt data or a dictionary request, every
// further call answers the same again.
void ProcessZip(HostObject o) noexcept {
  StreamData& data = Data(o);
  data.lastResult = inflate(&data.stream, Z_NO_FLUSH);
}

// Ends the stream whether or not it was complete: completeness is `Error` 1 after the last
// ProcessZip.
void EndZip(HostObject o) noexcept {
  StreamData& data = Data(o);
  data.lastResult = inflateEnd(&data.stream);
}

// clang-format off
MethodDefinition gZLibDecompressMethods[] = {
  // function             reserved  declaration                                            flags
  {HostFn(&Close),        0,        "Close",                                               kMethodFlags},
  {HostFn(&ProcessZip),   0,        "ProcessZip",                                          kMethodFlags},
  {HostFn(&EndZip),       0,        "EndZip",                                              kMethodFlags},
  {HostFn(&InitZip),      0,        "InitZip",                                             kMethodFlags},
  {HostFn(&SetInput),     0,        "SetInput(data as string) as boolean",                 kMethodFlags},
  {HostFn(&GetOutput),    0,        "GetOutput as string",                                 kMethodFlags},
  {HostFn(&InputAvail),   0,        "InputAvail as integer",                               kMethodFlags},
  {HostFn(&OutputSize),   0,        "OutputSize as integer",                               kMethodFlags},
  {HostFn(&SharedAdler32),0,        "Adler32(start as integer, data as string) as integer", kMethodFlags},
  {HostFn(&SharedCRC32),  0,        "CRC32(start as integer, data as string) as integer",  kMethodFlags},
  {HostFn(&InitZipFormat),0,        "InitZipFormat(format as integer)",                    kMethodFlags},
};
PropertyDefinition gZLibDecompressProperties[] = {
  // rsv  name            type       flags           getter                  setter        parameter          reserved
  {0,     "TotalInput",   "Integer", kPropertyFlags, kDirectField,           kDirectField, kTotalInOffset,    {}},
  {0,     "TotalOutput",  "Integer", kPropertyFlags, kDirectField,           kDirectField, kTotalOutOffset,   {}},
  {0,     "Error",        "Integer", kPropertyFlags, kDirectField,           kDirectField, kLastResultOffset, {}},
  {0,     "ErrorMessage", "String",  kPropertyFlags, HostFn(&ErrorMessage),  kReadOnly,    0,                 {}},
  {0,     "Version",      "String",  kPropertyFlags, HostFn(&SharedVersion), kReadOnly,    0,                 {}},
};
// clang-format on
static_assert(std::size(gZLibDecompressMethods) == 11);
static_assert(std::size(gZLibDecompressProperties) == 5);

}  // namespace

// clang-format off
ClassDefinition gZLibDecompressClass = {
  kPluginInterfaceVersion,        // version
  "ZLibDecompressKWZ",            // name
  0,                              // reserved
  sizeof(StreamData),             // dataSize
  0,                              // dataOffset, written by the host
  HostFn(&Construct),             // constructor
  HostFn(&Close),                 // destructor: the very function of Close
  gZLibDecompressProperties,      // properties
  std::size(gZLibDecompressProperties),
  gZLibDecompressMethods,         // methods
  std::size(gZLibDecompressMethods),
  {},                             // reserved
  kClassFlags,                    // flags
  {},                             // reserved
};
// clang-format on

}  // namespace kwz
