/*
 * Runs the authorize command: after its options are parsed, the code is either read from standard
 * input or obtained through a loopback listener while Google's authorisation address is printed.
 * In the browser flow, poll watches both the listener and standard input, and the first usable
 * answer ends the wait: a browser redirect or a pasted address, each checked against the request's
 * state by readRedirect. A code then goes to storeAndLogIn, which takes the pass lock, stores the
 * code with its redirect and verifier, and logs in once to record the primary calendar. Failures
 * return 1 after a message on err, and a bad command line returns 2.
 */
#include "service/AuthorizeCommand.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "cloud/CloudState.h"
#include "net/LoopbackRedirect.h"
#include "platform/Host.h"
#include "platform/HostWindows.h"
#include "service/PassLock.h"
#include "service/SecretInput.h"
#include "service/TerminalQr.h"
#include "settings/DiagnosticLog.h"
#include "settings/HeadlessInteraction.h"
#include "settings/ZazariSync.h"
#include "sync/AuthorisationRequest.h"
#include "sync/GoogleAuthorization.h"

namespace ovag::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The wait used when --timeout is absent. parseOptions also compares against it to tell whether
// the wait was changed next to --code -.
constexpr int kDefaultWaitSeconds = 300;
// The upper bound for --timeout: one day, 86400 seconds.
constexpr int kMostWaitSeconds = 24 * 3600;
// How long a pass of the service may hold up storing the code (as `once` waits for one).
constexpr auto kPassWait = std::chrono::minutes(2);
// How long a browser may take to send its request once connected.
constexpr auto kRequestWait = std::chrono::seconds(5);
// A pasted line longer than this is no address of Google's answer.
constexpr std::size_t kMostPastedBytes = 64 * 1024;

// The defaults select the browser flow with a QR code and a 300-second wait.
struct Options {
    int waitSeconds = kDefaultWaitSeconds;
    bool qr = true;
    bool codeFromInput = false;  // --code -
};

// Returns 2, the exit status for a bad command line.
int usageError(std::ostream& err, const std::string& message) {
    err << "OVAgGoogleSvc authorize: " << message << "\nTry 'OVAgGoogleSvc --help'.\n";
    return 2;
}

// Stops at the first bad argument and returns its message; nullopt means every argument was
// accepted. Each option takes its value as "--name=VALUE" or as the next word.
std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&](const std::string& name) -> std::optional<std::string> {
            // "--timeout=60" yields "60". A word that only starts with the name, such as
            // "--timeoutx", has no '=' at that position and yields nothing.
            if (a.size() > name.size() && a[name.size()] == '=') return a.substr(name.size() + 1);
            // The separate-word form advances the loop's own `i`, so the value word is not read
            // again as an argument.
            if (a == name && i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        if (a == "--no-qr") {
            o.qr = false;
        } else if (a == "--timeout" || a.starts_with("--timeout=")) {
            const auto text = value("--timeout");
            int n = 0;
            std::size_t used = 0;
            try {
                // stoi reports in `used` how many characters it consumed. "60s" gives used 2
                // against size 3 and is refused below. Text that is not a number, or is out of int
                // range, throws and is refused the same way.
                n = text ? std::stoi(*text, &used) : 0;
            } catch (const std::exception&) {
                used = 0;
            }
            // "0", "86401", a missing value and trailing characters all fail here with the same
            // message.
            if (!text || used != text->size() || n < 1 || n > kMostWaitSeconds)
                return "--timeout needs a number of seconds from 1 to " +
                       std::to_string(kMostWaitSeconds);
            o.waitSeconds = n;
        } else if (a == "--code" || a.starts_with("--code=")) {
            // The code is never taken from the command line, where the process list shows it.
            if (value("--code") != "-")
                return "--code takes \"-\": the code is read from standard input";
            o.codeFromInput = true;
        } else {
            return "unknown argument '" + a + "'";
        }
    }
    // The code flow uses neither the QR code nor the wait, so --no-qr or a changed --timeout next
    // to --code - is refused.
    if (o.codeFromInput && (!o.qr || o.waitSeconds != kDefaultWaitSeconds))
        return "--code - takes no other option";
    return std::nullopt;
}

