// The one exception type of the data-access layer: every failure of a connection, a statement,
// a conversion or a misuse of a query raises it, carrying the database's own message text.
#pragma once

#include <stdexcept>
#include <string>

namespace ovag::db {

class DatabaseError : public std::runtime_error {
  public:
    explicit DatabaseError(const std::string& message, std::string nativeCode = {})
        : std::runtime_error(message), nativeCode_(std::move(nativeCode)) {}

    // The server's own error number when it gave one (MySQL "1062", Firebird SQLCODE "-204"),
    // otherwise empty.
    const std::string& nativeCode() const { return nativeCode_; }

  private:
    std::string nativeCode_;
};

}  // namespace ovag::db
