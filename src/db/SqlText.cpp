/*
 * Builds SQL text pieces that cannot be bound: single-quoted literals and identifiers. The quote
 * character and the escaping depend on whether the connection is Firebird.
 */
#include "db/SqlText.h"

#include <algorithm>

namespace ovag {
namespace {

std::string quoted(const std::string& text, char quote, bool doubleBackslashes) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote || (doubleBackslashes && c == '\\')) out += c;
    }
    return out + quote;
}

}  // namespace

std::string quotedSqlLiteral(const db::Connection& connection, const std::string& text) {
    return quoted(text, '\'', !connection.isFirebird());
}

// "A1" and "$x" are plain. "123" is not (digits only), nor are "a-b" and "a b". Bytes from 0x80 up
// pass, so UTF-8 names stay unquoted.
bool isPlainSqlIdentifier(std::string_view name) {
    const auto allowed = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$' || c >= 0x80;
    };
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    return !name.empty() && std::all_of(name.begin(), name.end(), allowed) &&
           !std::all_of(name.begin(), name.end(), digit);
}

std::string sqlIdentifier(const db::Connection& connection, const std::string& name) {
    if (isPlainSqlIdentifier(name)) return name;
    return quoted(name, connection.isFirebird() ? '"' : '`', false);
}

}  // namespace ovag