// Replaces the four characters &, <, > and " with entities; every other byte is copied unchanged.
// For example, a<b&c becomes a&lt;b&amp;c.
std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string page(const std::string& title, const std::string& text) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>OVAgGoogle - " + title +
           "</title></head><body><h1>" + title + "</h1><p>" + htmlEscaped(text) +
           "</p></body></html>";
}

// Google's answer, whichever way it came.
struct Answer {
    // The default kind is TimedOut, so the value-initialised Answer that waitForAnswer returns at
    // its deadline reads as a timeout.
    enum class Kind { Code, Refused, TimedOut } kind = Kind::TimedOut;
    std::string code;
    std::string reason;
};

// Every redirect kind other than Code becomes Refused. Callers have already turned Unreadable
// away, so here that means Google's refusal, with its reason.
Answer fromRedirect(const RedirectAnswer& r) {
    if (r.kind == RedirectAnswer::Kind::Code) return {Answer::Kind::Code, r.code, {}};
    return {Answer::Kind::Refused, {}, r.reason};
}

// A request of the browser to the listener: Google's answer, or nothing for a request that is
// not one (a favicon, say), which is answered and waited past.
std::optional<Answer> fromBrowser(net::LoopbackRequest& request, const std::string& state) {
    // A method other than GET is answered 405 and the wait goes on.
    if (request.method() != "GET") {
        request.answer(405, page("405", "Method Not Allowed"));
        return std::nullopt;
    }
    const std::string& target = request.target();
    // Only path "/" followed by a query is passed to readRedirect. "/favicon.ico", or "/" with no
    // '?', gets a default RedirectAnswer and is handled by the 404 branch below.
    const std::size_t mark = target.find('?');
    const RedirectAnswer r = mark == std::string::npos || target.substr(0, mark) != "/"
                                 ? RedirectAnswer{}  // another path: not Google's answer
                                 : readRedirect(target, state);
    // A target readRedirect cannot read, including one whose state does not match, is answered 404
    // and does not end the wait.
    if (r.kind == RedirectAnswer::Kind::Unreadable) {
        request.answer(404, page("404", "Not Found"));
        return std::nullopt;
    }
    const Answer answer = fromRedirect(r);
    // The browser page reports the outcome to the person who clicked. A refusal also ends the
    // wait: it is returned to the caller like a code.
    if (answer.kind == Answer::Kind::Code) {
        request.answer(200, page("Autorizzazione ricevuta / Authorisation received",
                                 "Si può chiudere questa finestra. / You can close this window."));
    } else {
        request.answer(400, page("Autorizzazione annullata / Authorisation cancelled",
                                 answer.reason + ". Nothing was stored."));
    }
    return answer;
}

// Waits for Google's answer from the browser (through `listener`) or pasted on `inputFd` (-1:
// none), until `wait` has passed.
Answer waitForAnswer(net::LoopbackRedirectListener& listener, int inputFd, const std::string& state,
                     std::chrono::seconds wait, std::ostream& err) {
    // The deadline is absolute, so each poll after an early wake-up waits only for the time that
    // is left, not for the full wait again.
    const auto deadline = Clock::now() + wait;
    std::string pasted;  // what was pasted since the last end of line
    bool inputOpen = inputFd >= 0;
    // Reads one pasted line: Google's answer, or nothing (an empty or unreadable line).
    const auto pastedLine = [&](const std::string& line) -> std::optional<Answer> {
        // A line holding only spaces, tabs or CR is skipped silently, without the "Not understood"
        // hint.
        if (line.find_first_not_of(" \t\r") == std::string::npos) return std::nullopt;
        const RedirectAnswer r = readRedirect(line, state);
        // A code or a refusal ends the wait. An unreadable line prints the hint and the wait
        // continues.
        if (r.kind != RedirectAnswer::Kind::Unreadable) return fromRedirect(r);
        err << "Not understood (" << r.reason
            << "): paste the whole address the browser ended on, or the code in it.\n"
            << std::flush;
        return std::nullopt;
    };
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        // The deadline has passed: the default Answer means TimedOut.
        if (left.count() <= 0) return {};
        // poll ignores an entry with a negative descriptor, so once the input has closed only the
        // listener is watched.
        pollfd fds[2] = {{listener.descriptor(), POLLIN, 0}, {inputOpen ? inputFd : -1, POLLIN, 0}};
        // The timeout is in milliseconds. The longest wait, 86400 s, is 86,400,000 ms, which fits
        // in an int.
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            // A signal interrupted the wait: the loop recomputes the time left and polls again.
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        if (fds[0].revents & POLLIN) {
            // A connected browser gets at most 5 seconds, or the time left if that is shorter, to
            // send its request. If accept returns nothing, the loop simply continues.
            auto request = listener.accept(std::min<milliseconds>(kRequestWait, left));
            if (request) {
                if (auto answer = fromBrowser(*request, state)) return *answer;
            }
        }
        // POLLHUP and POLLERR also lead to a read, so that a closed input shows up as 0 or an
        // error and is then stopped.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::read(inputFd, buf, sizeof buf);
            // EINTR and EAGAIN retry without closing the input. Any other read error falls into
            // the end-of-input branch below.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) {
                pasted.append(buf, static_cast<std::size_t>(n));
            } else {
                // The end of the input: its last line counts; the browser may still answer.
                inputOpen = false;
                // The added newline lets the last line count even without its own newline. A paste
                // of "abc" followed by end of input is handled as "abc\n".
                pasted += '\n';
            }
            // Each complete line is handled in order. What follows the last newline waits for the
            // next read.
            for (std::size_t end; (end = pasted.find('\n')) != std::string::npos;) {
                const std::string line = pasted.substr(0, end);
                pasted.erase(0, end + 1);
                if (auto answer = pastedLine(line)) return *answer;
            }
            // An unterminated run longer than 64 KiB is thrown away, so the buffer stays bounded.
            // The rest of that run, when it arrives, starts a new line.
            if (pasted.size() > kMostPastedBytes) pasted.clear();
        }
    }
}

