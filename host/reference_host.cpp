/*
 * Loads a plug-in library into this process and plays the host that it registers with. The Host
 * constructor hands the plug-in's main function a resolver; the plug-in asks it for entries by
 * name and calls them to register classes and methods and to work with strings, memory blocks and
 * folder items. Those entries are free functions that find their Host through gActive, so one Host
 * at a time can exist, and it must be active before the plug-in runs. Wrong use of an entry by the
 * plug-in goes to ReportError, while failed loads and calls that do not fit what was registered
 * throw HostError. The reference classes tie the lifetime of strings, blocks, items and objects to
 * the program that holds them.
 */
#include "host/reference_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#undef RegisterClass  // the host's entry, not the window-class call of the same name
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace refhost {

namespace {

// The entries take no context argument, so this is how they reach their Host. It is set just
// before the plug-in's main function runs and cleared by the destructor; a constructor that throws
// earlier leaves it null.
Host* gActive = nullptr;

Host& Active() {
  if (gActive == nullptr) std::abort();  // a plug-in calling a host entry after its host is gone
  return *gActive;
}

// The names the resolver answers to; a name's position is its call counter's.
constexpr std::string_view kEntryNames[] = {
    "RegisterPluginVersion", "PluginRegisterClass",    "PluginRegisterMethod",
    "REALGetRBVersion",      "REALBuildString",        "REALSetStringEncoding",
    "REALUnlockString",      "REALpathFromFolderItem", "memoryBlockGetPtr",
};
// A new entry needs a name here, an address at the same position in kEntryAddresses and a larger
// kEntryCount.
static_assert(std::size(kEntryNames) == Host::kEntryCount);

// A name that is not in the table gives the table's size, 9, so callers compare the result with
// the size before using it as an index. "REALGetRBVersion" gives 3.
constexpr std::size_t EntryIndex(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kEntryNames); ++i) {
    if (kEntryNames[i] == name) return i;
  }
  return std::size(kEntryNames);
}

// The position is worked out while compiling, so that counting a call is one increment.
template <std::size_t I>
void CountCall() {
  // A misspelt name in one of the entries below yields 9 and stops the build here instead of
  // counting past the end of the counters.
  static_assert(I < Host::kEntryCount, "not a host entry");
  Active().Count(I);
}

// The host entries handed to the plug-in. Each counts its call and forwards to the active host.
void EntryRegisterPluginVersion(std::int32_t version) {
  CountCall<EntryIndex("RegisterPluginVersion")>();
  Active().RegisterPluginVersion(version);
}
void EntryRegisterClass(kwz::ClassDefinition* record) {
  CountCall<EntryIndex("PluginRegisterClass")>();
  Active().RegisterClass(record);
}
void EntryRegisterMethod(kwz::MethodDefinition* record) {
  CountCall<EntryIndex("PluginRegisterMethod")>();
  Active().RegisterMethod(record);
}
double EntryGetRBVersion() {
  CountCall<EntryIndex("REALGetRBVersion")>();
  return Active().VersionAnswered();
}
// The string is built as plug-in owned (the true argument), so it counts as unreleased until the
// plug-in unlocks it or returns it from a member.
kwz::HostString EntryBuildString(const void* bytes, std::int32_t length) {
  CountCall<EntryIndex("REALBuildString")>();
  return Active().BuildString(bytes, length, true);
}
void EntrySetStringEncoding(kwz::HostString string, kwz::HostEncoding encoding) {
  CountCall<EntryIndex("REALSetStringEncoding")>();
  Active().SetStringEncoding(string, encoding);
}
void EntryUnlockString(kwz::HostString string) {
  CountCall<EntryIndex("REALUnlockString")>();
  Active().UnlockString(string);
}
kwz::HostString EntryPathFromFolderItem(kwz::HostFolderItem item) {
  CountCall<EntryIndex("REALpathFromFolderItem")>();
  return Active().PathFromFolderItem(item);
}
void* EntryMemoryBlockGetPtr(kwz::HostMemoryBlock block) {
  CountCall<EntryIndex("memoryBlockGetPtr")>();
  return Active().MemoryBlockGetPtr(block);
}

// The resolver has to be a plain function pointer, so this wrapper stands in for the member
// function.
void* ResolveEntry(const char* name) { return Active().Resolve(name); }

// Brings entries of different signatures to one pointer type for the table. The signature is lost,
// so the plug-in must cast back to exactly the entry's own.
template <typename F>
void* Address(F* fn) {
  return reinterpret_cast<void*>(fn);
}

