// The desktop tool's commands: each runs one job of the engine on a worker thread, with the
// tool's dialogs as the user side, while the GUI thread serves the dialogs.
//   ovaggoogle-desk [--dir DIR] authorize [--paste] | associate AGENDA | trash CALENDAR |
//                   create-calendars | remove-calendars | sync
//   ovaggoogle-desk --screenshots DIR
//   ovaggoogle-desk URL        (started by the browser: hands the redirect to the wait dialog)
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ovag::ui {

// Exit statuses: 0 done, 1 failed, 2 bad command line.
int runDeskTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Whether `arg` is a URL the browser hands over ("scheme:…"), rather than a command.
bool isRedirectArgument(const std::string& arg);

}  // namespace ovag::ui
