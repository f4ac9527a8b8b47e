// Turns ":NAME" parameters into the positional "?" markers both drivers understand, remembering
// which name stands at each position. Quoted text, quoted identifiers and comments are copied
// unchanged. Internal to the database layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovag::db::internal {

struct PositionalSql {
    std::string sql;                 // with every ":NAME" replaced by "?"
    std::vector<std::string> names;  // upper-cased name of each "?" in order
};

enum class SqlDialect {
    Firebird,  // '…' and "…" with doubled quotes; -- and /* */ comments
    MySql,     // also backslash escapes in quotes, `…` identifiers and # comments
};

PositionalSql toPositional(std::string_view sql, SqlDialect dialect);

// The distinct names of toPositional(sql).names, in order of first appearance.
std::vector<std::string> parameterNames(std::string_view sql, SqlDialect dialect);

}  // namespace ovag::db::internal