// In the order of kEntryNames.
void* const kEntryAddresses[] = {
    Address(&EntryRegisterPluginVersion), Address(&EntryRegisterClass),
    Address(&EntryRegisterMethod),        Address(&EntryGetRBVersion),
    Address(&EntryBuildString),           Address(&EntrySetStringEncoding),
    Address(&EntryUnlockString),          Address(&EntryPathFromFolderItem),
    Address(&EntryMemoryBlockGetPtr),
};
// This checks the number of addresses, not their order. Two swapped rows would still compile and
// hand out the wrong function under a name.
static_assert(std::size(kEntryAddresses) == Host::kEntryCount);

// Folds A to Z by arithmetic and leaves other bytes as they are, so the result does not depend on
// the locale.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Member names are matched as BASIC matches them, ignoring ASCII case. By-name calls compare
// every registered name on every call, so this must not build copies.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // The equal sizes also keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// Returns a copy of the same length, so a position found in it is valid in the original text too;
// the declaration parser relies on that. The cast to unsigned char is needed because tolower is
// undefined for negative values.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips blanks only; tabs and line breaks stay and make a name or type fail later. The result is
// a view into the caller's text, not a copy.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The test for empty text comes first because text[0] is read right after it.
bool IsIdentifier(std::string_view text) {
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// "x as type" with single blanks; returns the type.
std::optional<ValueType> ParseTyped(std::string_view text, std::string_view* nameOut) {
  // For "value as Integer" the separator is found at 5, the name is the text before it, and the
  // type is read from position 9.
  text = Trim(text);
  const std::size_t at = Lower(text).find(" as ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view name = Trim(text.substr(0, at));
  if (!IsIdentifier(name)) return std::nullopt;
  // Written before the type is parsed, so the name may be set even when the result is empty.
  // Callers must test the result first.
  if (nameOut != nullptr) *nameOut = name;
  return ParseTypeName(Trim(text.substr(at + 4)));
}

// Tells apart the copies that one process makes within the same hour.
std::atomic<unsigned> gLoadCount{0};

// A private copy of the plug-in, so that this Host gets a fresh load.
std::filesystem::path CopyPlugin(const std::string& pluginPath) {
  namespace fs = std::filesystem;
  const fs::path source(pluginPath);
  const fs::path folder = fs::temp_directory_path() / "kwz-reference-host";
  fs::create_directories(folder);
  // Copies are named after the hour they were made in. Loaded copies cannot be removed on Windows
  // while their process runs, so each load clears the copies of earlier hours; a copy of this
  // hour may belong to a process that is about to load it.
  const long long hour = std::chrono::duration_cast<std::chrono::hours>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
#if defined(_WIN32)
  // Errors are dropped on purpose: a copy still loaded elsewhere cannot be removed, and a later
  // load tries again.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    // atoll stops at the first character that is not a digit, so "480000-1234-0-p.dll" reads as
    // 480000. A name that does not begin with a number gives 0 and is left alone.
    const long long made = std::atoll(name.c_str());
    if (made > 0 && made < hour) fs::remove(entry.path(), ignored);
  }
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  // Hour, process id and counter together keep live copies apart, for instance
  // "480000-1234-0-p.dll" and then "480000-1234-1-p.dll". The hour must stay first, because the
  // clean-up above reads it from there.
  const fs::path copy = folder / (std::to_string(hour) + "-" + std::to_string(pid) + "-" +
                                  std::to_string(gLoadCount++) + "-" + source.filename().string());
  // A process id can be reused within the hour, so an old copy of the same name is replaced rather
  // than making the load fail.
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  return copy;
}

using PluginMainFn = void (*)(kwz::EntryPointResolver);

}  // namespace

// Resolves the name against the folder of the running program, not the current directory: for a
// program /opt/t/run, "p.so" becomes /opt/t/p.so.
std::string BesideExecutable(const std::string& fileName) {
#if defined(_WIN32)
  char buffer[MAX_PATH * 4];
  // The returned count leaves out the terminating zero, and the string is built from exactly that
  // many characters.
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  const std::filesystem::path self(std::string(buffer, n));
#else
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
#endif
  return (self.parent_path() / fileName).string();
}

// There is no default case, so a compiler can warn when a new enumerator lacks a name. The "?" is
// reached only by a value outside the enumerators.
const char* ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::kNone:
      return "nothing";
    case ValueType::kInteger:
      return "integer";
    case ValueType::kString:
      return "string";
    case ValueType::kBoolean:
      return "boolean";
    case ValueType::kMemoryBlock:
      return "memoryblock";
    case ValueType::kFolderItem:
      return "folderitem";
  }
  return "?";
}

