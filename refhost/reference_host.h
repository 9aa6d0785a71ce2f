// The reference host: loads a plug-in through the dynamic loader as the real host does, answers
// its lookups by name, keeps what it registers, lays out host strings, memory blocks, folder items
// and objects as the real host does, and calls members with the calling shape their declaration
// gives. It reaches the plug-in only through the records it was handed.
//
// Every Host is a fresh load with its own statics (the first in a process loads the file itself,
// later ones a private copy of it), and the entry point runs once per load as it does under the
// real host. One Host is active in a process at a time: the host entries are plain C functions
// without a context.
//
// As a host that runs BASIC threads preemptively, it takes calls from several threads at once:
// values are made and released, members called and objects made and destroyed on any thread,
// each object used by one thread at a time. What it records (strings, blocks, folder items,
// lookups, calls, errors) is kept under its locks. Loading, registration and the options are set
// up before other threads call; the records read back (Errors, LookupOrder, Events) are read
// when no other thread calls.
//
// The parts: declaration.cpp reads declarations, loader.cpp loads the plug-in, entries.cpp holds
// the host entries the plug-in resolves, values.cpp the strings, memory blocks and folder items,
// records.cpp reads and checks what the plug-in registers, objects.cpp makes and calls objects.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host_api/host_abi.h"
#include "refhost/declaration.h"
#include "refhost/guarded_pages.h"

namespace refhost {

// The full path of `fileName` in the folder of the running program, where every preset puts the
// plug-in beside its tests and tools.
std::string BesideExecutable(const std::string& fileName);
// Where a program of this project finds the plug-in it loads when it is not told: the path in
// $KWZ_PLUGIN when that is set and not empty, else `fileName` beside the running program.
std::string DefaultPluginPath(const std::string& fileName);

// A call the host cannot make: no such member, or arguments that do not fit its declaration.
class HostError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct Options {
  std::optional<double> version = 6.0;  // what REALGetRBVersion answers; none withholds it
  std::set<std::string> withheld;       // entries the resolver answers with null
  // The longest string the host finds memory for: a longer one fails as an allocation past the
  // free memory does, and REALBuildString answers nil.
  std::size_t stringRoom = SIZE_MAX;
};

struct MethodInfo {
  std::string declarationText;
  Declaration declaration;
  kwz::HostWord function = 0;
};

struct PropertyInfo {
  std::string name;
  ValueType type = ValueType::kNone;
  kwz::HostWord getter = 0;
  kwz::HostWord setter = 0;
  kwz::HostWord parameter = 0;
  bool direct() const { return getter == kwz::kDirectField; }
};

struct ClassInfo {
  std::string name;
  kwz::ClassDefinition* record = nullptr;
  kwz::HostWord dataSize = 0;
  kwz::HostWord dataOffset = 0;
  kwz::HostWord constructor = 0;
  kwz::HostWord destructor = 0;
  std::vector<MethodInfo> methods;
  std::vector<PropertyInfo> properties;
  const MethodInfo* FindMethod(std::string_view name) const;
  const PropertyInfo* FindProperty(std::string_view name) const;
};

struct RegistrationEvent {
  enum class Kind : std::uint8_t { kPluginVersion, kClass, kMethod };
  Kind kind = Kind::kPluginVersion;
  std::int32_t pluginVersion = 0;
  const void* address = nullptr;
  // kClass: the record as it stood when handed over, and the method and property records it
  // pointed to, read in the record size this host expects (3 or 4 words per method).
  kwz::ClassDefinition classRecord{};
  std::size_t methodRecordWords = 0;
  std::vector<kwz::HostWord> methodWords;
  std::vector<kwz::PropertyDefinition> properties;
  // kMethod: the record as it stood.
  kwz::MethodDefinition method{};
};

class Host;

// A host string owned by the caller; nil when default-constructed. Released on destruction.
class StringRef {
 public:
  StringRef() = default;
  StringRef(StringRef&& other) noexcept;
  StringRef& operator=(StringRef&& other) noexcept;
  ~StringRef();

  kwz::HostString get() const { return record_; }
  bool IsNil() const { return record_ == nullptr; }
  std::string Bytes() const;
  std::optional<kwz::HostEncoding> Encoding() const;  // none while untagged

