#include "service/ServiceLog.h"

#include <cstdio>
#include <exception>

#include "settings/DiagnosticLog.h"

namespace ovag::service {

void logLine(const std::string& text) {
    try {
        ScriviLog(text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s (log not written: %s)\n", text.c_str(), e.what());
    }
}

}  // namespace ovag::service
