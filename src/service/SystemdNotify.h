// Notifications to systemd for a unit of Type=notify ("READY=1", "STOPPING=1"). Sent only when
// systemd started the process (NOTIFY_SOCKET is set); otherwise nothing happens.
#pragma once

namespace ovag::service {

void notifySystemd(const char* state);

}  // namespace ovag::service
