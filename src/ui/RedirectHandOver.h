// Handing the authorisation redirect to the waiting dialog. The browser starts this tool with
// the redirect URL; that second process passes it over a local socket in the user's runtime
// directory (owner-only) to the process whose wait dialog is open. The payload is the URL as
// UTF-16 with a terminating NUL; the receiver takes the text up to the first NUL, never beyond
// the payload, and at most kMaxRedirectCharacters characters.
#pragma once

#include <QByteArray>
#include <optional>
#include <string>

namespace ovag::ui {

// The receiver's buffer holds 10,000 characters, its terminator included.
inline constexpr int kMaxRedirectCharacters = 9999;

// "$XDG_RUNTIME_DIR/ovaggoogle-desk-auth" (the runtime location Qt gives when unset).
std::string redirectSocketPath();

// The payload of `url`: UTF-16 (host order) and a NUL.
QByteArray redirectPayload(const std::string& url);
// The text of a payload, or nothing when it would not fit the buffer (a cut URL would carry a
// cut code).
std::optional<std::string> redirectFromPayload(const QByteArray& payload);

// Sends `url` to the waiting dialog; false when none is listening.
bool handOverRedirect(const std::string& url, const std::string& socketPath = redirectSocketPath());

}  // namespace ovag::ui
