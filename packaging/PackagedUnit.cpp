// Prints the systemd unit the Debian package ships: the same confined unit that
// `OVAgGoogleSvc install --user` writes, for the packaged program, its account and its
// application directory. Run at build time; never installed.
#include <iostream>

#include "service/SystemdUnit.h"

int main() {
    ovag::service::UnitOptions options;
    options.executable = "/usr/bin/OVAgGoogleSvc";
    options.appDirectory = "/var/lib/ovaggoogle";
    options.passDirectory = true;
    options.user = "ovaggoogle";
    std::cout << ovag::service::unitFileText(options);
    return 0;
}
