// `OVAgGoogleSvc authorize`: connects this computer's service to a Google account. Prints
// Google's authorisation address (and its QR code), takes Google's answer from a one-shot
// listener on 127.0.0.1 or from what the administrator pastes, stores the code for the service
// and logs in once, recording the account's primary calendar.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace ovag::service {

// `args` are the words after "authorize": [--timeout SECONDS] [--no-qr], or --code -.
// Pasted answers are read from this process's standard input; `in` gives the code of
// "--code -". Returns 0 when connected, 1 when cancelled, timed out or refused by Google, 2
// for a bad command line.
int runAuthorizeCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                        std::ostream& err);

}  // namespace ovag::service
