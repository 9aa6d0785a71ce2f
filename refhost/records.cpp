// What the plug-in registers: its interface version, its classes with their method and property
// rows, and its global methods; each row checked as the host checks it before taking it.
#include <algorithm>

#include "refhost/host_internal.h"

namespace refhost {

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

void Host::AcceptPluginVersion(std::int32_t version) {
  RegistrationEvent event;
  event.kind = RegistrationEvent::Kind::kPluginVersion;
  event.pluginVersion = version;
  events_.push_back(event);
  if (version != static_cast<std::int32_t>(kwz::kPluginInterfaceVersion)) {
    ReportError("plug-in announces interface version " + std::to_string(version));
  }
}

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

// Class and global method rows are the same row to the host: a function, a reserved zero, a
// declaration it can parse and, in the full row, the method flags.
std::optional<MethodInfo> Host::ReadMethodRow(kwz::HostWord function, kwz::HostWord reserved,
                                              const char* declaration,
                                              std::optional<kwz::HostWord> flags,
                                              const std::string& owner) {
  MethodInfo method;
  method.function = function;
  method.declarationText = declaration != nullptr ? declaration : "";
  const auto parsed = ParseDeclaration(method.declarationText);
  if (!parsed || function == 0 || reserved != 0 || (flags && *flags != kwz::kMethodFlags)) {
    ReportError(owner + " \"" + method.declarationText + "\" cannot be registered");
    return std::nullopt;
  }
  method.declaration = *parsed;
  return method;
}

void Host::ReadMethodRows(const kwz::ClassDefinition& record, const std::string& owner,
                          RegistrationEvent& event, ClassInfo& info) {
  const std::size_t words = ReadsCompactRecords() ? 3 : 4;
  event.methodRecordWords = words;
  if (record.methodCount != 0 && record.methods == nullptr) ReportError(owner + ": no methods");
  const auto* methodWords = static_cast<const kwz::HostWord*>(record.methods);
  for (kwz::HostWord i = 0; methodWords != nullptr && i < record.methodCount; ++i) {
    const kwz::HostWord* row = methodWords + i * words;
    event.methodWords.insert(event.methodWords.end(), row, row + words);
    const std::optional<kwz::HostWord> flags =
        words == 4 ? std::optional<kwz::HostWord>(row[3]) : std::nullopt;
    std::optional<MethodInfo> method =
        ReadMethodRow(row[0], row[1], reinterpret_cast<const char*>(row[2]), flags,
                      owner + ": method record " + std::to_string(i));
    if (method) info.methods.push_back(std::move(*method));
  }
}

// A direct field is an integer word the host reads and writes in place, inside the instance data;
// any other property has a getter function, a setter function or none, and no parameter.
std::optional<PropertyInfo> Host::ReadPropertyRow(const kwz::PropertyDefinition& row,
                                                  kwz::HostWord dataSize,
                                                  const std::string& owner) {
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
    fits = fits && type == ValueType::kInteger && row.setter == kwz::kDirectField &&
           row.parameter + sizeof(std::int32_t) <= dataSize;
  } else {
    fits = fits && row.setter != kwz::kDirectField && row.parameter == 0;
  }
  if (!fits) {
    ReportError(owner + ": property \"" + property.name + "\" cannot be registered");
    return std::nullopt;
  }
  property.type = *type;
  return property;
}

std::optional<RegistrationEvent> Host::BeginRegistration(RegistrationEvent::Kind kind,
                                                         const void* address, const char* entry) {
  RegistrationEvent event;
  event.kind = kind;
  event.address = address;
  if (address != nullptr) return event;
  ReportError(std::string(entry) + " with a null record");
  events_.push_back(event);
  return std::nullopt;
}

void Host::AcceptClass(kwz::ClassDefinition* record) {
  std::optional<RegistrationEvent> started =
      BeginRegistration(RegistrationEvent::Kind::kClass, record, "PluginRegisterClass");
  if (!started) return;
  RegistrationEvent& event = *started;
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

  ReadMethodRows(*record, where, event, info);
  for (kwz::HostWord i = 0; record->properties != nullptr && i < record->propertyCount; ++i) {
    event.properties.push_back(record->properties[i]);
    std::optional<PropertyInfo> property =
        ReadPropertyRow(record->properties[i], record->dataSize, where);
    if (property) info.properties.push_back(std::move(*property));
  }

  // A different offset for every class, so that a member that adds another class's offset
  // lands on the guard bytes or on the wrong fields.
  // A class registered again keeps its place and its offset.
  auto known = std::find_if(classes_.begin(), classes_.end(),
                            [&](const ClassInfo& c) { return c.name == info.name; });
  const bool offsetAsWritten =
      known != classes_.end() ? record->dataOffset == known->dataOffset : record->dataOffset == 0;
  if (!offsetAsWritten) ReportError(where + ": dataOffset written by the plug-in");
  info.dataOffset = known != classes_.end() ? known->dataOffset : 16 * (classes_.size() + 1);
  record->dataOffset = info.dataOffset;
  events_.push_back(std::move(event));
  if (known != classes_.end()) {
    *known = std::move(info);
  } else {
    classes_.push_back(std::move(info));
  }
}

void Host::AcceptMethod(kwz::MethodDefinition* record) {
  std::optional<RegistrationEvent> event =
      BeginRegistration(RegistrationEvent::Kind::kMethod, record, "PluginRegisterMethod");
  if (!event) return;
  event->method = *record;
  events_.push_back(*event);
  std::optional<MethodInfo> method = ReadMethodRow(
      record->function, record->reserved, record->declaration, record->flags, "global method");
  if (!method) return;
  auto known = std::find_if(globals_.begin(), globals_.end(), [&](const MethodInfo& m) {
    return m.declaration.name == method->declaration.name;
  });
  if (known != globals_.end()) {
    *known = std::move(*method);
  } else {
    globals_.push_back(std::move(*method));
  }
}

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

}  // namespace refhost
