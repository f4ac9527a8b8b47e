#include "service/SecretInput.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace ovag::service {
namespace {

// Turns the terminal's echo off for its lifetime; does nothing when it cannot.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

std::optional<std::string> readLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> readSecretLine(std::istream& in, std::ostream& promptTo,
                                          const std::string& prompt) {
    if (&in != &std::cin || !::isatty(STDIN_FILENO)) return readLine(in);
    std::optional<std::string> line;
    {
        // Echo goes off before the prompt shows: switching it off discards what was typed
        // before, which must not be the answer to the prompt.
        const EchoOff quiet(STDIN_FILENO);
        promptTo << prompt << std::flush;
        line = readLine(in);
    }
    promptTo << "\n" << std::flush;  // the Enter typed was not echoed either
    return line;
}

}  // namespace ovag::service
