// What a host sees of the plug-in: the records as they were handed over, what the host made of
// them, and every row it could not register.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kwz_version.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/file_version.h"
#include "tools/files.h"

namespace kwzhost {

namespace {

using kwz::HostWord;

const char* const kInfoHelp =
    "usage: kwzhost info [--json] [--host-version V] [--plugin PATH]\n"
    "\n"
    "Loads the plug-in as a host does and prints what the host sees: the interface version\n"
    "announced, each class with its dataSize, the dataOffset the host wrote, its properties\n"
    "and methods, then the global methods. Rows a host cannot register are flagged.\n"
    "\n"
    "  --json            print the same as JSON\n"
    "  --host-version V  the version the host reports (default 6.0; below 5.9 the plug-in\n"
    "                    hands over 3-word method records), or 'none' to withhold it\n"
    "  --plugin PATH     the plug-in to load (default: beside kwzhost, or $KWZ_PLUGIN)\n"
    "  -h, --help        this text\n"
    "\n"
    "Exit status: 0, or 1 when the plug-in cannot be loaded or a host would reject a record.\n";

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

// A null pointer in a record becomes an empty string, because building a std::string from null is
// undefined.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// "6.0" rather than "6", so that the text reads as the version number it is.
std::string VersionText(double version) {
  char text[32];
  std::snprintf(text, sizeof text,
                version == static_cast<double>(static_cast<long>(version)) ? "%.1f" : "%g",
                version);
  return text;
}

// Any word that is neither the direct-field marker nor zero counts as a function.
std::string AccessKind(HostWord word) {
  if (word == kwz::kDirectField) return "direct";
  return word == 0 ? "none" : "function";
}

// Sets the record as the plug-in gave it beside what the host kept under the same class name. When
// the host has no such class, info is null: dataOffset stays 0, destructorIsClose stays false and
// no row is marked registered.
ClassReport DescribeClass(const refhost::Host& host, const refhost::RegistrationEvent& event,
                          Report& report) {
  const kwz::ClassDefinition& record = event.classRecord;
  ClassReport out;
  out.name = Text(record.name);
  out.recordVersion = record.version;
  out.flags = record.flags;
  out.dataSize = record.dataSize;
  out.constructor = record.constructor != 0;
  out.destructor = record.destructor != 0;
  const refhost::ClassInfo* info = host.FindClass(out.name);
  if (info != nullptr) {
    out.dataOffset = info->dataOffset;
    const refhost::MethodInfo* close = info->FindMethod("Close");
    // Compares the destructor's word with the function the host holds for Close, so the report can
    // say that both are the same code.
    out.destructorIsClose = close != nullptr && close->function == record.destructor;
  }
  // The host skips a count whose table is missing without a word; a real host would read
  // through a null pointer.
  if (record.propertyCount != 0 && record.properties == nullptr) {
    report.problems.push_back("class " + out.name + ": propertyCount " +
                              std::to_string(record.propertyCount) + " without a property table");
  }
  for (const kwz::PropertyDefinition& row : event.properties) {
    PropertyRow p;
    p.name = Text(row.name);
    p.type = Text(row.typeName);
    p.getter = AccessKind(row.getter);
    p.setter = AccessKind(row.setter);
    p.offset = row.parameter;
    p.flags = row.flags;
    if (info != nullptr) {
      const refhost::PropertyInfo* known = info->FindProperty(p.name);
      // Finding the name is not enough: the accessors and the parameter must match too, so a row
      // whose name the host holds with other words is still flagged. Type and flags are not
      // compared.
      p.registered = known != nullptr && known->getter == row.getter &&
                     known->setter == row.setter && known->parameter == row.parameter;
    }
    out.properties.push_back(std::move(p));
  }
  const std::size_t words = event.methodRecordWords;
  // The method records lie end to end in one flat list of words. Seven words in records of 3 give
  // rows at 0 and 3; at 6 the test 6 + 3 <= 7 fails, so a partial record is not read. Without the
  // test for zero words the loop would never advance.
  for (std::size_t at = 0; words != 0 && at + words <= event.methodWords.size(); at += words) {
    const HostWord* row = event.methodWords.data() + at;
    MethodRow m;
    m.declaration = Text(reinterpret_cast<const char*>(row[2]));
    // A 3-word record has no flags: row[3] would be the first word of the next record, or lie past
    // the end of the list for the last one.
    if (words == 4) m.flags = row[3];
    if (info != nullptr) {
      for (const refhost::MethodInfo& known : info->methods) {
        // Both function and declaration must agree, which keeps apart rows that share only one of
        // them.
        if (known.function == row[0] && known.declarationText == m.declaration) m.registered = true;
      }
    }
    out.methods.push_back(std::move(m));
  }
  return out;
}

// The zlib version, read through the shared Version property of the first class that has it.
std::optional<std::string> ZlibVersion(refhost::Host& host) {
  for (const refhost::ClassInfo& c : host.Classes()) {
    const refhost::PropertyInfo* p = c.FindProperty("Version");
    // A Version of another type is passed over, since the value is fetched as a string below.
    if (p == nullptr || p->type != refhost::ValueType::kString) continue;
    refhost::ObjectRef object = host.NewObject(c.name);
    return object.Get<refhost::StringRef>("Version").Bytes();
  }
  return std::nullopt;
}

// Walks the registration events in the order the host kept them and sorts them into the report.
// The zlib version is read after the walk, and the host's errors are collected last, because
// creating an object can add to them.
Report Describe(Session& session, std::optional<double> hostVersion) {
  refhost::Host& host = session.host();
  Report report;
  report.plugin = session.pluginPath();
  report.pluginVersion = ReadFileVersion(report.plugin);
  report.hostVersion = hostVersion;
  report.wordBits = static_cast<int>(sizeof(HostWord) * 8);
  for (const refhost::RegistrationEvent& event : host.Events()) {
    switch (event.kind) {
      case refhost::RegistrationEvent::Kind::kPluginVersion:
        report.interfaceVersion = event.pluginVersion;
        break;
      case refhost::RegistrationEvent::Kind::kClass:
        if (event.address == nullptr) break;  // the host has already reported it
        // Each class overwrites this, so the report carries the record size of the last class
        // event that had a record.
        report.methodRecordWords = event.methodRecordWords;
        report.classes.push_back(DescribeClass(host, event, report));
        break;
      case refhost::RegistrationEvent::Kind::kMethod: {
        if (event.address == nullptr) break;
        MethodRow m;
        m.declaration = Text(event.method.declaration);
        m.flags = event.method.flags;
        const refhost::MethodInfo* known = nullptr;
        for (const refhost::MethodInfo& g : host.GlobalMethods()) {
          // The search goes on after a match; only whether one was found matters afterwards.
          if (g.function == event.method.function && g.declarationText == m.declaration) known = &g;
        }
        m.registered = known != nullptr;
        report.globals.push_back(std::move(m));
        break;
      }
    }
  }
  if (!report.interfaceVersion) report.problems.push_back("no interface version announced");
  report.zlibVersion = ZlibVersion(host);
  // The host's own findings first (the registration's, and any that creating the object for the
  // version caused), then what the host lets pass silently.
  std::vector<std::string> silent = std::move(report.problems);
  // This assignment replaces the whole list, so the problems gathered during the walk had to be
  // moved out first.
  report.problems = host.Errors();
  report.problems.insert(report.problems.end(), silent.begin(), silent.end());
  return report;
}

// ---- text ----

void PrintText(const Report& r) {
  std::printf("plug-in      %s\n", r.plugin.c_str());
  if (r.pluginVersion) {
    std::printf("plug-in      version %s (the file's %s)\n", r.pluginVersion->version.c_str(),
                r.pluginVersion->source);
  } else {
    std::printf("plug-in      no version (the file carries no version note or resource)\n");
  }
  std::printf("kwzhost      version %s\n", KWZ_VERSION);
  if (r.interfaceVersion) {
    std::printf("interface    version %d\n", *r.interfaceVersion);
  } else {
    std::printf("interface    no version announced\n");
  }
  if (r.hostVersion) {
    std::printf("host         reports version %s", VersionText(*r.hostVersion).c_str());
  } else {
    std::printf("host         reports no version");
  }
  std::printf("; %d-bit record words; method records of %zu words\n", r.wordBits,
              r.methodRecordWords);
  if (r.zlibVersion) std::printf("zlib         %s\n", r.zlibVersion->c_str());
  for (const ClassReport& c : r.classes) {
    std::printf("\nclass %s\n", c.name.c_str());
    std::printf(
        "  record version %zu, flags %zu, dataSize %zu, dataOffset %zu (written by the host)\n",
        static_cast<std::size_t>(c.recordVersion), static_cast<std::size_t>(c.flags),
        static_cast<std::size_t>(c.dataSize), static_cast<std::size_t>(c.dataOffset));
    std::printf("  constructor %s, destructor %s\n", c.constructor ? "yes" : "none",
                c.destructorIsClose ? "is Close" : (c.destructor ? "yes" : "none"));
    std::printf("  properties (%zu)\n", c.properties.size());
    for (const PropertyRow& p : c.properties) {
      std::string access;
      if (p.getter == "direct" && p.setter == "direct") {
        access = "direct field at offset " + std::to_string(p.offset);
      } else {
        access =
            "getter " + p.getter + ", " + (p.setter == "none" ? "read-only" : "setter " + p.setter);
      }
      std::printf("    %-14s %-8s %s%s\n", p.name.c_str(), p.type.c_str(), access.c_str(),
                  p.registered ? "" : "   << not registered");
    }
    std::printf("  methods (%zu)\n", c.methods.size());
    for (const MethodRow& m : c.methods) {
      std::printf("    %s%s\n", m.declaration.c_str(), m.registered ? "" : "   << not registered");
    }
  }
  std::printf("\nglobal methods (%zu)\n", r.globals.size());
  for (const MethodRow& m : r.globals) {
    std::printf("  %s%s\n", m.declaration.c_str(), m.registered ? "" : "   << not registered");
  }
  if (r.problems.empty()) {
    std::printf("\nproblems: none\n");
  } else {
    std::printf("\nproblems (%zu)\n", r.problems.size());
    for (const std::string& p : r.problems) std::printf("  %s\n", p.c_str());
  }
}

// ---- JSON ----

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Number(HostWord value) { return std::to_string(value); }
const char* Bool(bool value) { return value ? "true" : "false"; }

std::string MethodJson(const MethodRow& m) {
  std::string out = "{\"declaration\": " + Quote(m.declaration);
  if (m.flags) out += ", \"flags\": " + Number(*m.flags);
  return out + ", \"registered\": " + Bool(m.registered) + "}";
}

void PrintJson(const Report& r) {
  std::string out = "{\n";
  out += "  \"plugin\": " + Quote(r.plugin) + ",\n";
  out += "  \"pluginVersion\": " +
         (r.pluginVersion ? Quote(r.pluginVersion->version) : std::string("null")) + ",\n";
  out += "  \"kwzhostVersion\": " + Quote(KWZ_VERSION) + ",\n";
  out += "  \"hostVersion\": " + (r.hostVersion ? VersionText(*r.hostVersion) : "null") + ",\n";
  out += "  \"wordBits\": " + std::to_string(r.wordBits) + ",\n";
  out += "  \"interfaceVersion\": " +
         (r.interfaceVersion ? std::to_string(*r.interfaceVersion) : std::string("null")) + ",\n";
  out += "  \"methodRecordWords\": " + std::to_string(r.methodRecordWords) + ",\n";
  out +=
      "  \"zlibVersion\": " + (r.zlibVersion ? Quote(*r.zlibVersion) : std::string("null")) + ",\n";
  out += "  \"classes\": [";
  for (std::size_t i = 0; i < r.classes.size(); ++i) {
    const ClassReport& c = r.classes[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\n";
    out += "      \"name\": " + Quote(c.name) + ",\n";
    out += "      \"recordVersion\": " + Number(c.recordVersion) + ",\n";
    out += "      \"flags\": " + Number(c.flags) + ",\n";
    out += "      \"dataSize\": " + Number(c.dataSize) + ",\n";
    out += "      \"dataOffset\": " + Number(c.dataOffset) + ",\n";
    out += std::string("      \"constructor\": ") + Bool(c.constructor) + ",\n";
    out += std::string("      \"destructor\": ") + Bool(c.destructor) + ",\n";
    out += std::string("      \"destructorIsClose\": ") + Bool(c.destructorIsClose) + ",\n";
    out += "      \"properties\": [";
    for (std::size_t j = 0; j < c.properties.size(); ++j) {
      const PropertyRow& p = c.properties[j];
      out += j == 0 ? "\n" : ",\n";
      out += "        {\"name\": " + Quote(p.name) + ", \"type\": " + Quote(p.type) +
             ", \"getter\": " + Quote(p.getter) + ", \"setter\": " + Quote(p.setter);
      if (p.getter == "direct") out += ", \"offset\": " + Number(p.offset);
      out += ", \"flags\": " + Number(p.flags) + ", \"registered\": " + Bool(p.registered) + "}";
    }
    out += c.properties.empty() ? "],\n" : "\n      ],\n";
    out += "      \"methods\": [";
    for (std::size_t j = 0; j < c.methods.size(); ++j) {
      out += j == 0 ? "\n" : ",\n";
      out += "        " + MethodJson(c.methods[j]);
    }
    out += c.methods.empty() ? "]\n" : "\n      ]\n";
    out += "    }";
  }
  out += r.classes.empty() ? "],\n" : "\n  ],\n";
  out += "  \"globalMethods\": [";
  for (std::size_t i = 0; i < r.globals.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += "    " + MethodJson(r.globals[i]);
  }
  out += r.globals.empty() ? "],\n" : "\n  ],\n";
  out += "  \"problems\": [";
  for (std::size_t i = 0; i < r.problems.size(); ++i) {
    out += (i == 0 ? "\n    " : ",\n    ") + Quote(r.problems[i]);
  }
  out += r.problems.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  std::fputs(out.c_str(), stdout);
}

std::optional<double> ParseHostVersion(const std::string& text) {
  if (text == "none") return std::nullopt;
  std::size_t used = 0;
  double version = 0;
  try {
    version = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size()) throw UsageError("--host-version wants a number or 'none'");
  return version;
}

}  // namespace

int RunInfo(const Arguments& args) {
  const ParsedArguments parsed =
      ParseArguments(args, {{0, "json", false}, {0, "host-version", true}});
  // Help is answered before the operands are checked and before a plug-in is loaded.
  if (parsed.Has('h')) {
    std::fputs(kInfoHelp, stdout);
    return 0;
  }
  if (!parsed.operands.empty()) throw UsageError("info takes no operands");
  const std::optional<std::string> versionText = parsed.Value("host-version");
  // Leaving the option out gives 6.0, while 'none' gives an empty optional, so the two stay
  // distinct up to the host's options.
  const std::optional<double> hostVersion = versionText ? ParseHostVersion(*versionText) : 6.0;
  refhost::Options options;
  options.version = hostVersion;
  // The session is created outside the try block, so a Failure thrown while it is set up goes to
  // the caller instead of being printed here.
  Session session(parsed, options);
  try {
    // The report is complete before the first line is printed, so a Failure in Describe leaves no
    // half-written report on standard output.
    const Report report = Describe(session, hostVersion);
    if (parsed.Has("json")) {
      PrintJson(report);
    } else {
      PrintText(report);
    }
    return report.problems.empty() ? 0 : 1;
  } catch (const Failure& failure) {
    PrintMessage(failure.what());
    return 1;
  }
}

}  // namespace kwzhost
