// Objects of registered classes: instance data behind the class's offset with guard bytes around
// it, constructor and destructor, and calls and properties by name.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "refhost/host_internal.h"

namespace refhost {

ObjectRef::ObjectRef(ObjectRef&& other) noexcept
    : host_(other.host_), info_(other.info_), block_(std::move(other.block_)) {}

ObjectRef::~ObjectRef() { Destroy(); }

void ObjectRef::Destroy() {
  if (!block_) return;
  if (info_->destructor != 0) reinterpret_cast<void (*)(kwz::HostObject)>(info_->destructor)(get());
  host_->CheckGuards(*this);
  block_.reset();
}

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
  std::memset(block.get(), kGuardByte, total);
  std::memset(block.get() + info->dataOffset, 0, info->dataSize);
  ObjectRef object(this, info, std::move(block));
  if (info->constructor != 0) {
    reinterpret_cast<void (*)(kwz::HostObject)>(info->constructor)(object.get());
  }
  return object;
}

namespace {

template <std::size_t>
using Word = kwz::HostWord;

// Every argument and result of a member is at most one word, and each target's calling
// convention (stack slots on i386, registers on x86_64) passes a narrower one in the low bits of
// a word, so a call with that many words reaches any member whatever its declared types.
// (clang's check of a call's function type would take the cast for a mistake.)
#if defined(__clang__)
#define KWZ_CALL_BY_WORDS __attribute__((no_sanitize("function")))
#else
#define KWZ_CALL_BY_WORDS
#endif
template <std::size_t... I>
KWZ_CALL_BY_WORDS kwz::HostWord CallWithWords(kwz::HostWord function, const kwz::HostWord* words,
                                              std::index_sequence<I...> /*unused*/) {
  using Fn = kwz::HostWord (*)(Word<I>...);
  return reinterpret_cast<Fn>(function)(words[I]...);
}

// The object and five arguments: more than any member of the contract takes.
constexpr std::size_t kMostWords = 6;

template <std::size_t N = 0>
kwz::HostWord CallWithWords(kwz::HostWord function, const std::vector<kwz::HostWord>& words) {
  if constexpr (N > kMostWords) {
    throw HostError("a call of more words than this host passes");
  } else {
    if (words.size() == N) {
      return CallWithWords(function, words.data(), std::make_index_sequence<N>());
    }
    return CallWithWords<N + 1>(function, words);
  }
}

}  // namespace

StringRef Host::CallDeclared(const MethodInfo& method, kwz::HostObject object,
                             const std::vector<kwz::HostWord>& words) {
  if (words.size() != method.declaration.params.size()) {
    throw HostError(method.declarationText + " takes " +
                    std::to_string(method.declaration.params.size()) + " arguments");
  }
  std::vector<kwz::HostWord> all;
  if (object != nullptr) all.push_back(reinterpret_cast<kwz::HostWord>(object));
  all.insert(all.end(), words.begin(), words.end());
  const kwz::HostWord result = CallWithWords(method.function, all);
  if (method.declaration.result != ValueType::kString) return StringRef();
  return Adopt(reinterpret_cast<kwz::HostString>(result));
}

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
