// JSON written as it goes: the writer keeps the commas, the indentation and the nesting, so that
// the code that writes a document says only what is in it. A compact object or array stays on
// one line; any other puts each of its members on a line of its own, two spaces deeper.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kwzhost {

class JsonWriter {
 public:
  enum class Layout : std::uint8_t { kLines, kCompact };

  void BeginObject(Layout layout = Layout::kLines) { Open('{', layout); }
  void EndObject() { Close('}'); }
  void BeginArray(Layout layout = Layout::kLines) { Open('[', layout); }
  void EndArray() { Close(']'); }

  // The name of the next member of the object being written.
  JsonWriter& Key(std::string_view key);
  void String(std::string_view text);
  void Number(std::uint64_t value) { Value(std::to_string(value)); }
  void Bool(bool value) { Value(value ? "true" : "false"); }
  void Null() { Value("null"); }
  // A value already in JSON's form, such as a number written with a format of the caller's.
  void Value(std::string_view json);

  // The document, ended by a newline.
  std::string Finish() { return out_ + "\n"; }

 private:
  struct Level {
    Layout layout;
    bool empty = true;
  };
  void Open(char bracket, Layout layout);
  void Close(char bracket);
  // What goes before a value: its separator and indentation, unless it follows its key.
  void Separate();

  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace kwzhost
