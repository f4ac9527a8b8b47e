// The temporary URL protocol of the browser flow on a freedesktop system: while the wait
// dialog waits, a desktop entry in the user's data directory makes this tool the handler of the
// scheme (x-scheme-handler/<scheme>), and the user's mimeapps.list names it as the default
// handler. Both are removed when the wait ends, also on error.
#pragma once

#include <string>

namespace ovag::ui {

// "$XDG_DATA_HOME/applications/ovaggoogle-desk-<scheme>.desktop" (XDG_DATA_HOME defaults to
// ~/.local/share).
std::string urlProtocolDesktopFile(const std::string& scheme);
// "$XDG_CONFIG_HOME/mimeapps.list" (XDG_CONFIG_HOME defaults to ~/.config).
std::string userMimeAppsList();

// Writes the desktop entry (its command: `executable` and the URL) and the default handler
// line. A file that cannot be written is skipped without a message, as the wait goes on and the
// user may still cancel it.
void RegisterUrlProtocol(const std::string& scheme, const std::string& executable);
// Removes both again; nothing else of mimeapps.list changes.
void UnregisterUrlProtocol(const std::string& scheme);

// Keeps the protocol registered for its lifetime.
class UrlProtocolRegistration {
  public:
    UrlProtocolRegistration(std::string scheme, const std::string& executable)
        : FScheme(std::move(scheme)) {
        RegisterUrlProtocol(FScheme, executable);
    }
    ~UrlProtocolRegistration() { UnregisterUrlProtocol(FScheme); }
    UrlProtocolRegistration(const UrlProtocolRegistration&) = delete;
    UrlProtocolRegistration& operator=(const UrlProtocolRegistration&) = delete;

  private:
    std::string FScheme;
};

}  // namespace ovag::ui
