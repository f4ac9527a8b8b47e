#include "service/SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace ovag::service {

void notifySystemd(const char* state) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (!socket || !*socket) return;
    // A failed notification is not fatal: systemd then times the start out and says so.
    sd_notify(0, state);
}

}  // namespace ovag::service
