// Prints a file's version resource as Windows itself reads it (GetFileVersionInfo and
// VerQueryValue, what Explorer's file properties show), one "name<TAB>value" line each.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

// Each DWORD packs two 16-bit fields, the upper one first: high 0x00010002 and low 0x00030004
// print as 1.2.3.4.
void PrintNumbers(const char* name, DWORD high, DWORD low) {
  std::printf("%s\t%lu.%lu.%lu.%lu\n", name, high >> 16, high & 0xFFFFu, low >> 16, low & 0xFFFFu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_probe FILE\n");
    return 2;
  }
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &unused);
  if (size == 0) {
    std::fprintf(stderr, "%s has no version resource\n", argv[1]);
    return 1;
  }
  std::vector<char> data(size);
  void* value = nullptr;
  UINT length = 0;
  // The path "\" selects the fixed block. VerQueryValueA copies nothing: it points `value` into
  // `data`, so the vector has to outlive every use of the pointer, and the length is checked
  // before the cast below relies on it.
  if (!GetFileVersionInfoA(argv[1], 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    std::fprintf(stderr, "%s: the version resource cannot be read\n", argv[1]);
    return 1;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  PrintNumbers("FILEVERSION", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  PrintNumbers("PRODUCTVERSION", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  std::printf("FILETYPE\t%lu\n", fixed->dwFileType);

  // The texts sit under the language and code page that the Translation block names.
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    std::fprintf(stderr, "%s: no Translation block\n", argv[1]);
    return 1;
  }
  // Four bytes make one pair of language and code page. When the block lists several pairs, the
  // first alone is used.
  const auto* translation = static_cast<const WORD*>(value);
  const char* const names[] = {"FileDescription",  "FileVersion", "InternalName",  "LegalCopyright",
                               "OriginalFilename", "ProductName", "ProductVersion"};
  for (const char* name : names) {
    char path[128];
    // The two numbers become eight hex digits: 0x0409 and 0x04B0 with ProductName give
    // \StringFileInfo\040904b0\ProductName.
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation[0],
                  translation[1], name);
    // A text the file lacks is left out without an error, so the exit code stays 0 and the output
    // may have fewer lines.
    if (VerQueryValueA(data.data(), path, &value, &length) && length > 0) {
      std::printf("%s\t%s\n", name, static_cast<const char*>(value));
    }
  }
  return 0;
}
