/*
 * Rewrites SQL so that each :NAME parameter becomes a positional ?, recording the upper-cased name
 * of each marker in order. A single left-to-right scan copies quoted sections and comments
 * unchanged. The dialect decides whether backslash escapes, backtick quoting and # comments apply.
 * parameterNames runs the same scan and keeps each name only once.
 */
#include "db/internal/NamedParameters.h"

#include "base/Text.h"

#include <algorithm>

namespace ovag::db::internal {
namespace {

bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '$';
}

}  // namespace

PositionalSql toPositional(std::string_view sql, SqlDialect dialect) {
    const bool mysql = dialect == SqlDialect::MySql;
    PositionalSql out;
    out.sql.reserve(sql.size());
    std::size_t i = 0;
    const std::size_t n = sql.size();

    // Copies a quoted section starting at i (the opening quote) up to and including its end.
    auto copyQuoted = [&](char quote) {
        // Backslash escapes apply only inside MySQL quotes other than backticks. A doubled quote
        // such as 'it''s' keeps one section, and an unterminated quote copies to the end.
        const bool backslash = mysql && quote != '`';
        out.sql += sql[i++];
        while (i < n) {
            const char c = sql[i];
            out.sql += c;
            ++i;
            if (backslash && c == '\\' && i < n) {
                out.sql += sql[i++];
            } else if (c == quote) {
                // A doubled quote stands for itself and keeps the section open.
                if (i < n && sql[i] == quote) {
                    out.sql += sql[i++];
                } else {
                    return;
                }
            }
        }
    };
    auto copyUntil = [&](std::string_view end) {
        const std::size_t stop = sql.find(end, i);
        // A comment with no terminator runs to the end of the text.
        const std::size_t to = stop == std::string_view::npos ? n : stop + end.size();
        out.sql.append(sql.substr(i, to - i));
        i = to;
    };

    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || (mysql && c == '`')) {
            copyQuoted(c);
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            copyUntil("\n");
        } else if (mysql && c == '#') {
            copyUntil("\n");
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            copyUntil("*/");
        } else if (c == ':' && i + 1 < n && isNameStart(sql[i + 1]) &&
                   (i == 0 || sql[i - 1] != ':')) {
            std::size_t end = i + 1;
            while (end < n && isNameChar(sql[end])) ++end;
            // ":id2 " gives ? with the name ID2.
            out.names.push_back(upperAscii(sql.substr(i + 1, end - i - 1)));
            out.sql += '?';
            i = end;
        } else {
            out.sql += c;
            ++i;
        }
    }
    return out;
}

std::vector<std::string> parameterNames(std::string_view sql, SqlDialect dialect) {
    std::vector<std::string> names;
    for (auto& name : toPositional(sql, dialect).names)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
}

}  // namespace ovag::db::internal
