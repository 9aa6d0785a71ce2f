// What a host sees of the plug-in: the records as they were handed over, what the host made of
// them, and every row it could not register.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kwz_version.h"
#include "tools/commands/command_line.h"
#include "tools/commands/commands.h"
#include "tools/commands/file_version.h"
#include "tools/commands/info_report.h"
#include "tools/system/files.h"

namespace kwzhost {

namespace {

// The text states the default of 6.0 that RunInfo sets when the option is absent, and the exit
// statuses it returns; change them together.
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

// Gives an empty string for a null pointer, since building a std::string from null is undefined
// and the names and declarations in the records come from the plug-in as they are.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// An accessor word holds one of three things: the marker kDirectField, zero for no accessor, or
// otherwise a function. The marker is compared first, so that it is not taken for a function.
std::string AccessKind(HostWord word) {
  if (word == kwz::kDirectField) return "direct";
  return word == 0 ? "none" : "function";
}

// Sets the record as handed over beside the class the host keeps under the same name. When the
// host has no such class, info is null: dataOffset stays 0 and the property and method rows all
// stay unregistered. The report is passed in only so that a problem can be added to it.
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
    // True only when the host registered a method named Close and its function is the very one the
    // record gives as destructor.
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
      // Finding the name is not enough: if two rows share a name and the host kept one, the other
      // would pass for registered. Getter, setter and parameter must agree as well, so only the
      // row the host really holds counts.
      p.registered = known != nullptr && known->getter == row.getter &&
                     known->setter == row.setter && known->parameter == row.parameter;
    }
    out.properties.push_back(std::move(p));
  }
  const std::size_t words = event.methodRecordWords;
  // The method records lie end to end in one flat array of words, and the step is the record's
  // size. With 8 words and 4-word records, rows start at 0 and 4, and at 8 the test 12 <= 8 ends
  // the loop. An incomplete record at the end is left out, and a size of 0, which would never
  // advance, skips the loop.
  for (std::size_t at = 0; words != 0 && at + words <= event.methodWords.size(); at += words) {
    const HostWord* row = event.methodWords.data() + at;
    MethodRow m;
    // Within a row, word 0 is the function, word 2 the address of the declaration text, and word 3
    // the flags, which exist only in 4-word records. Reading row[3] of a 3-word record would take
    // the next record's function, or run past the array.
    m.declaration = Text(reinterpret_cast<const char*>(row[2]));
    if (words == 4) m.flags = row[3];
    if (info != nullptr) {
      for (const refhost::MethodInfo& known : info->methods) {
        if (known.function == row[0] && known.declarationText == m.declaration) m.registered = true;
      }
    }
    out.methods.push_back(std::move(m));
  }
  return out;
}

// Replays the host's registration events in their order and turns each into a part of the report.
// Rows are checked against what the host holds by now, not at the moment of the event.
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
        // Each class described overwrites this, so the report shows the size used by the last one,
        // and 0 when there was none.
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
  // This assignment replaces the whole list, so the problems gathered above must be moved out
  // first. Errors() is read after ZlibVersion, so that errors caused by that call are in the list
  // too.
  report.problems = host.Errors();
  report.problems.insert(report.problems.end(), silent.begin(), silent.end());
  return report;
}

// An empty result means that the host is to report no version, not that parsing failed; text that
// is no number throws instead.
std::optional<double> ParseHostVersion(const std::string& text) {
  if (text == "none") return std::nullopt;
  const std::optional<double> version = WholeDouble(text);
  if (!version) throw UsageError("--host-version wants a number or 'none'", "info");
  return version;
}

}  // namespace

// Help and usage errors are settled before the Session is made, so they need no plug-in. The
// Session is built outside the try block: what its constructor throws goes to the caller, while a
// Failure from describing or printing is printed here and gives 1.
int RunInfo(const Arguments& args) {
  const ParsedArguments parsed =
      ParseArguments("info", args, {{0, "json", false}, {0, "host-version", true}});
  if (parsed.Has('h')) {
    std::fputs(kInfoHelp, stdout);
    return 0;
  }
  if (!parsed.operands.empty()) throw UsageError("info takes no operands", "info");
  const std::optional<std::string> versionText = parsed.Value("host-version");
  // Three cases meet here: no option gives 6.0, 'none' gives an empty optional, and a number gives
  // itself.
  const std::optional<double> hostVersion = versionText ? ParseHostVersion(*versionText) : 6.0;
  refhost::Options options;
  options.version = hostVersion;
  Session session(parsed, options);
  try {
    const Report report = Describe(session, hostVersion);
    if (parsed.Has("json")) {
      PrintJson(report);
    } else {
      PrintText(report);
    }
    // The report is printed in full either way; a single problem is enough for status 1.
    return report.problems.empty() ? 0 : 1;
  } catch (const Failure& failure) {
    PrintMessage(failure.what());
    return 1;
  }
}

}  // namespace kwzhost
