/*
 * Registers and removes the per-user URL scheme handler through two files: a desktop entry under
 * the data directory and a default-handler line in mimeapps.list. Writes go through QSaveFile, so
 * each file is replaced whole or not at all. withHandler first removes every line already present
 * for the scheme, so registering twice leaves a single line and unregistering keeps the rest of
 * the file.
 */
#include "ui/UrlProtocol.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <cstdlib>

namespace ovag::ui {
namespace {

std::string xdgDir(const char* variable, const char* fallbackUnderHome) {
    const char* set = std::getenv(variable);
    // Only an absolute value is taken; an unset, empty or relative variable falls back to the
    // given path under the home directory.
    if (set != nullptr && set[0] == '/') return set;
    return QDir::homePath().toStdString() + "/" + fallbackUnderHome;
}

QString desktopName(const std::string& scheme) {
    return QString::fromStdString("ovaggoogle-desk-" + scheme + ".desktop");
}

QString mimeType(const std::string& scheme) {
    return QString::fromStdString("x-scheme-handler/" + scheme);
}

bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    return file.commit();
}

QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A missing or unreadable file reads as no lines; a trailing newline yields a final empty
    // string, which withHandler drops.
    return QString::fromUtf8(file.readAll()).split('\n');
}

// mimeapps.list without the default handler line of `scheme`; with `add`, the line added to
// [Default Applications] (the section made when missing).
QStringList withHandler(QStringList lines, const std::string& scheme, bool add) {
    const QString key = mimeType(scheme) + "=";
    // Matching the trimmed line also removes indented copies, and because the key ends with "=" a
    // scheme whose name merely starts with this one keeps its line.
    lines.removeIf([&](const QString& l) { return l.trimmed().startsWith(key); });
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (!add) return lines;
    const QString line = key + desktopName(scheme) + ";";
    // indexOf needs the header exactly as written; a header with surrounding spaces does not
    // match, and a new section is appended instead.
    const qsizetype section = lines.indexOf("[Default Applications]");
    if (section < 0) {
        if (!lines.isEmpty()) lines << "";
        lines << "[Default Applications]" << line;
    } else {
        // The new line goes directly under the header, ahead of the section's other entries.
        lines.insert(section + 1, line);
    }
    return lines;
}

}  // namespace

std::string urlProtocolDesktopFile(const std::string& scheme) {
    return xdgDir("XDG_DATA_HOME", ".local/share") + "/applications/" +
           desktopName(scheme).toStdString();
}

std::string userMimeAppsList() {
    return xdgDir("XDG_CONFIG_HOME", ".config") + "/mimeapps.list";
}

void RegisterUrlProtocol(const std::string& scheme, const std::string& executable) {
    const QString entry = QString::fromStdString(urlProtocolDesktopFile(scheme));
    QDir().mkpath(QFileInfo(entry).path());
    // The command: the executable quoted (as the desktop entry format quotes), then the URL.
    QString exec = QString::fromStdString(executable);
    // The backslash is escaped first so the backslashes added for the other characters are not
    // doubled; for example /opt/a$b becomes /opt/a\$b.
    for (const char* special : {"\\", "\"", "`", "$"})
        exec.replace(special, QString("\\") + special);
    const QString text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=URL:Google contacts demo protocol\n"
        "Exec=\"" +
        exec +
        "\" %u\n"
        "MimeType=" +
        mimeType(scheme) +
        ";\n"
        "NoDisplay=true\n";
    // The results of both writes are ignored.
    writeWhole(entry, text.toUtf8());
    const QString list = QString::fromStdString(userMimeAppsList());
    QDir().mkpath(QFileInfo(list).path());
    writeWhole(list, (withHandler(readLines(list), scheme, true).join('\n') + "\n").toUtf8());
}

void UnregisterUrlProtocol(const std::string& scheme) {
    QFile::remove(QString::fromStdString(urlProtocolDesktopFile(scheme)));
    const QString list = QString::fromStdString(userMimeAppsList());
    if (!QFile::exists(list)) return;
    const QStringList lines = withHandler(readLines(list), scheme, false);
    // When no lines remain, the file is written empty rather than removed.
    writeWhole(list, lines.isEmpty() ? QByteArray() : (lines.join('\n') + "\n").toUtf8());
}

}  // namespace ovag::ui
