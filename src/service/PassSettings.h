// What one pass needs, read afresh at every tick: the service settings (ZazariSync.cpd) and
// this computer's Google tokens (SyncGoogle.ini), and the database list document built from
// them. Plain C++: no Qt here.
#pragma once

#include <string>
#include <vector>

namespace ovag::service {

inline constexpr int kDefaultTimerSync = 15;   // minutes, when the settings hold none
inline constexpr int kMinTimerSync = 1;        // never a busy loop
inline constexpr int kMaxTimerSync = 24 * 60;  // one day

struct PassSettings {
    int minutes = kDefaultTimerSync;     // between the end of a pass and the next tick
    std::string authorizationCode;       // empty: Google not authorised on this computer
    std::vector<std::string> databases;  // the lines of FileList
    // Settings problems worked around (file unusable, TimerSync not valid or out of range):
    // one text each, in Italian like every line of the diagnostic log.
    std::vector<std::string> notices;
    // Why no pass can run although it may be due (SyncGoogle.ini unreadable); "" otherwise.
    std::string failure;
};

// How the service follows changes between the timer's passes (OVAgGoogle.ini).
struct WatchSettings {
    bool localChanges = true;  // [Database] WatchChanges: agenda tables signal their changes
    int checkSeconds = 5;      // [Database] CheckSeconds: MySQL change counts read (1 to 300)
    int pollSeconds = 60;      // [Google] PollSeconds: Google asked (10 to 3600; 0: never)
    std::vector<std::string> notices;  // values out of range or not numbers, worked around
};
WatchSettings readWatchSettings(const std::string& applicationDirectory);

// Reads the settings file and this computer's tokens. Raises only on failures of the settings
// object itself.
PassSettings readPassSettings();

// TimerSync as the schedule uses it: a value below 1 minute or above a day is brought into
// that range, with a notice saying so.
int boundedTimerSync(int minutes, std::string& notice);

// The lines of FileList: split at LF, a trailing CR dropped, empty lines left out (they name
// no database).
std::vector<std::string> fileListLines(const std::string& text);
std::string joinFileList(const std::vector<std::string>& lines);

}  // namespace ovag::service
