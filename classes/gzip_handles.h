// The process-wide table of open gzip files. BASIC sees an open file only as the 32-bit id of its
// entry: the gzip layer's handle is a pointer, which fits no 32-bit field on 64-bit targets and
// must never be taken from a field that a program can write.
//
// An id is the entry's slot and that slot's generation, which grows each time a file is opened in
// it. A stale id (kept or copied after its file was closed) therefore names nothing once its slot
// holds a later file, and ids never run out: a generation wraps around after 2^23 files in the
// same slot, and slots are taken in turn, so an id comes back only after about 2^31 opens. An id
// finds its slot in constant time.
//
// Limits: at most kGZipFileCapacity files are open at once; past that an open is refused before
// the gzip layer is asked.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace kwz {

constexpr std::size_t kGZipFileCapacity = 256;

// Claims a free slot for a file about to be opened. Returns its id, or 0 when the table is full.
// Until a file is bound to it the id names no open file.
std::int32_t ReserveGZipFile() noexcept;
// Binds the file that the reserved id stands for; `file` must not be null. `transparent` marks a
// file written as plain bytes, without compression (mode letter T).
void BindGZipFile(std::int32_t id, gzFile file, bool transparent) noexcept;
// Gives back a reservation whose open failed. Nothing is spent: the id was never shown to a
// program, and the slot's next open hands it out again.
void ReleaseGZipFile(std::int32_t id) noexcept;

// Returns the open file that `id` names, or null for 0, for an id that was never handed out, for
// one whose file is closed, and for one still only reserved.
gzFile FindGZipFile(std::int32_t id) noexcept;
// True when `id` names an open file that is written as plain bytes.
bool IsTransparentGZipFile(std::int32_t id) noexcept;

// Removes the entry of `id` and returns its file, for the caller to close; null as above.
gzFile TakeGZipFile(std::int32_t id) noexcept;

}  // namespace kwz