 private:
  friend class Host;
  StringRef(Host* host, kwz::HostString record) : host_(host), record_(record) {}
  Host* host_ = nullptr;
  kwz::HostString record_ = nullptr;
};

// A host memory block; nil when default-constructed.
class MemoryBlockRef {
 public:
  MemoryBlockRef() = default;
  kwz::HostMemoryBlock get() const { return block_.get(); }
  std::uint8_t* data() const;
  std::size_t size() const;

 private:
  friend class Host;
  struct Block;
  std::shared_ptr<Block> block_;
};

// A host folder item naming a path; nil when default-constructed.
class FolderItemRef {
 public:
  FolderItemRef() = default;
  kwz::HostFolderItem get() const { return item_.get(); }
  const std::string& path() const;

 private:
  friend class Host;
  struct Item;
  std::shared_ptr<Item> item_;
};

namespace detail {

template <typename T>
struct Arg;
template <>
struct Arg<std::int32_t> {
  static constexpr ValueType kType = ValueType::kInteger;
  using Abi = std::int32_t;
  static Abi Get(std::int32_t v) { return v; }
};
template <>
struct Arg<std::uint32_t> {
  static constexpr ValueType kType = ValueType::kInteger;
  using Abi = std::int32_t;
  static Abi Get(std::uint32_t v) { return static_cast<std::int32_t>(v); }
};
template <>
struct Arg<StringRef> {
  static constexpr ValueType kType = ValueType::kString;
  using Abi = kwz::HostString;
  static Abi Get(const StringRef& v) { return v.get(); }
};
template <>
struct Arg<MemoryBlockRef> {
  static constexpr ValueType kType = ValueType::kMemoryBlock;
  using Abi = kwz::HostMemoryBlock;
  static Abi Get(const MemoryBlockRef& v) { return v.get(); }
};
template <>
struct Arg<FolderItemRef> {
  static constexpr ValueType kType = ValueType::kFolderItem;
  using Abi = kwz::HostFolderItem;
  static Abi Get(const FolderItemRef& v) { return v.get(); }
};

template <typename R>
struct Result;
template <>
struct Result<void> {
  static constexpr ValueType kType = ValueType::kNone;
  using Abi = void;
};
template <>
struct Result<std::int32_t> {
  static constexpr ValueType kType = ValueType::kInteger;
  using Abi = std::int32_t;
};
template <>
struct Result<std::uint32_t> {
  static constexpr ValueType kType = ValueType::kInteger;
  using Abi = std::int32_t;
};
template <>
struct Result<bool> {
  static constexpr ValueType kType = ValueType::kBoolean;
  using Abi = kwz::HostBoolean;
};
template <>
struct Result<StringRef> {
  static constexpr ValueType kType = ValueType::kString;
  using Abi = kwz::HostString;
};

// The calling shapes a declaration gives: a global method, and a member, which takes the object
// first.
template <typename R, typename... A>
using GlobalFn = typename Result<R>::Abi (*)(typename Arg<A>::Abi...);
template <typename R, typename... A>
using MemberFn = typename Result<R>::Abi (*)(kwz::HostObject, typename Arg<A>::Abi...);

}  // namespace detail

// A global method resolved and checked against its declaration once, then called directly, as a
// host calls a method once it has compiled a call to it. A string result is adopted by the host
// as in a by-name call; a boolean result is read as one byte.
template <typename R, typename... A>
class BoundGlobal {
 public:
  R operator()(const A&... args) const;

 private:
  friend class Host;
  BoundGlobal(Host* host, const MethodInfo& method)
      : host_(host), fn_(reinterpret_cast<detail::GlobalFn<R, A...>>(method.function)) {}
  Host* host_;
  detail::GlobalFn<R, A...> fn_;
};

class ObjectRef;

// A member of one class resolved and checked once, then called with any live object of that
// class. Only the object is checked per call: that it is alive and of the class (in the host) the
// member was bound on.
template <typename R, typename... A>
class BoundMethod {
 public:
  R operator()(const ObjectRef& object, const A&... args) const;

