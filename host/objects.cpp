// Objects of registered classes: instance data behind the class's offset with guard bytes around
// it, constructor and destructor, and calls and properties by name.
#include <algorithm>

#include "host/host_internal.h"

namespace refhost {

// Moving hands over the block and leaves the source's `block_` null, so the source's own
// destructor does nothing and the plug-in's destructor runs once per object.
ObjectRef::ObjectRef(ObjectRef&& other) noexcept
    : host_(other.host_), info_(other.info_), block_(std::move(other.block_)) {}

ObjectRef::~ObjectRef() { Destroy(); }

// A null `block_` marks an object already destroyed or moved from, so a repeated call is harmless.
void ObjectRef::Destroy() {
  if (!block_) return;
  if (info_->destructor != 0) reinterpret_cast<void (*)(kwz::HostObject)>(info_->destructor)(get());
  // Checked after the plug-in's destructor, so that its stray writes count too, and before the
  // reset, since the check reads the block.
  host_->CheckGuards(*this);
  block_.reset();
}

// `info_` outlives the block, so the liveness test must come first: the lookup alone would still
// succeed on a destroyed object.
const MethodInfo& ObjectRef::Resolve(std::string_view method,
                                     std::initializer_list<ValueType> params,
                                     ValueType result) const {
  if (!block_) throw HostError("call on a destroyed object");
  const MethodInfo* m = info_->FindMethod(method);
  if (m == nullptr) throw HostError(info_->name + " has no method " + std::string(method));
  Host::CheckArguments(*m, params, result, info_->name);
  return *m;
}

void ObjectRef::RefuseBoundCall(const ClassInfo& bound) const {
  if (!block_) throw HostError("call on a destroyed object");
  throw HostError("a member of " + bound.name + " called on a " + info_->name);
}

void ObjectRef::Set(std::string_view property, std::int32_t value) {
  if (!block_) throw HostError("property write on a destroyed object");
  const PropertyInfo* p = info_->FindProperty(property);
  if (p == nullptr) throw HostError(info_->name + " has no property " + std::string(property));
  if (p->type != ValueType::kInteger) throw HostError(p->name + " is not an integer");
  // The setter word is either a marker or a function address; both markers, all ones and zero,
  // must be ruled out before the cast below.
  if (p->setter == kwz::kDirectField) {
    std::memcpy(InstanceData() + p->parameter, &value, sizeof value);
  } else if (p->setter == kwz::kReadOnly) {
    throw HostError(info_->name + "." + p->name + " is read-only");
  } else {
    reinterpret_cast<kwz::IntegerSetterFn>(p->setter)(get(), p->parameter, value);
  }
}

ObjectRef Host::NewObject(std::string_view className) {
  const ClassInfo* info = FindClass(className);
  if (info == nullptr) throw HostError("no class " + std::string(className));
  const std::size_t total = info->dataOffset + info->dataSize + kTrailingGuardBytes;
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[total]);
  // Guard the whole block, then zero the middle: with offset 16 and size 8, bytes 0 to 15 and 24
  // onwards keep the guard value.
  std::memset(block.get(), kGuardByte, total);
  std::memset(block.get() + info->dataOffset, 0, info->dataSize);
  ObjectRef object(this, info, std::move(block));
  if (info->constructor != 0) {
    reinterpret_cast<void (*)(kwz::HostObject)>(info->constructor)(object.get());
  }
  // Returning the object leaves the heap block where it is, so an address the constructor kept
  // stays valid.
  return object;
}

// The front guard is `dataOffset` bytes long, so at offset 0 only the tail is tested. Damage on
// both sides gives one report.
void Host::CheckGuards(const ObjectRef& object) {
  const ClassInfo& info = *object.info_;
  const std::uint8_t* block = object.block_.get();
  const std::uint8_t* tail = block + info.dataOffset + info.dataSize;
  const auto intact = [](const std::uint8_t* from, std::size_t n) {
    return std::all_of(from, from + n, [](std::uint8_t b) { return b == kGuardByte; });
  };
  if (!intact(block, info.dataOffset) || !intact(tail, kTrailingGuardBytes)) {
    ReportError("bytes around the instance data of a " + info.name + " were overwritten");
  }
}

}  // namespace refhost
