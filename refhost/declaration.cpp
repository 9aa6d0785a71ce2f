/*
 * Turns declaration text into a name, parameter types and a result type, and compares names
 * without regard to case. ParseDeclaration splits the text at its parentheses and passes typed
 * pieces to ParseTyped, which checks the identifier and leaves the type word to ParseTypeName. A
 * failure at any step makes the whole answer empty, so a caller gets no half-read declaration. The
 * pieces are views into the caller's text, but the resulting name is a copy and may outlive it.
 */
#include "refhost/declaration.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace refhost {

namespace {

// Folds A to Z alone and ignores the C locale, so every other byte must match exactly.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for a negative char other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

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
  text = Trim(text);
  // Lowering keeps the length, so a position found in the lowered copy is valid in the original
  // text.
  const std::size_t at = Lower(text).find(" as ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view name = Trim(text.substr(0, at));
  if (!IsIdentifier(name)) return std::nullopt;
  if (nameOut != nullptr) *nameOut = name;
  return ParseTypeName(Trim(text.substr(at + 4)));
}

}  // namespace

// By-name calls compare every registered name on every call, so this must not build copies.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

const char* ValueTypeName(ValueType type) {
  // In the order of ValueType.
  constexpr const char* kNames[] = {"nothing", "integer",     "string",
                                    "boolean", "memoryblock", "folderitem"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(ValueType::kFolderItem) + 1);
  const auto at = static_cast<std::size_t>(type);
  // A value outside the enum gives "?" instead of reading past the table.
  return at < std::size(kNames) ? kNames[at] : "?";
}

std::optional<ValueType> ParseTypeName(std::string_view text) {
  const std::string lower = Lower(Trim(text));
  if (lower == "integer") return ValueType::kInteger;
  if (lower == "string") return ValueType::kString;
  if (lower == "boolean") return ValueType::kBoolean;
  if (lower == "memoryblock") return ValueType::kMemoryBlock;
  if (lower == "folderitem") return ValueType::kFolderItem;
  return std::nullopt;
}

std::optional<Declaration> ParseDeclaration(std::string_view text) {
  Declaration out;
  std::string_view rest = text;
  const std::size_t open = rest.find('(');
  std::string_view head = rest;
  std::string_view tail;
  if (open != std::string_view::npos) {
    const std::size_t close = rest.find(')', open);
    // With no second '(' the search gives npos, the largest value, so the test passes; "F(a(b)" is
    // refused.
    if (close == std::string_view::npos || rest.find('(', open + 1) < close) return std::nullopt;
    head = rest.substr(0, open);
    const std::string_view params = rest.substr(open + 1, close - open - 1);
    tail = rest.substr(close + 1);
    if (!Trim(params).empty()) {
      std::size_t from = 0;
      while (true) {
        const std::size_t comma = params.find(',', from);
        // On the last parameter comma is npos, and substr cuts the oversized count at the end. "a
        // as integer," leaves an empty last piece, which ParseTyped refuses.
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
      // The tail is already trimmed, so a bare "as" is too short to match and is refused.
      if (Lower(tail.substr(0, 3)) != "as ") return std::nullopt;
      const auto type = ParseTypeName(tail.substr(3));
      if (!type) return std::nullopt;
      out.result = *type;
    }
    return out;
  }
  head = Trim(head);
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

}  // namespace refhost