// Stores `code` (with the redirect and verifier of its request) and logs in with it once,
// recording the primary calendar. Holds the pass lock meanwhile: a pass of the service must
// neither exchange the code at the same time (a code is good for one exchange) nor meet it
// half-written.
int storeAndLogIn(const GoogleConfig& google, const std::string& code, const std::string& redirect,
                  const std::string& verifier, std::ostream& out, std::ostream& err) {
    // The same lock file that the service's passes use keeps a pass from exchanging or reading the
    // code while it is being stored.
    PassLock lock(TZazariSync().lockFileName());
    // Waits at most kPassWait, two minutes, as the message says. Nothing has been written yet when
    // this returns 1.
    if (!lock.acquireWithin(kPassWait)) {
        err << "OVAgGoogleSvc authorize: a pass of the service did not end within 2 minutes: "
               "nothing stored; run authorize again\n";
        return 1;
    }
    const std::string dir = platform::applicationDirectory();
    std::vector<std::string> logged;
    // Each engine log line goes to the log file (or to stderr) and is also kept, so that a failed
    // login can repeat those lines in its error message.
    const auto record = [&](const std::string& line) {
        ScriviLogOrStderr(dir, line);
        logged.push_back(line);
    };
    // The engine runs with no one to ask and no windows, so it cannot stop to prompt.
    HeadlessInteraction nobody(record);
    platform::NoHostWindows noWindows;
    TCloudState cloud(dir);
    EngineEnvironment env = EngineEnvironment::forThisProcess(nobody, noWindows, cloud);
    env.log = record;
    GoogleAuthorization auth(env, google);
    // The stored login settings must be readable before anything is stored. Otherwise the command
    // returns 1 and writes nothing.
    if (!auth.leggiImpostazioniLogin()) {
        err << "OVAgGoogleSvc authorize: " << syncGoogleIni(dir).path()
            << " cannot be read: nothing stored\n";
        return 1;
    }
    // For --code -, the redirect and verifier are empty strings.
    auth.storeAuthorizationCode(code, redirect, verifier);
    record("Autorizzazione Google: nuovo codice registrato (OVAgGoogleSvc authorize)");
    // Logs in with the code just stored. Success is judged afterwards by whether both tokens are
    // present.
    auth.ScriviIdPrimary();
    // If either token is missing, the login counts as refused: the code stays stored, the
    // collected log lines are printed and the exit status is 1.
    if (auth.AccessToken().empty() || auth.RefreshToken().empty()) {
        err << "OVAgGoogleSvc authorize: the code is stored, but Google did not let the service "
               "log in with it";
        for (const std::string& line : logged) err << "\n  " << line;
        err << "\nRun authorize again (see " << logFileName() << ").\n";
        return 1;
    }
    // An empty primary calendar still counts as connected, with exit status 0.
    if (auth.Utente().empty()) {
        out << "Connected to Google; the account's primary calendar could not be read (see "
            << logFileName() << ")\n";
        return 0;
    }
    out << "Connected to Google. Primary calendar: " << auth.Utente() << "\n";
    return 0;
}

