/*
 * Builds repeatable test data from a size and a seed or period. The random bits are used directly,
 * without a library distribution, so a seed gives the same bytes on every platform.
 */
#include "tests/support/sample_data.h"

#include <iterator>
#include <random>

namespace kwzsupport {

std::string SampleText(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"the ",  "quick ", "brown ", "fox ",    "jumps ", "over ",
                                       "lazy ", "dog ",   "zlib ",  "stream ", "\n",     "12345 "};
  std::mt19937 random(seed);
  std::string out;
  // The longest word has 7 characters, so the overshoot before the final cut fits this reserve.
  out.reserve(size + 8);
  while (out.size() < size) out += kWords[random() % std::size(kWords)];
  out.resize(size);
  return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

std::string Periodic(std::size_t period, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % period);
  return out;
}

}  // namespace kwzsupport
