// The service's own lines in the diagnostic log. Writing the log must never end the service:
// when the log cannot be written the line goes to standard error (the journal under systemd).
#pragma once

#include <string>

namespace ovag::service {

void logLine(const std::string& text);

}  // namespace ovag::service
