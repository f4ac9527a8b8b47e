// What one job did, for the log and for a command-line run.
#pragma once

#include <string>

namespace ovag {

struct PassSummary {
    bool loginFailed = false;
    int databases = 0;        // served to the end
    int databasesFailed = 0;  // skipped: not opened, no settings, no calendar list, an error
    int agendas = 0;
    int sentToGoogle = 0;  // inserts and changes Google accepted
    int deletedOnGoogle = 0;
    int writtenLocally = 0;  // Google events written into agenda rows
    int deletedLocally = 0;  // Google cancellations applied
    int conflicts = 0;       // changes made on both sides; the later one won
    int skipped = 0;         // events that cannot be written (all-day events)
    int failures = 0;        // single changes that failed (see the log)

    std::string text() const;
};

}  // namespace ovag
