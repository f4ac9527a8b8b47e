// Exception types shared by every layer. Failures are exceptions carrying a message.
#pragma once

#include <stdexcept>
#include <string>

namespace ovag {

// A text that is not a valid date, time or number.
class ConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be read or written.
class IoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace ovag
