// The progress of `once` on a terminal: one line per agenda, rewritten in place as its
// appointments are done ("Agenda Studio: 3 of 10"), ended when the agenda is done. Called on
// the worker's thread; the lines are whole however the calls interleave with other output.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace ovag::service {

class ProgressLine {
  public:
    explicit ProgressLine(std::ostream& out) : FOut(out) {}
    // Ends a line left open (a pass that stopped half-way).
    ~ProgressLine() { finish(); }
    void update(const std::string& agenda, int done, int total);
    void finish();

  private:
    std::ostream& FOut;
    std::mutex FMutex;
    bool FOpen = false;
    std::size_t FWidth = 0;  // of the line shown, to blank what a shorter one leaves
};

}  // namespace ovag::service
