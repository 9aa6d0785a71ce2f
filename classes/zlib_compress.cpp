// ZLibCompressKWZ: deflates any amount of data, piece by piece, into one zlib stream, gzip member
// or raw deflate stream.
#include <zlib.h>

#include <iterator>

#include "classes/class_records.h"
#include "classes/stream_data.h"
#include "classes/zlib_stream.h"
#include "codec/checksum.h"
#include "codec/deflate_stream.h"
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
// replaces has already been ended. A zlib of another version or stream record refuses with
// Z_VERSION_ERROR, which reaches `Error`.
void InitZip(HostObject o, std::int32_t level) noexcept {
  StreamData& data = Data(o);
  stream::Restart(data, &deflateEnd);
  data.lastResult = OpenDeflate(data.stream, level, DeflateFormat::kZlib);
}

// As InitZip for format 0; a format outside the three is refused like a level zlib refuses, after
// the stream it replaces has been ended.
void InitZipFormat(HostObject o, std::int32_t level, std::int32_t format) noexcept {
  StreamData& data = Data(o);
  stream::Restart(data, &deflateEnd);
  DeflateFormat deflateFormat = DeflateFormat::kZlib;
  if (!stream::StreamFormat(format, false, &deflateFormat)) {
    data.lastResult = Z_STREAM_ERROR;
    return;
  }
  data.lastResult = OpenDeflate(data.stream, level, deflateFormat);
}

// deflate with `flush`, counting the input it consumes. zlib writes a gzip member's length field
// from total_in, which is `TotalInput`, a field a program may write: a finishing call sees the
// true count there, and the program's shift of it is put back afterwards, so that the member is
// sound whatever was written and `TotalInput` moves as zlib would move it.
int Deflate(StreamData& data, int flush) noexcept {
  const uInt before = data.stream.avail_in;
  const uLong shown = data.stream.total_in;
  const bool finishing = flush == Z_FINISH;
  if (finishing) data.stream.total_in = static_cast<uLong>(stream::ConsumedInput(data));
  const int result = deflate(&data.stream, flush);
  const uInt consumed = before - data.stream.avail_in;
  if (finishing) data.stream.total_in = shown + consumed;
  stream::CountConsumedInput(data, consumed);
  return result;
}

void ProcessZip(HostObject o) noexcept {
  StreamData& data = Data(o);
  data.lastResult = Deflate(data, Z_NO_FLUSH);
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
  int result = Deflate(data, Z_FINISH);
  if (result == Z_STREAM_END) {
    result = deflateEnd(&data.stream);
  } else if (result == Z_OK) {
    result = Z_BUF_ERROR;
  }
  data.lastResult = result;
}

// One deflate call with the flush a program asks for. Z_FINISH is EndZip's, which also ends the
// stream; Z_NO_FLUSH is ProcessZip; Z_TREES is zlib's own tool for inspecting blocks.
//
// zlib's answers are turned into the three a program's loop needs:
//   Z_OK with room left: the flush is complete, all input given so far is in the output;
//   -5 when the buffer filled first (zlib's Z_OK with no room left, or no room at the call):
//       GetOutput, then FlushZip again with the same mode until the answer is 0;
//   0 for a flush with nothing new since the last one (zlib's Z_BUF_ERROR with room left and no
//       input waiting): everything is already out, and a loop on -5 would never end. zlib's
//       "buffer error" is not left behind then, as it would contradict `Error`.
// Any other failure reaches `Error` as zlib gives it.
void FlushZip(HostObject o, std::int32_t mode) noexcept {
  StreamData& data = Data(o);
  if (mode != Z_PARTIAL_FLUSH && mode != Z_SYNC_FLUSH && mode != Z_FULL_FLUSH && mode != Z_BLOCK) {
    data.lastResult = Z_STREAM_ERROR;
    return;
  }
  char* const message = data.stream.msg;
  int result = Deflate(data, mode);
  if (result == Z_OK && data.stream.avail_out == 0) {
    result = Z_BUF_ERROR;
  } else if (result == Z_BUF_ERROR && data.stream.avail_out > 0 && data.stream.avail_in == 0) {
    result = Z_OK;
    data.stream.msg = message;
  }
  data.lastResult = result;
}

// The check value zlib keeps for the trailer, over the input consumed so far: the Adler-32 of a
// zlib stream, the CRC-32 of a gzip member, and 1 throughout a raw deflate stream, which has none.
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
  {HostFn(&InitZipFormat),0,        "InitZipFormat(level as integer, format as integer)",  kMethodFlags},
  {HostFn(&FlushZip),     0,        "FlushZip(mode as integer)",                           kMethodFlags},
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
static_assert(std::size(gZLibCompressMethods) == 12);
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
