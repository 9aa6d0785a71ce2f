// The values a program hands to the plug-in and the strings the plug-in builds: host strings with
// their owner and encoding, memory blocks and folder items, each known to the host while alive.
#include <algorithm>
#include <new>

#include "refhost/host_internal.h"

namespace refhost {

// Tracks what crosses between host and plug-in, and records misuse as errors. BuildString files
// each string in strings_ under the address of its record, with pluginOwned telling which side
// must let it go. The plug-in ends its own strings through UnlockString or returns them, and Adopt
// then turns them into a StringRef whose destructor calls Release. Blocks and folder items are
// owned by their refs through shared_ptr, while blocks_ and items_ hold bare addresses to check
// arguments against. valuesMutex_ guards all three containers.
std::uint8_t* MemoryBlockRef::data() const { return block_ ? block_->bytes : nullptr; }
std::size_t MemoryBlockRef::size() const { return block_ ? block_->size : 0; }
const std::string& FolderItemRef::path() const {
  // A reference is returned, so the empty answer needs a string that outlives the call.
  static const std::string kNone;
  return item_ ? item_->path : kNone;
}

StringRef::StringRef(StringRef&& other) noexcept : host_(other.host_), record_(other.record_) {
  // Only one StringRef may hold a record, or the second destructor would release it again.
  other.record_ = nullptr;
}

StringRef& StringRef::operator=(StringRef&& other) noexcept {
  // Without this test a self-move would release the record and then leave the reference nil.
  if (this != &other) {
    // The old record goes back to the host it came from, so this must precede the change of host_.
    if (record_ != nullptr) host_->Release(record_);
    host_ = other.host_;
    record_ = other.record_;
    other.record_ = nullptr;
  }
  return *this;
}

StringRef::~StringRef() {
  if (record_ != nullptr) host_->Release(record_);
}

std::string StringRef::Bytes() const {
  if (record_ == nullptr) return {};
  // Skips the length byte in front. The size comes from the record, so content past 255 bytes and
  // embedded zero bytes come through whole.
  return std::string(record_->buffer + 1, static_cast<std::size_t>(record_->length));
}

std::optional<kwz::HostEncoding> StringRef::Encoding() const {
  if (record_ == nullptr) return std::nullopt;
  return host_->EncodingOf(record_);
}

kwz::HostString Host::BuildString(const void* bytes, std::int32_t length, bool pluginOwned,
                                  std::optional<Guard> guard) {
  // Null with a length of 0 is allowed and gives an empty string, not nil.
  if (length < 0 || (bytes == nullptr && length > 0)) {
    ReportError("REALBuildString with a length of " + std::to_string(length));
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(length);
  // A host answers nil for a string it finds no memory for. An exception would cross the
  // plug-in's noexcept frames and end the process, though the plug-in had done its part.
  try {
    // A string over the configured room takes the same path as a real allocation failure: nil, and
    // one more in refusedStrings_. A size equal to the room still passes.
    if (size > options_.stringRoom) throw std::bad_alloc();
    auto block = std::make_unique<StringBlock>();
    // Not zero-filled: every byte is written below, and clearing a long result first would be the
    // host's cost counted against the plug-in.
    char* storage = nullptr;
    if (guard) {
      block->guarded = std::make_unique<GuardedPages>(size + 2, *guard);
      storage = reinterpret_cast<char*>(block->guarded->data());
    } else {
      block->storage.reset(new char[size + 2]);
      storage = block->storage.get();
    }
    // The buffer is a length byte, the content and a terminating zero, hence size + 2. "abc" takes
    // 5 bytes: 3, a, b, c, 0. The length byte stops at 255, so for 300 bytes it reads 255 and only
    // record.length tells the true size.
    storage[0] = static_cast<char>(size < 255 ? size : 255);
    if (size > 0) std::memcpy(storage + 1, bytes, size);
    storage[size + 1] = '\0';
    block->record.reserved0 = 1;
    block->record.buffer = storage;
    block->record.length = length;
    block->pluginOwned = pluginOwned;
    kwz::HostString record = &block->record;
    const std::lock_guard<std::mutex> hold(valuesMutex_);
    // Moving the unique_ptr leaves the block where it is, so the record's address stays valid as
    // both key and handle.
    strings_.emplace(record, std::move(block));
    return record;
  } catch (const std::bad_alloc&) {
    ++refusedStrings_;
    return nullptr;
  }
}

std::optional<kwz::HostEncoding> Host::EncodingOf(kwz::HostString string) const {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  const auto it = strings_.find(string);
  // No value can mean an unknown string or one whose encoding was never set; neither is reported
  // as an error here.
  return it == strings_.end() ? std::nullopt : it->second->encoding;
}

std::size_t Host::LiveStrings() const {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  return strings_.size();
}

// Has a mutex of its own because callers report while holding valuesMutex_. Taking valuesMutex_
// under errorsMutex_ would reverse that order and could deadlock.
void Host::ReportError(std::string message) {
  const std::lock_guard<std::mutex> hold(errorsMutex_);
  errors_.push_back(std::move(message));
}

void Host::SetStringEncoding(kwz::HostString string, kwz::HostEncoding encoding) {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  const auto it = strings_.find(string);
  if (it == strings_.end()) {
    ReportError("REALSetStringEncoding on a string the host does not know");
    return;
  }
  // Reported, but the encoding is still set; only an unknown string ends the call early.
  if (!it->second->pluginOwned)
    ReportError("REALSetStringEncoding on a string the plug-in was lent");
  it->second->encoding = encoding;
}

void Host::UnlockString(kwz::HostString string) {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  const auto it = strings_.find(string);
  if (it == strings_.end()) {
    ReportError("REALUnlockString on a string the host does not know");
    return;
  }
  // A lent string stays in the map, since the StringRef that holds it will release it later.
  if (!it->second->pluginOwned) {
    ReportError("REALUnlockString on a string the plug-in does not own");
    return;
  }
  strings_.erase(it);
}

StringRef Host::Adopt(kwz::HostString string) {
  if (string == nullptr) return StringRef();
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  const auto it = strings_.find(string);
  if (it == strings_.end()) {
    ReportError("a member returned a string the host does not know");
    return StringRef();
  }
  if (!it->second->pluginOwned) ReportError("a member returned a string it does not own");
  // From here the StringRef is the owner: UnreleasedPluginStrings no longer counts the string, and
  // a later UnlockString by the plug-in is reported.
  it->second->pluginOwned = false;
  return StringRef(this, string);
}

// Ends a string on behalf of a StringRef. Unlike UnlockString it doesn't look at pluginOwned.
void Host::Release(kwz::HostString string) {
  // The block is freed after the lock is let go: only the map's work is done under it.
  std::unique_ptr<StringBlock> released;
  {
    const std::lock_guard<std::mutex> hold(valuesMutex_);
    const auto it = strings_.find(string);
    if (it != strings_.end()) {
      released = std::move(it->second);
      strings_.erase(it);
    }
  }
  if (released == nullptr) ReportError("release of a string the host does not know");
}

std::size_t Host::UnreleasedPluginStrings() const {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  // Counts only strings the plug-in still has to unlock or return, whereas LiveStrings also
  // includes those held by the host's program.
  return static_cast<std::size_t>(std::count_if(
      strings_.begin(), strings_.end(), [](const auto& s) { return s.second->pluginOwned; }));
}

StringRef Host::String(std::string_view bytes) {
  // Built as not pluginOwned, so the plug-in is only lent it. If BuildString refuses, the
  // StringRef is nil.
  return StringRef(this, BuildString(bytes.data(), static_cast<std::int32_t>(bytes.size()), false));
}

StringRef Host::GuardedString(std::string_view bytes, Guard guard) {
  return StringRef(
      this, BuildString(bytes.data(), static_cast<std::int32_t>(bytes.size()), false, guard));
}

MemoryBlockRef Host::MemoryBlock(std::string_view bytes) { return MemoryBlockIn(bytes, {}); }

MemoryBlockRef Host::GuardedMemoryBlock(std::string_view bytes, Guard guard) {
  return MemoryBlockIn(bytes, guard);
}

MemoryBlockRef Host::MemoryBlockIn(std::string_view bytes, std::optional<Guard> guard) {
  MemoryBlockRef ref;
  // A block that its program let go is forgotten, so that a pointer the plug-in kept to it is
  // reported as unknown, never read.
  ref.block_ = std::shared_ptr<MemoryBlockRef::Block>(new MemoryBlockRef::Block, [this](auto* b) {
    // Runs when the last copy of the reference goes. The set is touched only while this host is
    // the active one; otherwise the block is just deleted.
    if (gActive == this) {
      const std::lock_guard<std::mutex> hold(valuesMutex_);
      blocks_.erase(b);
    }
    delete b;
  });
  ref.block_->size = bytes.size();
  if (guard) {
    ref.block_->guarded = std::make_unique<GuardedPages>(bytes.size(), *guard);
    ref.block_->bytes = ref.block_->guarded->data();
  } else {
    ref.block_->heap.reset(new std::uint8_t[bytes.size()]);
    ref.block_->bytes = ref.block_->heap.get();
  }
  if (!bytes.empty()) std::memcpy(ref.block_->bytes, bytes.data(), bytes.size());
  // Declared after ref, so it is destroyed first: should the insert throw, the mutex is free again
  // before the deleter above locks it.
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  blocks_.insert(ref.block_.get());
  return ref;
}

MemoryBlockRef Host::MemoryBlockWithoutPointer() {
  MemoryBlockRef ref = MemoryBlock("");
  // The block stays registered, so MemoryBlockGetPtr answers null for it without reporting an
  // error, unlike for an unknown block.
  ref.block_->withoutPointer = true;
  return ref;
}

void* Host::MemoryBlockGetPtr(kwz::HostMemoryBlock block) {
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  if (blocks_.find(block) == blocks_.end()) {
    ReportError("memoryBlockGetPtr on an unknown block");
    return nullptr;
  }
  // The cast waits until the address is found in blocks_, so an unknown pointer is compared but
  // not followed.
  auto* b = static_cast<MemoryBlockRef::Block*>(block);
  return b->withoutPointer ? nullptr : b->bytes;
}

FolderItemRef Host::FolderItem(const std::string& path) {
  FolderItemRef ref;
  ref.item_ = std::shared_ptr<FolderItemRef::Item>(new FolderItemRef::Item, [this](auto* i) {
    if (gActive == this) {
      const std::lock_guard<std::mutex> hold(valuesMutex_);
      items_.erase(i);
    }
    delete i;
  });
  // The path is set before the item is registered, so a lookup can't meet an item without it.
  ref.item_->path = path;
  const std::lock_guard<std::mutex> hold(valuesMutex_);
  items_.insert(ref.item_.get());
  return ref;
}

kwz::HostString Host::PathFromFolderItem(kwz::HostFolderItem item) {
  {
    // The lock ends with this scope because BuildString takes the same mutex, which is not
    // recursive.
    const std::lock_guard<std::mutex> hold(valuesMutex_);
    if (items_.count(item) == 0) {
      ReportError("REALpathFromFolderItem on an unknown folder item");
      return nullptr;
    }
  }
  // The item's program holds it for the length of the call, and its path never changes.
  const std::string& path = static_cast<FolderItemRef::Item*>(item)->path;
  // Built as pluginOwned: the plug-in must unlock the path, and until then it counts as
  // unreleased.
  return BuildString(path.data(), static_cast<std::int32_t>(path.size()), true);
}

}  // namespace refhost