int authorizeFromInput(const GoogleConfig& google, std::istream& in, std::ostream& out,
                       std::ostream& err) {
    // A missing line (nullopt) becomes an empty code, which is refused below.
    const std::optional<std::string> line = readSecretLine(in, err, "Authorisation code: ");
    std::string code = line.value_or("");
    // Trims spaces and tabs at both ends: "  abc \t" becomes "abc". A line of only blanks becomes
    // empty.
    const std::size_t first = code.find_first_not_of(" \t");
    code = first == std::string::npos
               ? ""
               : code.substr(first, code.find_last_not_of(" \t") - first + 1);
    if (code.empty()) {
        err << "OVAgGoogleSvc authorize: no code given: nothing stored\n";
        return 1;
    }
    // No redirect or verifier goes with a code obtained some other way.
    return storeAndLogIn(google, code, {}, {}, out, err);
}

int authorizeInBrowser(const GoogleConfig& google, const Options& o, std::ostream& out,
                       std::ostream& err) {
    // The listener is created first, so that the redirect URI with its port is built into the
    // authorisation request.
    net::LoopbackRedirectListener listener;
    // The request supplies the address to print, the state that each answer is checked against,
    // and the redirect and code verifier to store with the code.
    const AuthorisationRequest request = AuthorisationRequest::make(google, listener.redirectUri());
    const std::string port = std::to_string(listener.port());
    const std::string host = platform::computerName();
    out << "To connect OVAgGoogle on " << host << " to a Google account, open this address in a\n"
        << "browser, sign in and allow access:\n\n"
        << request.url << "\n\n";
    // The QR code takes its terminal form only when standard output is a terminal.
    if (o.qr) out << terminalQr(request.url, ::isatty(STDOUT_FILENO) == 1) << "\n";
    out << "Waiting for Google's answer at " << listener.redirectUri() << " (" << o.waitSeconds
        << " seconds at most):\n"
        << "- a browser on this computer brings it back here by itself;\n"
        << "- a browser on another computer: first forward the port from that computer\n"
        << "      ssh -L " << port << ":127.0.0.1:" << port << " " << host << "\n"
        << "  then open the address there;\n"
        << "- or, when the browser ends on a page that cannot be reached (on a phone, say),\n"
        << "  copy the address from its address bar, paste it here and press Enter.\n"
        << std::flush;
    // In this flow, pasted answers always come from this process's standard input.
    const Answer answer = waitForAnswer(listener, STDIN_FILENO, request.state,
                                        std::chrono::seconds(o.waitSeconds), err);
    // Every kind either returns or breaks, so only a code reaches the storing step.
    switch (answer.kind) {
        case Answer::Kind::TimedOut:
            err << "OVAgGoogleSvc authorize: no answer from Google within " << o.waitSeconds
                << " seconds: nothing stored. Run authorize again (--timeout SECONDS waits "
                   "longer).\n";
            return 1;
        case Answer::Kind::Refused:
            err << "OVAgGoogleSvc authorize: cancel: " << answer.reason << ". Nothing stored.\n";
            return 1;
        case Answer::Kind::Code:
            break;
    }
    out << "Google's answer received: storing it and logging in.\n" << std::flush;
    // The code is stored with this request's own redirect URI and verifier, which the OAuth code
    // exchange must repeat.
    return storeAndLogIn(google, answer.code, request.redirectUri, request.codeVerifier, out, err);
}

}  // namespace

// Options are parsed before any settings are loaded, so a bad command line returns 2 without
// reading any files.
int runAuthorizeCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                        std::ostream& err) {
    Options o;
    if (const auto problem = parseOptions(args, o)) return usageError(err, *problem);
    try {
        // Loading the settings, or a failing poll during the wait, throws. That exception is
        // reported below with exit status 1.
        const GoogleConfig google = GoogleConfig::load(platform::applicationDirectory());
        return o.codeFromInput ? authorizeFromInput(google, in, out, err)
                               : authorizeInBrowser(google, o, out, err);
    } catch (const std::exception& e) {
        err << "OVAgGoogleSvc authorize: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace ovag::service
