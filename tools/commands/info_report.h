// What `kwzhost info` reports of a plug-in: the records as they were handed over, what the host
// made of them, and every row it could not register; and the report as text and as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "refhost/reference_host.h"
#include "tools/commands/file_version.h"

namespace kwzhost {

using kwz::HostWord;

struct PropertyRow {
  std::string name;
  std::string type;
  std::string getter;  // "direct", "function" or "none"
  std::string setter;  // "direct", "function" or "none" (read-only)
  HostWord offset = 0;
  HostWord flags = 0;
  bool registered = false;
};

struct MethodRow {
  std::string declaration;
  std::optional<HostWord> flags;  // compact records have none
  bool registered = false;
};

struct ClassReport {
  std::string name;
  HostWord recordVersion = 0;
  HostWord flags = 0;
  HostWord dataSize = 0;
  HostWord dataOffset = 0;
  bool constructor = false;
  bool destructor = false;
  bool destructorIsClose = false;
  std::vector<PropertyRow> properties;
  std::vector<MethodRow> methods;
};

struct Report {
  std::string plugin;
  std::optional<FileVersion> pluginVersion;  // read from the file, not from what it registers
  std::optional<double> hostVersion;
  int wordBits = 0;
  std::optional<std::int32_t> interfaceVersion;
  std::size_t methodRecordWords = 0;
  std::vector<ClassReport> classes;
  std::vector<MethodRow> globals;
  std::optional<std::string> zlibVersion;
  std::vector<std::string> problems;
};

void PrintText(const Report& report);
void PrintJson(const Report& report);

}  // namespace kwzhost