// Ignores case and outer blanks. Unknown or empty text gives no value, and kNone has no spelling
// here, so "as nothing" is refused.
std::optional<ValueType> ParseTypeName(std::string_view text) {
  const std::string lower = Lower(Trim(text));
  if (lower == "integer") return ValueType::kInteger;
  if (lower == "string") return ValueType::kString;
  if (lower == "boolean") return ValueType::kBoolean;
  if (lower == "memoryblock") return ValueType::kMemoryBlock;
  if (lower == "folderitem") return ValueType::kFolderItem;
  return std::nullopt;
}

// Accepts "Name(a as T, b as T) as R", where the result is optional, and the forms without
// parentheses, "Name" and "Name as R". "Add(a as integer, b as string) as boolean" gives the name
// Add, the parameters integer and string, and the result boolean. Parameter names must be
// identifiers but are not kept. Anything malformed gives no value rather than a partial
// declaration.
std::optional<Declaration> ParseDeclaration(std::string_view text) {
  Declaration out;
  std::string_view rest = text;
  const std::size_t open = rest.find('(');
  std::string_view head = rest;
  std::string_view tail;
  if (open != std::string_view::npos) {
    const std::size_t close = rest.find(')', open);
    // Refuses a second opening parenthesis before the closing one. When there is none, find
    // returns npos, which is larger than any position, and the test passes.
    if (close == std::string_view::npos || rest.find('(', open + 1) < close) return std::nullopt;
    head = rest.substr(0, open);
    const std::string_view params = rest.substr(open + 1, close - open - 1);
    tail = rest.substr(close + 1);
    // "Name()" and "Name( )" have no parameters. Without this test the loop would see one empty
    // piece and refuse the declaration.
    if (!Trim(params).empty()) {
      std::size_t from = 0;
      while (true) {
        const std::size_t comma = params.find(',', from);
        // For the last parameter comma is npos, and substr cuts the oversized count at the end of
        // the text. A trailing comma leaves an empty piece, which ParseTyped refuses.
        const std::string_view one = params.substr(from, comma - from);
        const auto type = ParseTyped(one, nullptr);
        if (!type) return std::nullopt;
        out.params.push_back(*type);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
    }
    head = Trim(head);
    if (!IsIdentifier(head)) return std::nullopt;
    out.name = std::string(head);
    tail = Trim(tail);
    if (!tail.empty()) {
      // The tail is already trimmed, so a bare "as" with no type is two characters long and fails
      // here. substr shortens itself for tails under three characters.
      if (Lower(tail.substr(0, 3)) != "as ") return std::nullopt;
      const auto type = ParseTypeName(tail.substr(3));
      if (!type) return std::nullopt;
      out.result = *type;
    }
    return out;
  }
  head = Trim(head);
  // Without parentheses and without " as " the whole text must be a single identifier.
  const std::size_t at = Lower(head).find(" as ");
  if (at == std::string_view::npos) {
    if (!IsIdentifier(head)) return std::nullopt;
    out.name = std::string(head);
    return out;
  }
  std::string_view name;
  const auto type = ParseTyped(head, &name);
  if (!type) return std::nullopt;
  out.name = std::string(name);
  out.result = *type;
  return out;
}

// Returns the first match in registration order. The pointer leads into this class's own list, so
// it must not be kept across another registration of the class.
const MethodInfo* ClassInfo::FindMethod(std::string_view wanted) const {
  for (const MethodInfo& m : methods) {
    if (EqualIgnoringCase(m.declaration.name, wanted)) return &m;
  }
  return nullptr;
}

const PropertyInfo* ClassInfo::FindProperty(std::string_view wanted) const {
  for (const PropertyInfo& p : properties) {
    if (EqualIgnoringCase(p.name, wanted)) return &p;
  }
  return nullptr;
}

// ---- strings, blocks, items ----

struct Host::StringBlock {
  // Its address is the handle the plug-in holds and also the key in strings_. The block must
  // therefore stay where it was allocated for as long as the string lives.
  kwz::HostStringRecord record{};
  std::unique_ptr<char[]> storage;  // a length byte, the text, a zero byte
  // Stays empty until the plug-in sets an encoding, which keeps "never set" distinct from any real
  // encoding.
  std::optional<kwz::HostEncoding> encoding;
  bool pluginOwned = false;  // built for the plug-in and not yet returned to the host
};

// The address of the block itself is the handle given to the plug-in; blocks_ lists the addresses
// that are still valid.
struct MemoryBlockRef::Block {
  std::unique_ptr<std::uint8_t[]> bytes;  // exactly `size` bytes, so a sanitizer sees over-reads
  std::size_t size = 0;
  // Makes memoryBlockGetPtr answer null for a block the host does know, which is not reported as
  // an error.
  bool withoutPointer = false;
};

struct FolderItemRef::Item {
  std::string path;
};

std::uint8_t* MemoryBlockRef::data() const { return block_ ? block_->bytes.get() : nullptr; }
std::size_t MemoryBlockRef::size() const { return block_ ? block_->size : 0; }
const std::string& FolderItemRef::path() const {
  // An empty reference still has to return a reference to something, so it refers to this one
  // lasting empty string.
  static const std::string kNone;
  return item_ ? item_->path : kNone;
}

// Clearing the source leaves one owner, so the record is released once.
StringRef::StringRef(StringRef&& other) noexcept : host_(other.host_), record_(other.record_) {
  other.record_ = nullptr;
}

StringRef& StringRef::operator=(StringRef&& other) noexcept {
  if (this != &other) {
    // The old record must go back to its own host, so this comes before host_ is replaced. The
    // self-assignment test above keeps it from releasing the very record it is about to keep.
    if (record_ != nullptr) host_->Release(record_);
    host_ = other.host_;
    record_ = other.record_;
    other.record_ = nullptr;
  }
  return *this;
}

// Calls into the Host, so a non-empty StringRef must be destroyed before its Host is.
StringRef::~StringRef() {
  if (record_ != nullptr) host_->Release(record_);
}

std::string StringRef::Bytes() const {
  if (record_ == nullptr) return {};
  // The text begins after the length byte. The size comes from the record because the length byte
  // stops at 255.
  return std::string(record_->buffer + 1, static_cast<std::size_t>(record_->length));
}

std::optional<kwz::HostEncoding> StringRef::Encoding() const {
  if (record_ == nullptr) return std::nullopt;
  const Host::StringBlock* block = host_->FindString(record_);
  return block != nullptr ? block->encoding : std::nullopt;
}

// ---- objects ----

ObjectRef::ObjectRef(ObjectRef&& other) noexcept
    : host_(other.host_), info_(other.info_), block_(std::move(other.block_)) {}

// A moved-from object has no block, so Destroy does nothing for it.
ObjectRef::~ObjectRef() { Destroy(); }

// May be called ahead of the C++ destructor; a second call returns at once. The plug-in's
// destructor runs while the memory still exists, and the guard bytes are checked after it so that
// its own writes are covered too. The memory is freed last.
void ObjectRef::Destroy() {
  if (!block_) return;
  if (info_->destructor != 0) reinterpret_cast<void (*)(kwz::HostObject)>(info_->destructor)(get());
  host_->CheckGuards(*this);
  block_.reset();
}

// Checks that the object lives, that the name exists and that the signature fits, and throws
// HostError otherwise. The caller can then rely on the returned method having exactly the given
// types.
const MethodInfo& ObjectRef::Resolve(std::string_view method,
                                     std::initializer_list<ValueType> params,
                                     ValueType result) const {
  if (!block_) throw HostError("call on a destroyed object");
  const MethodInfo* m = info_->FindMethod(method);
  if (m == nullptr) throw HostError(info_->name + " has no method " + std::string(method));
  Host::CheckArguments(*m, params, result, info_->name);
  return *m;
}

// Always throws; the two messages separate a destroyed object from an object of the wrong class.
void ObjectRef::RefuseBoundCall(const ClassInfo& bound) const {
  if (!block_) throw HostError("call on a destroyed object");
  throw HostError("a member of " + bound.name + " called on a " + info_->name);
}

void ObjectRef::Set(std::string_view property, std::int32_t value) {
  if (!block_) throw HostError("property write on a destroyed object");
  const PropertyInfo* p = info_->FindProperty(property);
  if (p == nullptr) throw HostError(info_->name + " has no property " + std::string(property));
  if (p->type != ValueType::kInteger) throw HostError(p->name + " is not an integer");
  // For a direct field, parameter is a byte offset into the instance data, and RegisterClass has
  // already checked that four bytes fit there. memcpy is used because the offset need not be
  // aligned.
  if (p->setter == kwz::kDirectField) {
    std::memcpy(InstanceData() + p->parameter, &value, sizeof value);
  } else if (p->setter == kwz::kReadOnly) {
    throw HostError(info_->name + "." + p->name + " is read-only");
  } else {
    reinterpret_cast<kwz::IntegerSetterFn>(p->setter)(get(), p->parameter, value);
  }
}

// ---- the host ----

Host::Host(const std::string& pluginPath, Options options) : options_(std::move(options)) {
  // Tested before anything is loaded, so a refused second Host leaves the first one untouched.
  if (gActive != nullptr) throw HostError("another reference host is active in this process");
  // The first load in a process takes the file itself, so that sanitizer and valgrind reports can
  // name its functions; every later one loads a private copy, for statics of its own.
  static bool loadedOnce = false;
  // The flag is set before the load is tried, so even after a failed first load the next Host
  // works from a copy.
  const bool copied = loadedOnce;
  loadedOnce = true;
  const std::filesystem::path file =
      copied ? CopyPlugin(pluginPath) : std::filesystem::path(pluginPath);
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(file.string().c_str());
  if (module == nullptr) throw HostError("cannot load " + pluginPath);
  library_ = module;
  auto main = reinterpret_cast<PluginMainFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "REALPluginMain")));
