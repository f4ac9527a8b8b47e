// The priority of a line of the diagnostic log, for the system journal. The log itself keeps
// one format with no levels; its lines say in words what went wrong, and these words decide:
// a failure is an error, a change held back or given up for now is a warning, the rest is
// information.
#pragma once

#include <string>

namespace ovag {

enum class LogPriority { Error = 3, Warning = 4, Info = 6 };

LogPriority logPriority(const std::string& text);

// Whether this process's standard error is read by the system journal (systemd sets
// JOURNAL_STREAM for a service whose output goes there).
bool standardErrorIsJournal();

// Writes `text` to standard error with the journal's priority prefix ("<3>" …), every physical
// line of it prefixed so that each becomes one entry of that priority.
void writeToJournal(LogPriority priority, const std::string& text);

}  // namespace ovag
