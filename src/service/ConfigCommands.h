// "config show | get KEY | set KEY VALUE | add-database PATH | remove-database PATH": reads
// and writes ZazariSync.cpd of the application directory through TZazariSync.
#pragma once

#include <iostream>

#include <ostream>
#include <string>
#include <vector>

namespace ovag::service {

// `args` follow the word "config". Returns the exit status: 0 done, 1 the settings file could
// not be used, 2 a bad command or value (including a duplicate or absent database).
// `in` gives the secret of "column-key" and "encipher-key", read from standard input so that
// it never shows on a command line.
int runConfigCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     std::istream& in = std::cin);

}  // namespace ovag::service
