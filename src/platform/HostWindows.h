// Messages to the windows of the host application. On this platform no host window exists, so
// nothing is sent; tests plug in a recording implementation.
#pragma once

#include <string>

namespace ovag::platform {

class HostWindows {
  public:
    virtual ~HostWindows() = default;
    // Sends `message` (both parameters 0) to the top-level window of class `windowClass`;
    // false when there is no such window.
    virtual bool sendToWindowClass(const std::string& windowClass, unsigned message) = 0;
};

// No host windows on this platform.
class NoHostWindows : public HostWindows {
  public:
    bool sendToWindowClass(const std::string&, unsigned) override { return false; }
};

}  // namespace ovag::platform
