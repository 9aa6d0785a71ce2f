/*
 * Checks ParseDeclaration from both sides: a well-formed declaration must give back its name, its
 * parameter types in order and its result type, and a malformed one must give no value.
 */
#include <gtest/gtest.h>

#include "refhost/reference_host.h"

namespace refhost {
namespace {

using VT = ValueType;

TEST(DeclarationTest, ParsesEveryShapeTheHostKnows) {
  const struct {
    const char* text;
    const char* name;
    // Types only, in the order declared; a parameter's own name, such as "buf", is not compared.
    std::vector<VT> params;
    VT result;
  } cases[] = {
      {"Close", "Close", {}, VT::kNone},
      {"InputAvail as integer", "InputAvail", {}, VT::kInteger},
      {"InitZip(level as integer)", "InitZip", {VT::kInteger}, VT::kNone},
      {"SetInput(data as string) as boolean", "SetInput", {VT::kString}, VT::kBoolean},
      {"CompressZLibKWZ(buf as string,level as integer) as string",
       "CompressZLibKWZ",
       {VT::kString, VT::kInteger},
       VT::kString},
      {"CRC32MemoryKWZ(crc as integer, buf as memoryblock, offset as integer, length as integer) "
       "as integer",
       "CRC32MemoryKWZ",
       {VT::kInteger, VT::kMemoryBlock, VT::kInteger, VT::kInteger},
       VT::kInteger},
      {"Open(file as folderitem, mode as string) as boolean",
       "Open",
       {VT::kFolderItem, VT::kString},
       VT::kBoolean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseDeclaration(c.text);
    // Must be fatal, as the checks below dereference the optional; a refused row therefore also
    // ends the test before later rows run.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->params, c.params);
    EXPECT_EQ(parsed->result, c.result);
  }
}

TEST(DeclarationTest, RefusesWhatTheHostCannotRegister) {
  // "Close" alone parses above, so "Close(" is refused for its parenthesis; "Read(data as double)"
  // is refused for its type, not its shape.
  for (const char* text : {"", "Close(", "Open(file as folderitem", "Read(data) as string",
                           "Read(data as double)", "Name as", "Bad Name", "F(x as integer) as",
                           "F(x as integer) returns string", "1Name", "F(,)"}) {
    EXPECT_FALSE(ParseDeclaration(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace refhost
