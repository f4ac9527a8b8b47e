// Typed column and parameter values in plain C++ types: the currency between the database layer
// and the rest of the system. Texts are UTF-8; dates and times are day-count values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/DateTime.h"

namespace ovag::db {

enum class ValueType {
    Null,
    Text,      // character data, UTF-8 (VARCHAR, CHAR, text blobs)
    Bytes,     // raw blob bytes (Firebird returns every blob, text blobs included, as bytes)
    Integer,   // SMALLINT, INTEGER, BIGINT
    Number,    // floating and scaled numbers (DOUBLE, NUMERIC, DECIMAL)
    Date,      // date only
    Time,      // time of day only (0 <= value < 1)
    DateTime,  // timestamp
};

class Value {
  public:
    Value() = default;  // null

    static Value fromText(std::string text);
    static Value fromBytes(std::string bytes);
    static Value fromInteger(std::int64_t value);
    static Value fromNumber(double value);
    static Value fromDate(ovag::DateTime value);  // keeps the date part
    static Value fromTime(ovag::DateTime value);  // keeps the time part
    static Value fromDateTime(ovag::DateTime value);

    ValueType type() const { return type_; }
    bool isNull() const { return type_ == ValueType::Null; }

    // Text form: "" for null; numbers in their shortest exact decimal form ("12.5", "7");
    // dates "yyyy-mm-dd", times "hh:mm:ss" and timestamps "yyyy-mm-dd hh:mm:ss", each with
    // ".zzz" appended when the milliseconds are not zero. Blob bytes are returned unchanged.
    std::string asText() const;
    // Date-time form: 0 for null; dates, times and timestamps as their day-count values;
    // numbers taken as day counts. Raises DatabaseError for texts and blobs.
    ovag::DateTime asDateTime() const;
    // Integer form: 0 for null; numbers truncated; texts parsed as decimal integers. Raises
    // DatabaseError for a text that is no integer.
    std::int64_t asInteger() const;
    // Number form: 0 for null; integers and date-time day counts converted; texts parsed.
    // Raises DatabaseError for a text that is no number, and for blobs.
    double asNumber() const;

    friend bool operator==(const Value& a, const Value& b);

  private:
    ValueType type_ = ValueType::Null;
    std::string text_;
    std::int64_t integer_ = 0;
    double number_ = 0.0;  // also the day count of Date, Time and DateTime
};

// One column of a row: the name as the database reported it, and its value.
struct Field {
    std::string name;
    Value value;
};
using Row = std::vector<Field>;

}  // namespace ovag::db