#else
  // RTLD_NOW makes a missing symbol fail here instead of in the middle of a later call. RTLD_LOCAL
  // keeps this copy's symbols from being used to resolve those of libraries loaded later.
  library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror describes the latest failure, so its text is fetched directly after dlopen.
  const char* why = library_ == nullptr ? dlerror() : nullptr;
  std::error_code ignored;
  // A loaded library stays usable after its file is unlinked, and doing this before the failure
  // check removes the copy in both cases.
  if (copied) std::filesystem::remove(file, ignored);
  if (library_ == nullptr) throw HostError("cannot load " + pluginPath + ": " + why);
  auto main = reinterpret_cast<PluginMainFn>(dlsym(library_, "REALPluginMain"));
#endif
  // gActive is still null here, so after this throw another Host can be created.
  if (main == nullptr) throw HostError(pluginPath + " has no REALPluginMain");
  main_ = main;
  // Must come before main_, because the plug-in calls entries during it and Active() aborts when
  // no host is set.
  gActive = this;
  main_(&ResolveEntry);
}

// Runs the plug-in's registration again on the same loaded library, with its statics as they are.
// Classes and global methods of known names are replaced, while the event list keeps growing.
void Host::CallEntryPointAgain() { main_(&ResolveEntry); }

// The library stays loaded, as under the real host: what it handed over lives as long as it.
Host::~Host() { gActive = nullptr; }

