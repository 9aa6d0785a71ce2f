/*
 * Turns a filled Report into aligned text or a JSON document on standard output. Both printers
 * only read the report, and each names the fields it shows by hand, so a new field has to be added
 * to each of them. A missing fact becomes a phrase or a dropped line in the text and null in the
 * JSON, except for a method's flags, whose key is left out. The two share the formatting of the
 * host version, while the JSON side writes class methods and global methods through one helper.
 */
#include "tools/commands/info_report.h"

#include <cstdio>

#include "kwz_version.h"
#include "tools/commands/json_writer.h"

namespace kwzhost {

namespace {

// "6.0" rather than "6", so that the text reads as the version number it is.
std::string VersionText(double version) {
  char text[32];
  // A version is whole when the trip through long changes nothing: 6.0 becomes 6 and compares
  // equal, so \"%.1f\" gives 6.0, while 5.85 becomes 5, differs, and \"%g\" gives 5.85. \"%g\"
  // keeps six significant digits.
  std::snprintf(text, sizeof text,
                version == static_cast<double>(static_cast<long>(version)) ? "%.1f" : "%g",
                version);
  return text;
}

// Writes the array as the value of a key, so the caller must have written that key just before. A
// record without flags gets no \"flags\" member at all, which keeps it apart from one whose flags
// are 0.
void WriteMethods(JsonWriter& json, const std::vector<MethodRow>& methods) {
  json.BeginArray();
  for (const MethodRow& m : methods) {
    json.BeginObject(JsonWriter::Layout::kCompact);
    json.Key("declaration").String(m.declaration);
    if (m.flags) json.Key("flags").Number(*m.flags);
    json.Key("registered").Bool(m.registered);
    json.EndObject();
  }
  json.EndArray();
}

}  // namespace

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
  // Completes the host line, which both branches above leave without a newline.
  std::printf("; %d-bit record words; method records of %zu words\n", r.wordBits,
              r.methodRecordWords);
  if (r.zlibVersion) std::printf("zlib         %s\n", r.zlibVersion->c_str());
  for (const ClassReport& c : r.classes) {
    std::printf("\nclass %s\n", c.name.c_str());
    // The casts make each argument the type that %zu expects, whatever integer type HostWord is;
    // printf cannot convert a mismatched argument.
    std::printf(
        "  record version %zu, flags %zu, dataSize %zu, dataOffset %zu (written by the host)\n",
        static_cast<std::size_t>(c.recordVersion), static_cast<std::size_t>(c.flags),
        static_cast<std::size_t>(c.dataSize), static_cast<std::size_t>(c.dataOffset));
    // Being Close wins over merely having a destructor, so the text shows one of three words,
    // where the JSON gives two separate booleans.
    std::printf("  constructor %s, destructor %s\n", c.constructor ? "yes" : "none",
                c.destructorIsClose ? "is Close" : (c.destructor ? "yes" : "none"));
    std::printf("  properties (%zu)\n", c.properties.size());
    for (const PropertyRow& p : c.properties) {
      std::string access;
      // Only a pair that is direct both ways is shortened to its offset. A direct getter with no
      // setter reads \"getter direct, read-only\", and the offset then appears in the JSON alone.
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

void PrintJson(const Report& r) {
  using Layout = JsonWriter::Layout;
  JsonWriter json;
  // Writes exactly one value, the content or null. Each use follows a Key, which would otherwise
  // be left without a value and spoil the document.
  const auto optional = [&json](const auto& value, auto write) {
    if (value) {
      write(*value);
    } else {
      json.Null();
    }
  };
  const auto text = [&json](const std::string& value) { json.String(value); };
  json.BeginObject();
  json.Key("plugin").String(r.plugin);
  json.Key("pluginVersion");
  optional(r.pluginVersion, [&](const FileVersion& v) { json.String(v.version); });
  json.Key("kwzhostVersion").String(KWZ_VERSION);
  json.Key("hostVersion");
  // Goes in as ready-made JSON, so that 6.0 remains an unquoted number and keeps its \".0\".
  optional(r.hostVersion, [&](double v) { json.Value(VersionText(v)); });
  json.Key("wordBits").Number(static_cast<std::uint64_t>(r.wordBits));
  json.Key("interfaceVersion");
  // The interface version is signed, while Number takes an unsigned 64-bit value: -1 would come
  // out as 18446744073709551615. Its decimal text is therefore written directly.
  optional(r.interfaceVersion, [&](std::int32_t v) { json.Value(std::to_string(v)); });
  json.Key("methodRecordWords").Number(r.methodRecordWords);
  json.Key("zlibVersion");
  optional(r.zlibVersion, text);
  json.Key("classes").BeginArray();
  for (const ClassReport& c : r.classes) {
    json.BeginObject();
    json.Key("name").String(c.name);
    json.Key("recordVersion").Number(c.recordVersion);
    json.Key("flags").Number(c.flags);
    json.Key("dataSize").Number(c.dataSize);
    json.Key("dataOffset").Number(c.dataOffset);
    json.Key("constructor").Bool(c.constructor);
    json.Key("destructor").Bool(c.destructor);
    json.Key("destructorIsClose").Bool(c.destructorIsClose);
    json.Key("properties").BeginArray();
    for (const PropertyRow& p : c.properties) {
      json.BeginObject(Layout::kCompact);
      json.Key("name").String(p.name);
      json.Key("type").String(p.type);
      json.Key("getter").String(p.getter);
      json.Key("setter").String(p.setter);
      // The row's parameter is reported as an offset only when the getter reads a field directly.
      if (p.getter == "direct") json.Key("offset").Number(p.offset);
      json.Key("flags").Number(p.flags);
      json.Key("registered").Bool(p.registered);
      json.EndObject();
    }
    json.EndArray();
    json.Key("methods");
    WriteMethods(json, c.methods);
    json.EndObject();
  }
  json.EndArray();
  json.Key("globalMethods");
  WriteMethods(json, r.globals);
  json.Key("problems").BeginArray();
  for (const std::string& p : r.problems) json.String(p);
  json.EndArray();
  json.EndObject();
  // Nothing is printed until the document is complete, so a failure while building it leaves no
  // half document. fputs stops at a zero byte, but String has escaped such bytes in the text it
  // was given.
  std::fputs(json.Finish().c_str(), stdout);
}

}  // namespace kwzhost
