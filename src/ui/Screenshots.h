// Renders every dialog of the tool into PNG files, filled with sample data and without user
// input (no request is sent): for the README and the docs.
#pragma once

#include <iosfwd>
#include <string>

namespace ovag::ui {

// Writes one PNG per dialog (one per card of the security dialog) into `directory`.
// Exit status as the tool's: 0 done, 1 a file could not be written.
int renderScreenshots(const std::string& directory, std::ostream& out, std::ostream& err);

}  // namespace ovag::ui
