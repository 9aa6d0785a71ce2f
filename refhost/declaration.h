// Declarations in the host's BASIC syntax, as the host reads them from a plug-in's method rows:
// "Name", "Name as type", "Name(a as type, ...)" or "Name(a as type, ...) as type".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refhost {

enum class ValueType : std::uint8_t {
  kNone,
  kInteger,
  kString,
  kBoolean,
  kMemoryBlock,
  kFolderItem
};
const char* ValueTypeName(ValueType type);

struct Declaration {
  std::string name;
  std::vector<ValueType> params;
  ValueType result = ValueType::kNone;
};
std::optional<Declaration> ParseDeclaration(std::string_view text);
std::optional<ValueType> ParseTypeName(std::string_view text);

// Member names are matched as BASIC matches them, ignoring ASCII case.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace refhost
