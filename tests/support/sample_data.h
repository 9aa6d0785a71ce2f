// Deterministic data for tests and fuzz seeds.
#pragma once

#include <cstddef>
#include <string>

namespace kwzsupport {

// Text-like, so that it compresses but not to nothing.
std::string SampleText(std::size_t size, unsigned seed = 1);
// Bytes that do not compress.
std::string RandomBytes(std::size_t size, unsigned seed = 1);

}  // namespace kwzsupport