 private:
  friend class ObjectRef;
  BoundMethod(Host* host, const ClassInfo* info, const MethodInfo& method)
      : host_(host),
        info_(info),
        fn_(reinterpret_cast<detail::MemberFn<R, A...>>(method.function)) {}
  Host* host_;
  const ClassInfo* info_;
  detail::MemberFn<R, A...> fn_;
};

// An object of a registered class. Destroying the reference destroys the object through its
// class's destructor, as the host does when a program lets an object go.
class ObjectRef {
 public:
  ObjectRef(ObjectRef&& other) noexcept;
  ObjectRef& operator=(ObjectRef&&) = delete;
  ~ObjectRef();

  template <typename R = void, typename... A>
  R Call(std::string_view method, const A&... args);
  // Resolves `method` of this object's class and checks its declaration against R(A...) now;
  // throws HostError where a by-name call would.
  template <typename R = void, typename... A>
  BoundMethod<R, A...> Bind(std::string_view method) const;

  template <typename T>
  T Get(std::string_view property);
  void Set(std::string_view property, std::int32_t value);

  kwz::HostObject get() const { return block_.get(); }
  Host& host() const { return *host_; }
  std::uint8_t* InstanceData() const { return block_.get() + info_->dataOffset; }
  const ClassInfo& info() const { return *info_; }
  void Destroy();  // runs the destructor now; a second call does nothing

