/*
 * Builds what each pass and the change watch need. readPassSettings gathers TimerSync, brought
 * into range by boundedTimerSync, this computer's authorisation code and the FileList lines,
 * turning each problem it works around into a notice. Only unreadable tokens set `failure`, and
 * then the result comes back before the database list is filled. readWatchSettings reads the two
 * watch intervals through boundedSetting, which keeps the struct's defaults when a key is absent.
 * fileListLines and joinFileList convert between FileList text and its lines.
 */
#include "service/PassSettings.h"

#include "base/Errors.h"
#include "base/FormatSettings.h"
#include "platform/Host.h"
#include "settings/GoogleTokens.h"
#include "settings/ServiceIni.h"
#include "settings/ZazariSync.h"
#include "sync/WatchedDatabases.h"

namespace ovag::service {

PassSettings readPassSettings() {
    PassSettings result;
    const TZazariSync settings;
    if (!settings.loadProblem().empty()) {
        result.notices.push_back("Impostazioni del servizio non lette: " + settings.loadProblem());
    }

    // Starting at the default means a TimerSync that cannot be converted still goes through
    // boundedTimerSync below, and the pass runs every 15 minutes.
    int minutes = kDefaultTimerSync;
    try {
        minutes = settings.TimerSync();
    } catch (const ConversionError& e) {
        result.notices.push_back("TimerSync non valido (" + std::string(e.what()) + "): uso " +
                                 std::to_string(kDefaultTimerSync) + " minuti");
    }
    std::string notice;
    // A stored 0 becomes 1 and 2000 becomes 1440, each with a notice. A valid value leaves
    // `notice` empty, and nothing is added.
    result.minutes = boundedTimerSync(minutes, notice);
    if (!notice.empty()) result.notices.push_back(notice);

    GoogleTokens tokens;
    const std::string directory = platform::applicationDirectory();
    // On this early return `authorizationCode` and `databases` stay empty. The notices gathered so
    // far are kept beside `failure`.
    if (!readGoogleTokens(directory, platform::computerName(), tokens)) {
        result.failure = "Sincronizzazione non avviata: " + syncGoogleIni(directory).path() +
                         " non può essere letto";
        return result;
    }
    result.authorizationCode = tokens.AuthorizationCode;
    result.databases = fileListLines(settings.FileList());
    return result;
}

namespace {

// `[section] key` as a whole number from `low` to `high` (or 0 when `zeroIsOff`); the default
// when absent, the bound nearest when out of range, with a notice.
int boundedSetting(const IniFile& ini, const char* section, const char* key, int fallback,
                   int low, int high, bool zeroIsOff, std::vector<std::string>& notices) {
    const std::string text = ini.read(section, key);
    // An absent key and a key with an empty value both give the default, with no notice.
    if (text.empty()) return fallback;
    int value = 0;
    try {
        value = textToInt(text);
    } catch (const ConversionError&) {
        notices.push_back(std::string("OVAgGoogle.ini: [") + section + "] " + key + "=" + text +
                          " non è un numero: uso " + std::to_string(fallback));
        return fallback;
    }
    // `zeroIsOff` lets 0 through although it is below `low`. PollSeconds=0 is kept, PollSeconds=5
    // becomes 10, and CheckSeconds=0 becomes 1 because zero is not an off value there.
    if ((zeroIsOff && value == 0) || (value >= low && value <= high)) return value;
    const int bounded = value < low ? low : high;
    notices.push_back(std::string("OVAgGoogle.ini: [") + section + "] " + key + "=" + text +
                      " fuori dai limiti (da " + std::to_string(low) + " a " +
                      std::to_string(high) + "): uso " + std::to_string(bounded));
    return bounded;
}

}  // namespace

WatchSettings readWatchSettings(const std::string& applicationDirectory) {
    const IniFile ini = serviceIni(applicationDirectory);
    WatchSettings w;
    w.localChanges = changeWatchAllowed(applicationDirectory);
    // The fallback is the member's own initial value, so the defaults live only in WatchSettings.
    w.checkSeconds = boundedSetting(ini, "Database", "CheckSeconds", w.checkSeconds, 1, 300,
                                    false, w.notices);
    w.pollSeconds = boundedSetting(ini, "Google", "PollSeconds", w.pollSeconds, 10, 3600, true,
                                   w.notices);
    return w;
}

int boundedTimerSync(int minutes, std::string& notice) {
    if (minutes >= kMinTimerSync && minutes <= kMaxTimerSync) return minutes;
    const int bounded = minutes < kMinTimerSync ? kMinTimerSync : kMaxTimerSync;
    notice = "TimerSync " + std::to_string(minutes) + " fuori dai limiti (da " +
             std::to_string(kMinTimerSync) + " a " + std::to_string(kMaxTimerSync) +
             " minuti): uso " + std::to_string(bounded) + " minuti";
    return bounded;
}

std::vector<std::string> fileListLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The `<=` test also reads the segment after the last LF, which is empty when the text ends in
    // LF and is then dropped. For example, "a\r\n\nb" gives {"a","b"}, and "" gives nothing.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        // Past the last segment `end` equals the size, so `start` goes beyond it and the loop
        // ends.
        start = end + 1;
    }
    return lines;
}

// LF goes only between lines, with none at the end. For lines holding no LF or CR and not empty,
// fileListLines gives the same list back.
std::string joinFileList(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace ovag::service
