// What the parts of the reference host share and nothing outside it sees.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "refhost/reference_host.h"

namespace refhost {

// The host whose plug-in is running; null between hosts.
extern Host* gActive;

inline Host& Active() {
  if (gActive == nullptr) std::abort();  // a plug-in calling a host entry after its host is gone
  return *gActive;
}

// The resolver handed to the plug-in's entry point; it answers for the active host.
kwz::EntryPointResolver EntryResolver();

struct Host::StringBlock {
  kwz::HostStringRecord record{};
  std::unique_ptr<char[]> storage;        // a length byte, the text, a zero byte
  std::unique_ptr<GuardedPages> guarded;  // the same, against a no-access page, in its place
  std::optional<kwz::HostEncoding> encoding;
  bool pluginOwned = false;  // built for the plug-in and not yet returned to the host
};

struct MemoryBlockRef::Block {
  std::unique_ptr<std::uint8_t[]> heap;   // exactly `size` bytes, so a sanitizer sees over-reads
  std::unique_ptr<GuardedPages> guarded;  // or against a no-access page, which any build sees
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  bool withoutPointer = false;
};

struct FolderItemRef::Item {
  std::string path;
};

}  // namespace refhost
