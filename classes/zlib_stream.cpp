#include "classes/zlib_stream.h"

#include <cstring>

#include "codec/encoded_string.h"
#include "host_api/host_string.h"
#include "host_api/work_buffer.h"

namespace kwz::stream {
namespace {

constexpr auto kOutputRoom = static_cast<uInt>(kStreamOutputCapacity);

// Only zlib and these bodies move next_out and avail_out; the host cannot reach them, so the
// waiting output is always this many bytes from the start of the buffer.
std::int64_t WaitingOutput(const StreamData& data) noexcept {
  return std::int64_t{kOutputRoom} - std::int64_t{data.stream.avail_out};
}

void EmptyOutput(StreamData& data) noexcept {
  data.stream.next_out = data.outputBuffer;
  data.stream.avail_out = kOutputRoom;
}

// The count of ConsumedInput lies right behind the input buffer's capacity.
void StoreConsumedInput(StreamData& data, std::uint64_t bytes) noexcept {
  if (data.inputBuffer == nullptr) return;
  std::memcpy(data.inputBuffer + kStreamInputCapacity, &bytes, sizeof bytes);
}

}  // namespace

std::uint64_t ConsumedInput(const StreamData& data) noexcept {
  std::uint64_t bytes = 0;
  if (data.inputBuffer != nullptr) {
    std::memcpy(&bytes, data.inputBuffer + kStreamInputCapacity, sizeof bytes);
  }
  return bytes;
}

void CountConsumedInput(StreamData& data, std::uint64_t bytes) noexcept {
  StoreConsumedInput(data, ConsumedInput(data) + bytes);
}

void SetUp(StreamData& data) noexcept {
  data.inputBuffer = AllocateZeroed(kStreamInputCapacity + sizeof(std::uint64_t));
  data.outputBuffer = AllocateZeroed(kStreamOutputCapacity);
  EmptyOutput(data);
}

void Restart(StreamData& data, EndStreamFn end) noexcept {
  // The result is dropped: `Error` reports the new stream's opening, and ending a record without a
  // stream answers Z_STREAM_ERROR by design. zlib releases an open stream's state whatever it
  // answers.
  end(&data.stream);
  data.stream.next_in = data.inputBuffer;
  data.stream.avail_in = 0;
  StoreConsumedInput(data, 0);
  EmptyOutput(data);
}

HostBoolean SetInput(StreamData& data, HostString piece) noexcept {
  const std::uint8_t* bytes = StringBytes(piece);
  const std::intptr_t length = StringLength(piece);
  if (bytes == nullptr || length <= 0) return kHostFalse;
  if (static_cast<std::size_t>(length) > kStreamInputCapacity) return kHostFalse;
  if (data.inputBuffer == nullptr) return kHostFalse;
  std::memcpy(data.inputBuffer, bytes, static_cast<std::size_t>(length));
  data.stream.next_in = data.inputBuffer;
  data.stream.avail_in = static_cast<uInt>(length);
  return kHostTrue;
}

HostString GetOutput(StreamData& data) noexcept {
  if (data.outputBuffer == nullptr) return nullptr;
  const std::int64_t waiting = WaitingOutput(data);
  if (waiting <= 0 || waiting > std::int64_t{kOutputRoom}) return nullptr;
  HostString result =
      BuildEncodedString(data.outputBuffer, static_cast<std::size_t>(waiting), kEncodingBinary);
  // Without a string the output stays waiting, for the next GetOutput: dropped, it would leave
  // a hole in the stream that nothing reports. Nil alone would read as "nothing waits", which
  // ends a program's loops as a success, so `Error` says that the host had no memory for it.
  if (result != nullptr) {
    EmptyOutput(data);
  } else {
    data.lastResult = Z_MEM_ERROR;
  }
  return result;
}

bool StreamFormat(std::int32_t format, bool detect, DeflateFormat* deflateFormat) noexcept {
  switch (format) {
    case 0:
      *deflateFormat = DeflateFormat::kZlib;
      return true;
    case 1:
      *deflateFormat = DeflateFormat::kGzip;
      return true;
    case 2:
      *deflateFormat = DeflateFormat::kRaw;
      return true;
    case 3:
      *deflateFormat = DeflateFormat::kZlibOrGzip;
      return detect;
    default:
      return false;
  }
}

std::int32_t InputAvail(const StreamData& data) noexcept {
  return static_cast<std::int32_t>(data.stream.avail_in);
}

std::int32_t OutputSize(const StreamData& data) noexcept {
  return static_cast<std::int32_t>(WaitingOutput(data));
}

// Tagged MacRoman, where GZipFileKWZ tags its ASCII: zlib's texts are plain ASCII, which reads the
// same in both, so the tag changes no text.
//
// Nil would read as "no failure text" when the host cannot make a string of the text, so `Error`
// is Z_MEM_ERROR then, as after a GetOutput the host could not take.
HostString ErrorMessage(StreamData& data) noexcept {
  const char* text = data.stream.msg;
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  HostString result = BuildEncodedString(text, length, kEncodingMacRoman);
  if (result == nullptr && length > 0) data.lastResult = Z_MEM_ERROR;
  return result;
}

void Close(StreamData& data, EndStreamFn end) noexcept {
  // Close and the destructor report nothing: `Error` keeps the last InitZip, ProcessZip or EndZip,
  // and zlib releases an open stream's state whatever it answers.
  end(&data.stream);
  FreeZeroed(data.inputBuffer);
  data.inputBuffer = nullptr;
  FreeZeroed(data.outputBuffer);
  data.outputBuffer = nullptr;
  // Nothing waits in buffers that are gone, and zlib refuses a stream whose output pointer is
  // null, so a later InitZip opens a stream that cannot touch them.
  data.stream.next_in = nullptr;
  data.stream.avail_in = 0;
  EmptyOutput(data);
}

}  // namespace kwz::stream