// Every request is counted before it is answered, including those for withheld or unknown names; a
// null name counts as the empty one. A null result tells the plug-in that the host lacks the
// entry.
void* Host::Resolve(const char* name) {
  const std::string entry = name != nullptr ? name : "";
  ++lookups_[entry];
  if (options_.withheld.count(entry) != 0) return nullptr;
  // With no version configured, the entry itself is absent, as if it had been withheld.
  if (entry == "REALGetRBVersion" && !options_.version) return nullptr;
  const std::size_t at = EntryIndex(entry);
  return at < std::size(kEntryAddresses) ? kEntryAddresses[at] : nullptr;
}

// Counts requests to the resolver, not calls of the entry, which Calls reports.
int Host::Lookups(std::string_view entry) const {
  const auto it = lookups_.find(entry);
  return it == lookups_.end() ? 0 : it->second;
}

int Host::Calls(std::string_view entry) const {
  const std::size_t at = EntryIndex(entry);
  return at < calls_.size() ? calls_[at] : 0;  // nothing calls what the host does not offer
}

void Host::RegisterPluginVersion(std::int32_t version) {
  RegistrationEvent event;
  event.kind = RegistrationEvent::Kind::kPluginVersion;
  event.pluginVersion = version;
  events_.push_back(event);
  // A mismatch is reported, but the event is kept and registration goes on.
  if (version != static_cast<std::int32_t>(kwz::kPluginInterfaceVersion)) {
    ReportError("plug-in announces interface version " + std::to_string(version));
  }
}

// Parameter types must agree in number and order, and the result type must agree as well;
// parameter names play no part. The form of std::equal with both ends also compares lengths, so a
// call with too few arguments fails instead of reading past the list.
void Host::CheckArguments(const MethodInfo& method, std::initializer_list<ValueType> params,
                          ValueType result, std::string_view owner) {
  const std::vector<ValueType>& declared = method.declaration.params;
  if (!std::equal(declared.begin(), declared.end(), params.begin(), params.end()) ||
      method.declaration.result != result) {
    throw HostError(std::string(owner) + ": call does not fit \"" + method.declarationText + "\"");
  }
}

const MethodInfo& Host::ResolveGlobal(std::string_view method,
                                      std::initializer_list<ValueType> params,
                                      ValueType result) const {
  const MethodInfo* m = FindGlobal(method);
  if (m == nullptr) throw HostError("no global method " + std::string(method));
  CheckArguments(*m, params, result, "global");
  return *m;
}

