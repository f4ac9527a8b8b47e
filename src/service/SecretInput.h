// Secrets typed by the administrator: read from standard input, never taken from the command
// line, where the process list and the shell's history would keep them.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace ovag::service {

// One line of `in` (a trailing CR dropped); nothing at the end of the input. When `in` is this
// process's standard input and that is a terminal, `prompt` is written to `promptTo` first and
// the typed characters are not echoed.
std::optional<std::string> readSecretLine(std::istream& in, std::ostream& promptTo,
                                          const std::string& prompt);

}  // namespace ovag::service
