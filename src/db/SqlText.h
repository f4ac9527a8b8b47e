// SQL text around names and values that no parameter can carry: table and trigger names, and
// the literals of DDL (a trigger's body). Everything else is bound as a parameter.
#pragma once

#include <string>
#include <string_view>

#include "db/Connection.h"

namespace ovag {

// `text` as a single-quoted string literal for the database behind `connection`: quotes
// doubled, and on MySQL backslashes doubled too, since there a backslash escapes the character
// after it (`x\'` would otherwise end the literal and let the rest run as SQL).
std::string quotedSqlLiteral(const db::Connection& connection, const std::string& text);

// A name that both databases take unquoted: ASCII letters, digits, "_" and "$" and (MySQL)
// characters beyond ASCII, not digits only. Nothing in it can end a name or start an
// expression, a comment or a second statement.
bool isPlainSqlIdentifier(std::string_view name);

// `name` as an identifier in SQL text: as it stands when plain (so the database folds its case
// as it always did), otherwise quoted (double quotes on Firebird, back-quotes on MySQL, the
// quote doubled inside).
std::string sqlIdentifier(const db::Connection& connection, const std::string& name);

}  // namespace ovag
