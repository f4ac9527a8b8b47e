#include "settings/LogPriority.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ovag {
namespace {

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

LogPriority logPriority(const std::string& text) {
    // The line of every pass: by what it counts.
    if (text.starts_with("Sincronizzazione terminata.")) {
        if (text.find("non riuscito") != std::string::npos) return LogPriority::Error;
        return containsAny(text, {"non sincronizzati: 0"}) && containsAny(text, {"errori: 0"})
                   ? LogPriority::Info
                   : LogPriority::Warning;
    }
    // The engine's failures name themselves ("Errore …", "Err Ins in Google …"); the service's
    // own say that something could not start, be read or be written.
    if (containsAny(text, {"Errore", "errore", "Err ", "Impossibile", "non riuscit", "non avviata",
                           "interrotta", "non valido", "not written"}))
        return LogPriority::Error;
    // Work left for the next pass or for the administrator: held back, repeated, skipped.
    if (containsAny(
            text, {"non sincronizzat", "incompleta", "non inviate", "non applicate", "non scritto",
                   "non trovata", "scaduto", "ripetuta", "non è terminata", "usa il fuso orario",
                   "rifiutato", "non più da inviare", "non cancellato"}))
        return LogPriority::Warning;
    return LogPriority::Info;
}

bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    return stream != nullptr && *stream != '\0';
}

void writeToJournal(LogPriority priority, const std::string& text) {
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() || start == 0) out += prefix + std::string(line) + "\n";
        start = end + 1;
    }
    // One write per entry, so that lines of two threads are not interleaved.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ovag