// Records what the plug-in passed, builds a ClassInfo from it and writes the class's data offset
// back into the plug-in's record. A bad method or property row is reported and left out, while the
// class itself is still registered with the rows that fit.
void Host::RegisterClass(kwz::ClassDefinition* record) {
  RegistrationEvent event;
  event.kind = RegistrationEvent::Kind::kClass;
  event.address = record;
  if (record == nullptr) {
    ReportError("PluginRegisterClass with a null record");
    events_.push_back(event);
    return;
  }
  // Copied before dataOffset is written below, so the event shows the record as the plug-in handed
  // it over.
  event.classRecord = *record;
  ClassInfo info;
  info.name = record->name != nullptr ? record->name : "";
  info.record = record;
  info.dataSize = record->dataSize;
  info.constructor = record->constructor;
  info.destructor = record->destructor;
  const std::string where = "class " + info.name;
  if (record->version != kwz::kPluginInterfaceVersion) ReportError(where + ": record version");
  if (info.name.empty()) ReportError("class without a name");
  if (record->flags != kwz::kClassFlags) ReportError(where + ": class flags");

  // The compact layout has no flags word, so its rows are three words long instead of four. The
  // table is read as plain words because the row length is known only at run time.
  const std::size_t words = ReadsCompactRecords() ? 3 : 4;
  event.methodRecordWords = words;
  if (record->methodCount != 0 && record->methods == nullptr) ReportError(where + ": no methods");
  const auto* methodWords = static_cast<const kwz::HostWord*>(record->methods);
  for (kwz::HostWord i = 0; methodWords != nullptr && i < record->methodCount; ++i) {
    // Row 2 starts at word 6 in the compact layout and at word 8 in the full one; the wrong row
    // length would misread every row after the first.
    const kwz::HostWord* row = methodWords + i * words;
    // The raw words are kept before any check, so refused rows show up in the event as well.
    event.methodWords.insert(event.methodWords.end(), row, row + words);
    MethodInfo method;
    // Word 0 is the function's address, word 1 must be zero, and word 2 is the address of the
    // declaration text.
    method.function = row[0];
    const char* text = reinterpret_cast<const char*>(row[2]);
    method.declarationText = text != nullptr ? text : "";
    const auto parsed = ParseDeclaration(method.declarationText);
    // row[3] is tested only for four-word rows; in the compact layout it would belong to the next
    // row or lie past the table.
    if (!parsed || method.function == 0 || row[1] != 0 ||
        (words == 4 && row[3] != kwz::kMethodFlags)) {
      ReportError(where + ": method record " + std::to_string(i) + " \"" + method.declarationText +
                  "\" cannot be registered");
      continue;
    }
    method.declaration = *parsed;
    info.methods.push_back(std::move(method));
  }

  for (kwz::HostWord i = 0; record->properties != nullptr && i < record->propertyCount; ++i) {
    const kwz::PropertyDefinition& row = record->properties[i];
    event.properties.push_back(row);
    PropertyInfo property;
    property.name = row.name != nullptr ? row.name : "";
    const auto type = row.typeName != nullptr ? ParseTypeName(row.typeName) : std::nullopt;
    property.getter = row.getter;
    property.setter = row.setter;
    property.parameter = row.parameter;
    const bool direct = row.getter == kwz::kDirectField;
    bool fits = type.has_value() && row.flags == kwz::kPropertyFlags && row.getter != 0 &&
                (direct == (row.setter == kwz::kDirectField) || !direct);
    if (direct) {
      // A direct field must be an integer that lies wholly inside the instance data: with a
      // dataSize of 8, an offset of 4 still fits and 5 does not. ObjectRef::Set writes there
      // without checking again.
      fits = fits && type == ValueType::kInteger && row.setter == kwz::kDirectField &&
             row.parameter + sizeof(std::int32_t) <= record->dataSize;
    } else {
      // A property served by a getter function must not name a direct setter, and its parameter
      // must be 0.
      fits = fits && row.setter != kwz::kDirectField && row.parameter == 0;
    }
    if (!fits) {
      ReportError(where + ": property \"" + property.name + "\" cannot be registered");
      continue;
    }
    property.type = *type;
    info.properties.push_back(std::move(property));
  }

  // A different offset for every class, so that a member that adds another class's offset
  // lands on the guard bytes or on the wrong fields.
  // A class registered again keeps its place and its offset.
  auto known = std::find_if(classes_.begin(), classes_.end(),
                            [&](const ClassInfo& c) { return c.name == info.name; });
  // A first registration must arrive with a zero offset. A repeated one must carry the offset the
  // host wrote earlier, since the plug-in may pass the same record again.
  const bool offsetAsWritten =
      known != classes_.end() ? record->dataOffset == known->dataOffset : record->dataOffset == 0;
  if (!offsetAsWritten) ReportError(where + ": dataOffset written by the plug-in");
  // The first class gets 16, the second 32, the third 48. Since no class gets 0, there are always
  // guard bytes in front of the instance data.
  info.dataOffset = known != classes_.end() ? known->dataOffset : 16 * (classes_.size() + 1);
  record->dataOffset = info.dataOffset;
  events_.push_back(std::move(event));
  // The entry is overwritten in place, so a ClassInfo pointer held by a living object still leads
  // to this class, now with the new details.
  if (known != classes_.end()) {
    *known = std::move(info);
  } else {
    classes_.push_back(std::move(info));
  }
}

