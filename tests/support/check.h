// How the shared helpers report a broken expectation: by throwing, which GoogleTest reports as a
// failure of the running test and which ends a fuzz run or a benchmark with the message.
#pragma once

#include <stdexcept>
#include <string>

namespace kwzsupport {

class CheckFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void Require(bool holds, const std::string& what) {
  if (!holds) throw CheckFailure(what);
}

}  // namespace kwzsupport
