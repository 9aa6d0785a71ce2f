// ZLibCompressKWZ: deflates any amount of data, piece by piece, into one zlib stream.
#include <zlib.h>

#include <iterator>

#include "classes/class_records.h"
#include "classes/stream_data.h"
#include "classes/zlib_stream.h"
#include "functions/checksum.h"
#include "functions/shared_members.h"
#include "host_api/instance_data.h"

namespace kwz {
namespace {

StreamData& Data(HostObject o) noexcept { return InstanceData<StreamData>(gZLibCompressClass, o); }

void Construct(HostObject o) noexcept { stream::SetUp(Data(o)); }
void Close(HostObject o) noexcept { stream::Close(Data(o), &deflateEnd); }
HostBoolean SetInput(HostObject o, HostString s) noexcept { return stream::SetInput(Data(o), s); }
HostString GetOutput(HostObject o) noexcept { return stream::GetOutput(Data(o)); }
std::int32_t InputAvail(HostObject o) noexcept { return stream::InputAvail(Data(o)); }
std::int32_t OutputSize(HostObject o) noexcept { return stream::OutputSize(Data(o)); }
HostString ErrorMessage(HostObject o) noexcept { return stream::ErrorMessage(Data(o)); }

// zlib tests the level itself: a refused one leaves the object without a stream, since the one it
// replaces has already been ended. deflateInit_ is what zlib's deflateInit macro calls, written
// out so that what it checks is in sight: the version and the stream record's size this code was
// compiled with. A zlib that disagrees refuses with Z_VERSION_ERROR, which reaches `Error`.
void InitZip(HostObject o, std::int32_t level) noexcept {
  StreamData& data = Data(o);
  stream::Restart(data, &deflateEnd);
  data.lastResult =
      deflateInit_(&data.stream, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

void ProcessZip(HostObject o) noexcept {
  StreamData& data = Data(o);
  data.lastResult = deflate(&data.stream, Z_NO_FLUSH);
}

// One finishing call with the room that is left. The stream is ended only once its trailer lies
// in the output buffer; until then `Error` is -5 (Z_BUF_ERROR) and the stream stays open, whether
// the buffer had no room at all (zlib's own answer, with its "buffer error") or filled before the
// end (zlib's Z_OK, reported as -5 and leaving ErrorMessage as it was). A caller finishes with
//   EndZip
//   while Error = -5: GetOutput, EndZip
//   GetOutput
// and joins every GetOutput result.
void EndZip(HostObject o) noexcept {
  StreamData& data = Data(o);
  int result = deflate(&data.stream, Z_FINISH);
  if (result == Z_STREAM_END) {
    result = deflateEnd(&data.stream);
  } else if (result == Z_OK) {
    result = Z_BUF_ERROR;
  }
  data.lastResult = result;
}

// The Adler-32 of the input consumed so far, which zlib keeps for the stream's trailer.
std::int32_t CRC(HostObject o) noexcept {
  return AsHostInteger(static_cast<std::uint32_t>(Data(o).stream.adler));
}

// clang-format off
MethodDefinition gZLibCompressMethods[] = {
  // function             reserved  declaration                                            flags
  {HostFn(&Close),        0,        "Close",                                               kMethodFlags},
  {HostFn(&ProcessZip),   0,        "ProcessZip",                                          kMethodFlags},
  {HostFn(&EndZip),       0,        "EndZip",                                              kMethodFlags},
  {HostFn(&InitZip),      0,        "InitZip(level as integer)",                           kMethodFlags},
  {HostFn(&SetInput),     0,        "SetInput(data as string) as boolean",                 kMethodFlags},
  {HostFn(&GetOutput),    0,        "GetOutput as string",                                 kMethodFlags},
  {HostFn(&InputAvail),   0,        "InputAvail as integer",                               kMethodFlags},
  {HostFn(&OutputSize),   0,        "OutputSize as integer",                               kMethodFlags},
  {HostFn(&SharedAdler32),0,        "Adler32(start as integer, data as string) as integer", kMethodFlags},
  {HostFn(&SharedCRC32),  0,        "CRC32(start as integer, data as string) as integer",  kMethodFlags},
};
PropertyDefinition gZLibCompressProperties[] = {
  // rsv  name            type       flags           getter                  setter        parameter          reserved
  {0,     "TotalInput",   "Integer", kPropertyFlags, kDirectField,           kDirectField, kTotalInOffset,    {}},
  {0,     "TotalOutput",  "Integer", kPropertyFlags, kDirectField,           kDirectField, kTotalOutOffset,   {}},
  {0,     "Error",        "Integer", kPropertyFlags, kDirectField,           kDirectField, kLastResultOffset, {}},
  {0,     "Version",      "String",  kPropertyFlags, HostFn(&SharedVersion), kReadOnly,    0,                 {}},
  {0,     "ErrorMessage", "String",  kPropertyFlags, HostFn(&ErrorMessage),  kReadOnly,    0,                 {}},
  {0,     "CRC",          "Integer", kPropertyFlags, HostFn(&CRC),           kReadOnly,    0,                 {}},
};
// clang-format on
static_assert(std::size(gZLibCompressMethods) == 10);
static_assert(std::size(gZLibCompressProperties) == 6);

}  // namespace

// clang-format off
ClassDefinition gZLibCompressClass = {
  kPluginInterfaceVersion,        // version
  "ZLibCompressKWZ",              // name
  0,                              // reserved
  sizeof(StreamData),             // dataSize
  0,                              // dataOffset, written by the host
  HostFn(&Construct),             // constructor
  HostFn(&Close),                 // destructor: the very function of Close
  gZLibCompressProperties,        // properties
  std::size(gZLibCompressProperties),
  gZLibCompressMethods,           // methods
  std::size(gZLibCompressMethods),
  {},                             // reserved
  kClassFlags,                    // flags
  {},                             // reserved
};
// clang-format on

}  // namespace kwz
