/*
 * Writes progress lines, padding over longer leftovers and ending a line when its agenda
 * completes.
 */
#include "service/ProgressLine.h"

namespace ovag::service {

void ProgressLine::update(const std::string& agenda, int done, int total) {
    std::lock_guard lock(FMutex);
    const std::string line =
        "Agenda " + agenda + ": " + std::to_string(done) + " of " + std::to_string(total);
    FOut << '\r' << line;
    // After "Agenda Studio: 10 of 12", a shorter next line is padded with spaces over the leftover
    // characters.
    if (line.size() < FWidth) FOut << std::string(FWidth - line.size(), ' ');
    FWidth = line.size();
    FOpen = done < total;
    if (!FOpen) {
        FOut << '\n';
        FWidth = 0;
    }
    FOut.flush();
}

void ProgressLine::finish() {
    std::lock_guard lock(FMutex);
    if (!FOpen) return;
    FOut << '\n';
    FOut.flush();
    FOpen = false;
    FWidth = 0;
}

}  // namespace ovag::service
