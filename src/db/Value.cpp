/*
 * Implements Value as a tagged record: type_ chooses which of text_, integer_ or number_ carries
 * the value, and Date, Time and DateTime keep day counts in number_. Each conversion switches on
 * type_. Dates are formatted through DateTime::parts and texts are parsed with from_chars.
 * DatabaseError is raised where a type has no form in the target.
 */
#include "db/Value.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "db/DatabaseError.h"

namespace ovag::db {
namespace {

std::string twoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string dateText(const DateParts& p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

// Milliseconds are appended only when they are not zero: "13:05:09", but "13:05:09.250".
std::string timeText(const DateParts& p) {
    std::string out = twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
    if (p.millisecond != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%03d", p.millisecond);
        out += buf;
    }
    return out;
}

// Names a type for error messages. The fallback return covers a type_ value outside the
// enumerators.
const char* typeName(ValueType t) {
    switch (t) {
        case ValueType::Null:
            return "null";
        case ValueType::Text:
            return "text";
        case ValueType::Bytes:
            return "blob";
        case ValueType::Integer:
            return "integer";
        case ValueType::Number:
            return "number";
        case ValueType::Date:
            return "date";
        case ValueType::Time:
            return "time";
        case ValueType::DateTime:
            return "timestamp";
    }
    return "?";
}

}  // namespace

Value Value::fromText(std::string text) {
    Value v;
    v.type_ = ValueType::Text;
    v.text_ = std::move(text);
    return v;
}

Value Value::fromBytes(std::string bytes) {
    Value v;
    v.type_ = ValueType::Bytes;
    v.text_ = std::move(bytes);
    return v;
}

Value Value::fromInteger(std::int64_t value) {
    Value v;
    v.type_ = ValueType::Integer;
    v.integer_ = value;
    return v;
}

Value Value::fromNumber(double value) {
    Value v;
    v.type_ = ValueType::Number;
    v.number_ = value;
    return v;
}

// Only the day count of the date part is stored, so asText() later prints just "yyyy-mm-dd".
Value Value::fromDate(ovag::DateTime value) {
    Value v;
    v.type_ = ValueType::Date;
    v.number_ = value.datePart().days();
    return v;
}

Value Value::fromTime(ovag::DateTime value) {
    Value v;
    v.type_ = ValueType::Time;
    v.number_ = value.timePart().days();
    return v;
}

Value Value::fromDateTime(ovag::DateTime value) {
    Value v;
    v.type_ = ValueType::DateTime;
    v.number_ = value.days();
    return v;
}

std::string Value::asText() const {
    switch (type_) {
        case ValueType::Null:
            return {};
        case ValueType::Text:
        case ValueType::Bytes:
            return text_;
        case ValueType::Integer:
            return std::to_string(integer_);
        // to_chars without a precision writes the shortest text that reads back to the same
        // double: 12.5 gives "12.5" and 7.0 gives "7". 32 bytes hold the longest such form.
        case ValueType::Number: {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, number_);
            return std::string(buf, r.ptr);
        }
        case ValueType::Date:
            return dateText(ovag::DateTime(number_).parts());
        case ValueType::Time:
            return timeText(ovag::DateTime(number_).parts());
        case ValueType::DateTime: {
            const DateParts p = ovag::DateTime(number_).parts();
            return dateText(p) + " " + timeText(p);
        }
    }
    return {};
}

// An integer is taken as a whole day count. Text is never parsed as a date and raises instead.
ovag::DateTime Value::asDateTime() const {
    switch (type_) {
        case ValueType::Null:
            return ovag::DateTime();
        case ValueType::Integer:
            return ovag::DateTime(static_cast<double>(integer_));
        case ValueType::Number:
        case ValueType::Date:
        case ValueType::Time:
        case ValueType::DateTime:
            return ovag::DateTime(number_);
        case ValueType::Text:
        case ValueType::Bytes:
            break;
    }
    throw DatabaseError(std::string("A ") + typeName(type_) +
                        " value cannot be read as a date-time");
}

// The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
std::int64_t Value::asInteger() const {
    switch (type_) {
        case ValueType::Null:
            return 0;
        case ValueType::Integer:
            return integer_;
        case ValueType::Number:
        case ValueType::Date:
        case ValueType::Time:
        case ValueType::DateTime:
            return static_cast<std::int64_t>(number_);
        case ValueType::Text: {
            std::int64_t out = 0;
            const char* b = text_.data();
            const char* e = b + text_.size();
            // from_chars does not accept a leading '+', so it is skipped here. The whole text must
            // be consumed and must not be empty: "+42" gives 42, while "", " 42", "4 2" and values
            // beyond int64 raise.
            if (b != e && *b == '+') ++b;
            const auto r = std::from_chars(b, e, out);
            if (r.ec == std::errc() && r.ptr == e && b != e) return out;
            throw DatabaseError("'" + text_ + "' is not a valid integer");
        }
        case ValueType::Bytes:
            break;
    }
    throw DatabaseError("A blob value cannot be read as an integer");
}

// Unlike asInteger, no '+' is skipped here, so "+1.5" raises. from_chars in its general format
// also accepts forms such as "1e3", "inf" and "nan".
double Value::asNumber() const {
    switch (type_) {
        case ValueType::Null:
            return 0.0;
        case ValueType::Integer:
            return static_cast<double>(integer_);
        case ValueType::Number:
        case ValueType::Date:
        case ValueType::Time:
        case ValueType::DateTime:
            return number_;
        case ValueType::Text: {
            double out = 0;
            const char* b = text_.data();
            const char* e = b + text_.size();
            const auto r = std::from_chars(b, e, out);
            if (r.ec == std::errc() && r.ptr == e && b != e) return out;
            throw DatabaseError("'" + text_ + "' is not a valid number");
        }
        case ValueType::Bytes:
            break;
    }
    throw DatabaseError("A blob value cannot be read as a number");
}

// The types must match first, so Integer 7 differs from Number 7.0, and a Date differs from a
// DateTime with the same day count. Numbers compare with ==, so a NaN never equals itself.
bool operator==(const Value& a, const Value& b) {
    if (a.type_ != b.type_) return false;
    switch (a.type_) {
        case ValueType::Null:
            return true;
        case ValueType::Text:
        case ValueType::Bytes:
            return a.text_ == b.text_;
        case ValueType::Integer:
            return a.integer_ == b.integer_;
        default:
            return a.number_ == b.number_;
    }
}

}  // namespace ovag::db
