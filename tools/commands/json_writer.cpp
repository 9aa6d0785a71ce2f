/*
 * Builds the document in one string, with a stack of open levels deciding what goes before each
 * value and each closing bracket. Each Close needs its Open, since it reads the top of that stack
 * unchecked.
 */
#include "tools/commands/json_writer.h"

#include <cstdio>

namespace kwzhost {

void JsonWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.layout == Layout::kCompact) {
    if (!level.empty) out_ += ", ";
  } else {
    out_ += level.empty ? "\n" : ",\n";
    out_.append(2 * levels_.size(), ' ');
  }
  level.empty = false;
}

void JsonWriter::Open(char bracket, Layout layout) {
  Separate();
  out_ += bracket;
  levels_.push_back({layout});
}

void JsonWriter::Close(char bracket) {
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.layout == Layout::kLines && !level.empty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  // The name itself takes the comma and indentation; afterKey_ then makes the value's own Separate
  // add nothing.
  String(key);
  out_ += ": ";
  afterKey_ = true;
  return *this;
}

void JsonWriter::String(std::string_view text) {
  Separate();
  out_ += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out_ += escaped;
    } else {
      out_ += c;
    }
  }
  out_ += '"';
}

void JsonWriter::Value(std::string_view json) {
  Separate();
  out_ += json;
}

}  // namespace kwzhost
