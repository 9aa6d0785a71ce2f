// The bodies that the compressor and the decompressor share. Each class registers its own entry
// points over them, because only the entry point knows which class record's offset to add.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "classes/stream_data.h"
#include "codec/deflate_format.h"
#include "host_api/host_abi.h"

namespace kwz::stream {

// deflateEnd or inflateEnd: ends the open stream, and does nothing to a record without one.
using EndStreamFn = int (*)(z_streamp stream);

// The bytes of input zlib has consumed since the stream was opened, kept behind the input buffer's
// capacity where no program reaches: `TotalInput` is the program's to write, and zlib writes a
// gzip member's length field from the counter behind it. 0 without an input buffer.
std::uint64_t ConsumedInput(const StreamData& data) noexcept;
void CountConsumedInput(StreamData& data, std::uint64_t bytes) noexcept;

// The constructor: obtains both buffers (a failed allocation leaves its field null, unreported)
// and marks the output buffer empty.
void SetUp(StreamData& data) noexcept;

// What every InitZip does before zlib opens the stream: ends the stream it replaces, so that its
// state is released, then drops the waiting input and output.
void Restart(StreamData& data, EndStreamFn end) noexcept;

// True when the piece (1 to kStreamInputCapacity bytes) now waits in the input buffer, replacing
// what waited there; false, changing nothing, for nil, empty or oversized pieces and without an
// input buffer.
HostBoolean SetInput(StreamData& data, HostString piece) noexcept;

// The waiting output as a new binary string, the buffer then empty; nil when nothing waits,
// without an output buffer, or when the host cannot build the string: the output then still waits
// for the next call, and `Error` is Z_MEM_ERROR.
HostString GetOutput(StreamData& data) noexcept;

// The format of InitZipFormat's number: 0 a zlib stream, 1 a gzip member, 2 raw deflate, and
// where `detect` allows (inflate) 3 either of the first two, told by the header; false for any
// other number.
bool StreamFormat(std::int32_t format, bool detect, DeflateFormat* deflateFormat) noexcept;

std::int32_t InputAvail(const StreamData& data) noexcept;
std::int32_t OutputSize(const StreamData& data) noexcept;

// zlib's text for its last failure, or nil when it left none; nil and `Error` Z_MEM_ERROR when
// the host cannot build the string.
HostString ErrorMessage(StreamData& data) noexcept;

// Close and destructor: ends the open stream first, so that no zlib state leaks and no stream
// record points into a released buffer, then releases each buffer once. Safe to run any number of
// times.
void Close(StreamData& data, EndStreamFn end) noexcept;

}  // namespace kwz::stream