 private:
  friend class Host;
  template <typename R, typename... A>
  friend class BoundMethod;
  const MethodInfo& Resolve(std::string_view method, std::initializer_list<ValueType> params,
                            ValueType result) const;
  // Throws the HostError for a bound member of `bound` called on this object.
  [[noreturn]] void RefuseBoundCall(const ClassInfo& bound) const;
  ObjectRef(Host* host, const ClassInfo* info, std::unique_ptr<std::uint8_t[]> block)
      : host_(host), info_(info), block_(std::move(block)) {}
  Host* host_;
  const ClassInfo* info_;
  std::unique_ptr<std::uint8_t[]> block_;
};

class Host {
 public:
  explicit Host(const std::string& pluginPath, Options options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // What the plug-in did at load and since.
  const std::vector<RegistrationEvent>& Events() const { return events_; }
  const std::vector<ClassInfo>& Classes() const { return classes_; }
  const std::vector<MethodInfo>& GlobalMethods() const { return globals_; }
  const ClassInfo* FindClass(std::string_view name) const;
  const MethodInfo* FindGlobal(std::string_view name) const;
  // Contract violations the host saw: records it cannot read, strings it did not hand out,
  // guard bytes around instance data overwritten. Empty for a well-behaved plug-in.
  const std::vector<std::string>& Errors() const { return errors_; }
  void ClearErrors() { errors_.clear(); }     // for tests that provoke one on purpose
  int Lookups(std::string_view entry) const;  // how often the resolver was asked for it
  // Every entry the resolver was asked for, in the order asked.
  const std::vector<std::string>& LookupOrder() const { return lookupOrder_; }
  int Calls(std::string_view entry) const;  // how often the plug-in called it
  void Supply(const std::string& entry);
  void Withhold(const std::string& entry);
  void LimitStringRoom(std::size_t bytes) { options_.stringRoom = bytes; }
  // Strings the host could not find memory for and answered with nil.
  int RefusedStrings() const { return refusedStrings_; }
  double VersionAnswered() const { return options_.version.value_or(0.0); }
  // Calls the entry point once more within this load, as a misbehaving host might.
  void CallEntryPointAgain();
  // What REALGetRBVersion answers from now on, as a host that changed between two entry calls.
  void AnswerVersion(std::optional<double> version) { options_.version = version; }

  // Values a program hands to the plug-in.
  StringRef String(std::string_view bytes);
  MemoryBlockRef MemoryBlock(std::string_view bytes);
  MemoryBlockRef MemoryBlockWithoutPointer();  // memoryBlockGetPtr answers null for it
  // The same values with their bytes against a no-access page (a string's length byte before its
  // text, its zero byte after): a member that reads past its input faults in every build.
  StringRef GuardedString(std::string_view bytes, Guard guard);
  MemoryBlockRef GuardedMemoryBlock(std::string_view bytes, Guard guard);
  FolderItemRef FolderItem(const std::string& path);
  ObjectRef NewObject(std::string_view className);

  template <typename R = void, typename... A>
  R CallGlobal(std::string_view method, const A&... args);
  // Resolves the global `method` and checks its declaration against R(A...) now; throws
  // HostError where CallGlobal would.
  template <typename R = void, typename... A>
  BoundGlobal<R, A...> BindGlobal(std::string_view method);

  // Calls `method`, a member of `object`'s class or a global method where `object` is null, from
  // its declaration alone, as a host compiles a call it knows nothing else about: one word per
  // declared argument, an integer's bits or the address of a string, memory block or folder item
  // (0 for nil). A string result is adopted; any other result is dropped.
  StringRef CallDeclared(const MethodInfo& method, kwz::HostObject object,
                         const std::vector<kwz::HostWord>& words);

  // Host strings alive now, of every kind; a plug-in that loses a string leaves one behind.
  std::size_t LiveStrings() const;
  // Strings the plug-in obtained from the host (paths) and has not released.
  std::size_t UnreleasedPluginStrings() const;

 private:
  friend class StringRef;
  friend class ObjectRef;
  friend struct HostEntries;  // the C functions the plug-in calls, in entries.cpp
  template <typename R, typename... A>
  friend class BoundGlobal;
  template <typename R, typename... A>
  friend class BoundMethod;
  struct StringBlock;

  // What the host entries do; each is reached only through the entry the resolver hands out.
  void* Resolve(const char* name);
  void AcceptPluginVersion(std::int32_t version);
  void AcceptClass(kwz::ClassDefinition* record);
  void AcceptMethod(kwz::MethodDefinition* record);
  // The event of a registration through `entry` of the record at `address`; none for a null
  // record, which is reported and logged as an event of its own.
  std::optional<RegistrationEvent> BeginRegistration(RegistrationEvent::Kind kind,
                                                     const void* address, const char* entry);
  kwz::HostString BuildString(const void* bytes, std::int32_t length, bool pluginOwned,
                              std::optional<Guard> guard = std::nullopt);
  MemoryBlockRef MemoryBlockIn(std::string_view bytes, std::optional<Guard> guard);
  void SetStringEncoding(kwz::HostString string, kwz::HostEncoding encoding);
  void UnlockString(kwz::HostString string);
  kwz::HostString PathFromFolderItem(kwz::HostFolderItem item);
  void* MemoryBlockGetPtr(kwz::HostMemoryBlock block);
  // The host entries, in the order of the resolver's table; a position is a call counter's.
  static constexpr std::size_t kEntryCount = 9;
  void ReportError(std::string message);
  // A method row as the host registers it, or none with the reason reported, where `owner`
  // names the row in the report. `flags` is none in a compact row, which has no flags word.
  std::optional<MethodInfo> ReadMethodRow(kwz::HostWord function, kwz::HostWord reserved,
                                          const char* declaration,
                                          std::optional<kwz::HostWord> flags,
                                          const std::string& owner);
  // A property row of a class whose instance data is `dataSize` bytes, as the host registers it,
  // or none with the reason reported, where `owner` names the class in the report.
  std::optional<PropertyInfo> ReadPropertyRow(const kwz::PropertyDefinition& row,
                                              kwz::HostWord dataSize, const std::string& owner);
  // The method rows of `record`, in the record size this host reads: each one kept in `event` as
  // the plug-in wrote it, and each the host takes in `info`.
  void ReadMethodRows(const kwz::ClassDefinition& record, const std::string& owner,
                      RegistrationEvent& event, ClassInfo& info);

  StringRef Adopt(kwz::HostString string);  // a string a member returned
  void Release(kwz::HostString string);
  std::optional<kwz::HostEncoding> EncodingOf(kwz::HostString string) const;
  bool ReadsCompactRecords() const { return VersionAnswered() < kwz::kCompactMethodVersion; }
  void CheckGuards(const ObjectRef& object);
  const MethodInfo& ResolveGlobal(std::string_view method, std::initializer_list<ValueType> params,
                                  ValueType result) const;
  static void CheckArguments(const MethodInfo& method, std::initializer_list<ValueType> params,
                             ValueType result, std::string_view owner);
  // Calls `fn` and turns its result into R: a string is adopted, a boolean read as one byte.
  template <typename R, typename Fn, typename... P>
  R Invoke(Fn fn, P... params);

  Options options_;
  void* library_ = nullptr;
  void (*main_)(kwz::EntryPointResolver) = nullptr;
  std::vector<RegistrationEvent> events_;
  std::vector<ClassInfo> classes_;
  std::vector<MethodInfo> globals_;
  std::vector<std::string> errors_;
  std::map<std::string, int, std::less<>> lookups_;
  std::vector<std::string> lookupOrder_;
  std::array<std::atomic<int>, kEntryCount> calls_{};
  std::atomic<int> refusedStrings_{0};
  std::unordered_map<kwz::HostString, std::unique_ptr<StringBlock>> strings_;
  std::unordered_set<const void*> blocks_;
  std::unordered_set<const void*> items_;
  // valuesMutex_ guards the withheld entries, the lookups, the strings, blocks and items;
  // errors_ has a lock of its own, since a report may be made while valuesMutex_ is held.
  mutable std::mutex valuesMutex_;
  mutable std::mutex errorsMutex_;
};

constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::size_t kTrailingGuardBytes = 32;

// ---- call templates ----

template <typename R, typename Fn, typename... P>
R Host::Invoke(Fn fn, P... params) {
  if constexpr (std::is_void_v<R>) {
    fn(params...);
  } else if constexpr (std::is_same_v<R, StringRef>) {
    return Adopt(fn(params...));
  } else if constexpr (std::is_same_v<R, bool>) {
    return fn(params...) != 0;
  } else {
    return static_cast<R>(fn(params...));
  }
}

template <typename R, typename... A>
R ObjectRef::Call(std::string_view method, const A&... args) {
  const MethodInfo& m = Resolve(method, {detail::Arg<A>::kType...}, detail::Result<R>::kType);
  return host_->Invoke<R>(reinterpret_cast<detail::MemberFn<R, A...>>(m.function), get(),
                          detail::Arg<A>::Get(args)...);
}

template <typename R, typename... A>
BoundMethod<R, A...> ObjectRef::Bind(std::string_view method) const {
  const MethodInfo& m = Resolve(method, {detail::Arg<A>::kType...}, detail::Result<R>::kType);
  return BoundMethod<R, A...>(host_, info_, m);
}

template <typename R, typename... A>
R BoundMethod<R, A...>::operator()(const ObjectRef& object, const A&... args) const {
  // A class's record lives in one host, so the same record is also the same host.
  if (!object.block_ || object.info_ != info_) object.RefuseBoundCall(*info_);
  return host_->Invoke<R>(fn_, object.get(), detail::Arg<A>::Get(args)...);
}

template <typename R, typename... A>
R Host::CallGlobal(std::string_view method, const A&... args) {
  const MethodInfo& m = ResolveGlobal(method, {detail::Arg<A>::kType...}, detail::Result<R>::kType);
  return Invoke<R>(reinterpret_cast<detail::GlobalFn<R, A...>>(m.function),
                   detail::Arg<A>::Get(args)...);
}

template <typename R, typename... A>
BoundGlobal<R, A...> Host::BindGlobal(std::string_view method) {
  return BoundGlobal<R, A...>(
      this, ResolveGlobal(method, {detail::Arg<A>::kType...}, detail::Result<R>::kType));
}

template <typename R, typename... A>
R BoundGlobal<R, A...>::operator()(const A&... args) const {
  return host_->Invoke<R>(fn_, detail::Arg<A>::Get(args)...);
}

template <typename T>
T ObjectRef::Get(std::string_view property) {
  if (!block_) throw HostError("property read on a destroyed object");
  const PropertyInfo* p = info_->FindProperty(property);
  if (p == nullptr) throw HostError(info_->name + " has no property " + std::string(property));
  if (p->type != detail::Result<T>::kType) {
    throw HostError(info_->name + "." + p->name + " is of type " + ValueTypeName(p->type));
  }
  if (p->direct()) {
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>) {
      std::int32_t value = 0;
      std::memcpy(&value, InstanceData() + p->parameter, sizeof value);
      return static_cast<T>(value);
    } else {
      throw HostError("a direct property is an integer");
    }
  }
  using Fn = typename detail::Result<T>::Abi (*)(kwz::HostObject);
  auto fn = reinterpret_cast<Fn>(p->getter);
  if constexpr (std::is_same_v<T, StringRef>) {
    return host_->Adopt(fn(get()));
  } else if constexpr (std::is_same_v<T, bool>) {
    return fn(get()) != 0;
  } else {
    return static_cast<T>(fn(get()));
  }
}

}  // namespace refhost
