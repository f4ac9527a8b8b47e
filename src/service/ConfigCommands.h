// "config show | get KEY | set KEY [VALUE|-] | add-database [PATH|-] | remove-database
// [PATH|-]": reads and writes ZazariSync.cpd of the application directory through TZazariSync.
// Secrets (the password, a database path, which may hold one) left out or given as "-" are read
// from standard input; shown, passwords are masked.
#pragma once

#include <iostream>

#include <ostream>
#include <string>
#include <vector>

namespace ovag::service {

// `args` follow the word "config". Returns the exit status: 0 done, 1 the settings file could
// not be used, 2 a bad command or value (including a duplicate or absent database).
// `in` gives the secrets: of "column-key", "encipher-key" and "cloud-login", and of "set" and
// "add-database"/"remove-database" when their value is left out or "-", read from standard
// input so that they never show on a command line (without echo when it is a terminal).
int runConfigCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     std::istream& in = std::cin);

}  // namespace ovag::service
