// Messages to the windows of the host application. On this platform no host window exists, so
// nothing is sent; tests plug in a recording implementation.
#pragma once

#include <string>

namespace ovag::platform {

inline constexpr unsigned kWmClose = 0x0010;  // WM_CLOSE

class HostWindows {
  public:
    virtual ~HostWindows() = default;
    // Sends `message` (both parameters 0) to the top-level window of class `windowClass`;
    // false when there is no such window.
    virtual bool sendToWindowClass(const std::string& windowClass, unsigned message) = 0;
    // Whether a top-level window of class `windowClass` exists ("TOrvantaeWnd": the host
    // application is running). An implementation that sees no windows answers false.
    virtual bool windowExists(const std::string&) { return false; }
    // Sends `message` (both parameters 0) to the main form of this process; false when the
    // process has none (the daemon, and every process on this platform).
    virtual bool sendToMainForm(unsigned) { return false; }
};

// No host windows on this platform.
class NoHostWindows : public HostWindows {
  public:
    bool sendToWindowClass(const std::string&, unsigned) override { return false; }
};

}  // namespace ovag::platform
