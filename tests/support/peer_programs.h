// Other programs that make and check our data (gzip(1), pigz, zopfli, python3), run through the
// shell. Built for Linux only: the Windows tests run under wine, where none of them is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kwzsupport {

// Whether the shell command `probe` exits with 0; its output is dropped.
bool PeerHere(const std::string& probe);
// The standard output of the shell command, or none when it does not exit with 0.
std::optional<std::string> PeerOutput(const std::string& command);
// `path` in single quotes, as the shell takes it.
std::string ShellQuoted(const std::filesystem::path& path);

}  // namespace kwzsupport
