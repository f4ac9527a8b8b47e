// The engine-free parts: value text forms and conversions, and how ":NAME" parameters are found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/DateTime.h"
#include "db/DatabaseError.h"
#include "db/Value.h"
#include "db/internal/NamedParameters.h"

namespace ovag::db {
namespace {

using internal::SqlDialect;
using Names = std::vector<std::string>;

// Each case gives the SQL, its dialect, the text expected once every recognised ":NAME" has become
// "?", and the names in the order they appear, upper-cased and with repeats kept. Text inside
// single quotes, double quotes and comments keeps its colons. MySQL also skips backquoted names
// and "#" comments. A colon followed by a space, "::" and ":=" are never parameters, while "$" and
// digits may belong to a name.
TEST(NamedParameters, FoundOutsideQuotesAndComments) {
    struct Case {
        const char* sql;
        SqlDialect dialect;
        const char* positional;
        Names names;
    } cases[] = {
        {"select * from T where A = :A",
         SqlDialect::Firebird,
         "select * from T where A = ?",
         {"A"}},
        {"values (:v, :V,:LastSync2)",
         SqlDialect::MySql,
         "values (?, ?,?)",
         {"V", "V", "LASTSYNC2"}},
        {"where x = ':A' || :B", SqlDialect::Firebird, "where x = ':A' || ?", {"B"}},
        {"'it''s :A' = :B", SqlDialect::Firebird, "'it''s :A' = ?", {"B"}},
        {"\"COL:A\" = :B", SqlDialect::Firebird, "\"COL:A\" = ?", {"B"}},
        {"-- :A\n:B /* :C */ :D", SqlDialect::Firebird, "-- :A\n? /* :C */ ?", {"B", "D"}},
        {"ORA = '10:30:00' and :ORA_1 > 0",
         SqlDialect::MySql,
         "ORA = '10:30:00' and ? > 0",
         {"ORA_1"}},
        // Backslash escapes a quote in MySQL only; in Firebird it is an ordinary character.
        {"'a\\':A', :B", SqlDialect::MySql, "'a\\':A', ?", {"B"}},
        {"'C:\\' = :B", SqlDialect::Firebird, "'C:\\' = ?", {"B"}},
        {"`t:A` # :B\n:C", SqlDialect::MySql, "`t:A` # :B\n?", {"C"}},
        {"SET @x := 1, y = a::b, z = : A, w = :A$1",
         SqlDialect::MySql,
         "SET @x := 1, y = a::b, z = : A, w = ?",
         {"A$1"}},
        {"where DATA=:DATA and ORA =:ORA",
         SqlDialect::Firebird,
         "where DATA=? and ORA =?",
         {"DATA", "ORA"}},
    };
    for (const auto& c : cases) {
        // The case's SQL goes into any failure message, so a failing entry of the table can be
        // told apart from the others.
        SCOPED_TRACE(c.sql);
        const auto p = internal::toPositional(c.sql, c.dialect);
        EXPECT_EQ(p.sql, c.positional);
        EXPECT_EQ(p.names, c.names);
    }
    // Unlike toPositional's list, parameterNames gives each parameter once: "x" and "X" upper-case
    // to the same name, so three uses yield only X and Y.
    EXPECT_EQ(internal::parameterNames("a = :x or b = :Y or c = :X", SqlDialect::Firebird),
              (Names{"X", "Y"}));
}

// Builds a DateTime from calendar parts; the time fields default to zero, so a date-only call
// means midnight.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return DateTime::fromParts({y, mo, d, h, mi, s, ms});
}

TEST(Value, TextForms) {
    // A null value prints as empty text. Numbers print in their shortest form, so 3 has no decimal
    // point and 0.1 shows no rounding digits. A date drops its time of day. A time always shows
    // milliseconds. A date-time adds them only when they are non-zero, padded to three digits, so
    // 1 ms becomes ".001".
    const std::pair<Value, std::string> cases[] = {
        {Value(), ""},
        {Value::fromText("Caffè €"), "Caffè €"},
        {Value::fromInteger(-42), "-42"},
        {Value::fromNumber(12.5), "12.5"},
        {Value::fromNumber(0.1), "0.1"},
        {Value::fromNumber(3), "3"},
        {Value::fromDate(at(2024, 2, 29, 13, 0)), "2024-02-29"},
        {Value::fromTime(at(2024, 2, 29, 9, 5, 7, 125)), "09:05:07.125"},
        {Value::fromDateTime(at(2024, 2, 29, 23, 59, 59)), "2024-02-29 23:59:59"},
        {Value::fromDateTime(at(1899, 12, 30, 0, 0, 0, 1)), "1899-12-30 00:00:00.001"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(value.asText(), text);
}

TEST(Value, ConversionsAndTheirFailures) {
    // Text converts when the whole string is a number of the asked kind.
    EXPECT_EQ(Value::fromText("123").asInteger(), 123);
    EXPECT_EQ(Value::fromText("12.25").asNumber(), 12.25);
    // A null value converts to zero and to DateTime(0) instead of throwing.
    EXPECT_EQ(Value().asInteger(), 0);
    EXPECT_EQ(Value().asDateTime(), DateTime(0));
    // A time converts to the bare fraction of a day with no date, so 12:00 becomes DateTime(0.5).
    EXPECT_EQ(Value::fromTime(at(2024, 1, 1, 12, 0)).asDateTime(), DateTime(0.5));
    // A date converts to midnight of its day, so the noon of its source is lost.
    EXPECT_EQ(Value::fromDate(at(2024, 1, 1, 12, 0)).asDateTime(), at(2024, 1, 1));
    // Trailing junk, empty text, date text asked for as a date-time, and bytes asked for as an
    // integer all throw DatabaseError; none of them yields a partial result.
    EXPECT_THROW(Value::fromText("12a").asInteger(), DatabaseError);
    EXPECT_THROW(Value::fromText("").asNumber(), DatabaseError);
    EXPECT_THROW(Value::fromText("2024-01-01").asDateTime(), DatabaseError);
    EXPECT_THROW(Value::fromBytes("x").asInteger(), DatabaseError);
    // Equality keeps the type: a row copied back must bind what it read.
    EXPECT_FALSE(Value::fromInteger(1) == Value::fromNumber(1));
    // Text and bytes with the same content still compare unequal.
    EXPECT_FALSE(Value::fromText("a") == Value::fromBytes("a"));
    // Two null values compare equal.
    EXPECT_TRUE(Value() == Value());
}

}  // namespace
}  // namespace ovag::db
