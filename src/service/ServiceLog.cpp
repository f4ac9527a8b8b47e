/*
 * Hands each line to ScriviLogOrStderr, with the application directory looked up at every call.
 */
#include "service/ServiceLog.h"

#include "platform/Host.h"
#include "settings/DiagnosticLog.h"

namespace ovag::service {

void logLine(const std::string& text) {
    ScriviLogOrStderr(platform::applicationDirectory(), text);
}

}  // namespace ovag::service