void Host::RegisterMethod(kwz::MethodDefinition* record) {
  RegistrationEvent event;
  event.kind = RegistrationEvent::Kind::kMethod;
  event.address = record;
  if (record == nullptr) {
    ReportError("PluginRegisterMethod with a null record");
    events_.push_back(event);
    return;
  }
  event.method = *record;
  // Stored before the declaration is parsed, so refused methods remain visible in the event list.
  events_.push_back(event);
  MethodInfo method;
  method.function = record->function;
  method.declarationText = record->declaration != nullptr ? record->declaration : "";
  const auto parsed = ParseDeclaration(method.declarationText);
  if (!parsed || record->function == 0 || record->reserved != 0 ||
      record->flags != kwz::kMethodFlags) {
    ReportError("global method \"" + method.declarationText + "\" cannot be registered");
    return;
  }
  method.declaration = *parsed;
  auto known = std::find_if(globals_.begin(), globals_.end(), [&](const MethodInfo& m) {
    return m.declaration.name == method.declaration.name;
  });
  if (known != globals_.end()) {
    *known = std::move(method);
  } else {
    globals_.push_back(std::move(method));
  }
}

// Class names must match exactly, including case, unlike the names of members and global methods.
const ClassInfo* Host::FindClass(std::string_view name) const {
  for (const ClassInfo& c : classes_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const MethodInfo* Host::FindGlobal(std::string_view name) const {
  for (const MethodInfo& m : globals_) {
    if (EqualIgnoringCase(m.declaration.name, name)) return &m;
  }
  return nullptr;
}

// A null pointer is accepted with length 0 and gives an empty string; a negative length, or a null
// pointer with a positive one, is reported and gives null. pluginOwned decides who must release
// the result: the plug-in when true, the StringRef that holds it when false.
kwz::HostString Host::BuildString(const void* bytes, std::int32_t length, bool pluginOwned) {
  if (length < 0 || (bytes == nullptr && length > 0)) {
    ReportError("REALBuildString with a length of " + std::to_string(length));
    return nullptr;
  }
  auto block = std::make_unique<StringBlock>();
  const auto size = static_cast<std::size_t>(length);
  // Not zero-filled: every byte is written below, and clearing a long result first would be the
  // host's cost counted against the plug-in.
  block->storage.reset(new char[size + 2]);
  // "abc" takes five bytes: 3, the three letters and a zero. For a text of 300 bytes this byte
  // holds 255, and the true size is in the record's length.
  block->storage[0] = static_cast<char>(size < 255 ? size : 255);
  if (size > 0) std::memcpy(block->storage.get() + 1, bytes, size);
  block->storage[size + 1] = '\0';
  block->record.reserved0 = 1;
  block->record.buffer = block->storage.get();
  block->record.length = length;
  block->pluginOwned = pluginOwned;
  // Taken before the block is moved into the map; moving the unique_ptr does not change the
  // address.
  kwz::HostString record = &block->record;
  strings_.emplace(record, std::move(block));
  return record;
}

// Looks the handle up rather than casting it, so an unknown one gives null and is never read.
const Host::StringBlock* Host::FindString(kwz::HostString string) const {
  const auto it = strings_.find(string);
  return it == strings_.end() ? nullptr : it->second.get();
}

void Host::SetStringEncoding(kwz::HostString string, kwz::HostEncoding encoding) {
  const auto it = strings_.find(string);
  if (it == strings_.end()) {
    ReportError("REALSetStringEncoding on a string the host does not know");
    return;
  }
  // Lent strings are reported, yet the encoding is still set, so the program can see the effect
  // through Encoding().
  if (!it->second->pluginOwned)
    ReportError("REALSetStringEncoding on a string the plug-in was lent");
  it->second->encoding = encoding;
}

void Host::UnlockString(kwz::HostString string) {
  const auto it = strings_.find(string);
  if (it == strings_.end()) {
    ReportError("REALUnlockString on a string the host does not know");
    return;
  }
  // A lent string stays in the map, because the StringRef that holds it will release it later.
  if (!it->second->pluginOwned) {
    ReportError("REALUnlockString on a string the plug-in does not own");
    return;
  }
  strings_.erase(it);
}

// Takes over a string that a member returned, so that the StringRef now releases it. A null result
// becomes an empty StringRef without a report.
StringRef Host::Adopt(kwz::HostString string) {
  if (string == nullptr) return StringRef();
  const auto it = strings_.find(string);
  if (it == strings_.end()) {
    ReportError("a member returned a string the host does not know");
    return StringRef();
  }
  if (!it->second->pluginOwned) ReportError("a member returned a string it does not own");
  // From here on the string no longer counts as unreleased, and REALUnlockString would refuse it.
  it->second->pluginOwned = false;
  return StringRef(this, string);
}

// Erasing the map entry frees the record and its text together, so the handle is invalid
// afterwards.
void Host::Release(kwz::HostString string) {
  if (strings_.erase(string) == 0) ReportError("release of a string the host does not know");
}

// Counts strings built for the plug-in that it has neither unlocked nor returned, including the
// paths made by PathFromFolderItem. A result above zero after a finished call points to a leak.
std::size_t Host::UnreleasedPluginStrings() const {
  return static_cast<std::size_t>(std::count_if(
      strings_.begin(), strings_.end(), [](const auto& s) { return s.second->pluginOwned; }));
}

// The plug-in is only lent this string; the returned StringRef owns it and must outlive the call
// it is passed to.
StringRef Host::String(std::string_view bytes) {
  return StringRef(this, BuildString(bytes.data(), static_cast<std::int32_t>(bytes.size()), false));
}

MemoryBlockRef Host::MemoryBlock(std::string_view bytes) {
  MemoryBlockRef ref;
  // A block that its program let go is forgotten, so that a pointer the plug-in kept to it is
  // reported as unknown, never read.
  ref.block_ = std::shared_ptr<MemoryBlockRef::Block>(new MemoryBlockRef::Block, [this](auto* b) {
    // A reference may outlive its Host. The comparison does not read through this, and the set is
    // touched only while that Host is active; the block is freed either way.
    if (gActive == this) blocks_.erase(b);
    delete b;
  });
  ref.block_->size = bytes.size();
  // Even a size of 0 gives a non-null pointer, so an empty block stays distinct from one without a
  // pointer.
  ref.block_->bytes.reset(new std::uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(ref.block_->bytes.get(), bytes.data(), bytes.size());
  blocks_.insert(ref.block_.get());
  return ref;
}

MemoryBlockRef Host::MemoryBlockWithoutPointer() {
  MemoryBlockRef ref = MemoryBlock("");
  ref.block_->withoutPointer = true;
  return ref;
}

void* Host::MemoryBlockGetPtr(kwz::HostMemoryBlock block) {
  // The set is searched before the cast, so a stale or foreign pointer is compared but never read.
  if (blocks_.find(block) == blocks_.end()) {
    ReportError("memoryBlockGetPtr on an unknown block");
    return nullptr;
  }
  auto* b = static_cast<MemoryBlockRef::Block*>(block);
  return b->withoutPointer ? nullptr : b->bytes.get();
}

FolderItemRef Host::FolderItem(const std::string& path) {
  FolderItemRef ref;
  ref.item_ = std::shared_ptr<FolderItemRef::Item>(new FolderItemRef::Item, [this](auto* i) {
    // As with memory blocks, an item may be let go after its Host is gone, and then the set must
    // not be touched.
    if (gActive == this) items_.erase(i);
    delete i;
  });
  ref.item_->path = path;
  items_.insert(ref.item_.get());
  return ref;
}

// Each call builds a new string owned by the plug-in, which must unlock it or return it.
kwz::HostString Host::PathFromFolderItem(kwz::HostFolderItem item) {
  if (items_.count(item) == 0) {
    ReportError("REALpathFromFolderItem on an unknown folder item");
    return nullptr;
  }
  const std::string& path = static_cast<FolderItemRef::Item*>(item)->path;
  return BuildString(path.data(), static_cast<std::int32_t>(path.size()), true);
}

ObjectRef Host::NewObject(std::string_view className) {
  const ClassInfo* info = FindClass(className);
  if (info == nullptr) throw HostError("no class " + std::string(className));
  // The block is made of guard bytes, then instance data, then guard bytes again. For an offset of
  // 32 and a dataSize of 24, bytes 0 to 31 are guards, 32 to 55 are data, and the trailing guards
  // start at 56.
  const std::size_t total = info->dataOffset + info->dataSize + kTrailingGuardBytes;
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[total]);
  std::memset(block.get(), kGuardByte, total);
  // The instance data is zeroed after the whole block was filled with guard bytes, so the
  // plug-in's constructor starts from zeroed fields.
  std::memset(block.get() + info->dataOffset, 0, info->dataSize);
  ObjectRef object(this, info, std::move(block));
  if (info->constructor != 0) {
    reinterpret_cast<void (*)(kwz::HostObject)>(info->constructor)(object.get());
  }
  return object;
}

// Both sides must still hold the guard byte throughout. Damage on either or both sides gives one
// report, which names the class but not the place.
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
