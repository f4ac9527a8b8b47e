/*
 * Encodes, decodes and sends the redirect URL between the process the browser starts and the
 * process that is waiting. redirectPayload and redirectFromPayload are inverses on one host, and
 * handOverRedirect is the sending side, each of its blocking steps limited to 3 seconds.
 */
#include "ui/RedirectHandOver.h"

#include <QLocalSocket>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>

namespace ovag::ui {

std::string redirectSocketPath() {
    std::string dir;
    // Only an absolute XDG_RUNTIME_DIR is taken; an unset, empty or relative value falls back to
    // Qt's runtime location.
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && set[0] == '/') {
        dir = set;
    } else {
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    }
    return dir + "/ovaggoogle-desk-auth";
}

QByteArray redirectPayload(const std::string& url) {
    const QString text = QString::fromStdString(url);
    QByteArray bytes(reinterpret_cast<const char*>(text.utf16()),
                     static_cast<qsizetype>(text.size() * sizeof(char16_t)));
    bytes.append(2, '\0');
    return bytes;
}

std::optional<std::string> redirectFromPayload(const QByteArray& payload) {
    const qsizetype units = payload.size() / 2;  // an odd last byte is no character
    QString text;
    for (qsizetype i = 0; i < units; ++i) {
        char16_t c;
        // memcpy reads each unit without assuming the byte array is 2-byte aligned.
        std::memcpy(&c, payload.constData() + 2 * i, sizeof c);
        if (c == 0) break;
        // Checked before appending, so 9999 characters pass, but a 10,000th non-NUL unit rejects
        // the whole payload.
        if (text.size() >= kMaxRedirectCharacters) return std::nullopt;
        text.append(QChar(c));
    }
    return text.toStdString();
}

bool handOverRedirect(const std::string& url, const std::string& socketPath) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath));
    if (!socket.waitForConnected(3000)) return false;
    socket.write(redirectPayload(url));
    // A timeout on the write still counts as sent when nothing is left in the write buffer.
    const bool sent = socket.waitForBytesWritten(3000) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(3000);
    return sent;
}

}  // namespace ovag::ui
