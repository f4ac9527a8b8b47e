/*
 * Converts between the database layer's types (UTF-8 std::string, Value, ovag::DateTime) and Qt's
 * QString, QDate, QTime, QDateTime and QVariant. It also turns a QSqlError into a DatabaseError.
 * Dates and times pass field by field through DateParts, with no time zone arithmetic. toVariant
 * and fromVariant map Value types onto Qt meta types and back, and any Qt type not handled is read
 * as text.
 */
#include "db/internal/QtBridge.h"

#include <QByteArray>
#include <QMetaType>

#include "base/Errors.h"
#include "db/DatabaseError.h"

namespace ovag::db::internal {

QString toQString(const std::string& utf8) {
    // The size is passed explicitly, so embedded NUL bytes are kept.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QDate toQDate(ovag::DateTime value) {
    const DateParts p = value.parts();
    return QDate(p.year, p.month, p.day);
}

QTime toQTime(ovag::DateTime value) {
    const DateParts p = value.parts();
    return QTime(p.hour, p.minute, p.second, p.millisecond);
}

QDateTime toQDateTime(ovag::DateTime value) {
    // UTC only as a zone-free carrier: the drivers store date() and time() as they stand, and
    // a UTC value has no daylight-saving gaps that could shift a wall-clock time.
    return QDateTime(toQDate(value), toQTime(value), Qt::UTC);
}

ovag::DateTime fromQDate(const QDate& date) {
    return ovag::DateTime::fromDate(date.year(), date.month(), date.day());
}

ovag::DateTime fromQTime(const QTime& time) {
    return ovag::DateTime::fromTime(time.hour(), time.minute(), time.second(), time.msec());
}

ovag::DateTime fromQDateTime(const QDateTime& dateTime) {
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    return ovag::DateTime::fromParts(
        {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

QVariant toVariant(const Value& value) {
    switch (value.type()) {
        case ValueType::Null:
            // Null becomes a null QVariant that still carries the QString type, rather than an
            // invalid QVariant.
            return QVariant(QMetaType::fromType<QString>());
        case ValueType::Text:
            return toQString(value.asText());
        case ValueType::Bytes: {
            // Bytes come out through asText and go into a QByteArray, so the driver receives them
            // as a byte array rather than as a QString.
            const std::string bytes = value.asText();
            return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
        }
        case ValueType::Integer:
            return QVariant(static_cast<qlonglong>(value.asInteger()));
        case ValueType::Number:
            return QVariant(value.asNumber());
        case ValueType::Date:
            return toQDate(value.asDateTime());
        case ValueType::Time:
            return toQTime(value.asDateTime());
        case ValueType::DateTime:
            return toQDateTime(value.asDateTime());
    }
    // Reached only for a type outside the enumeration, and gives an invalid QVariant.
    return {};
}

Value fromVariant(const QVariant& v) {
    // Checked first, so a null of any meta type becomes the null Value.
    if (v.isNull()) return Value();
    try {
        switch (v.typeId()) {
            case QMetaType::QString:
                return Value::fromText(toStdString(v.toString()));
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                return Value::fromBytes(
                    std::string(b.constData(), static_cast<std::size_t>(b.size())));
            }
            case QMetaType::Bool:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
                // Bool and the character types become integers as well: true gives 1.
                return Value::fromInteger(v.toLongLong());
            case QMetaType::ULong:
            case QMetaType::ULongLong:
                // Unsigned long values are cast to a signed 64-bit integer.
                return Value::fromInteger(static_cast<std::int64_t>(v.toULongLong()));
            case QMetaType::Float:
            case QMetaType::Double:
                return Value::fromNumber(v.toDouble());
            case QMetaType::QDate:
                // An invalid QDate or QTime gives null rather than a conversion error.
                return v.toDate().isValid() ? Value::fromDate(fromQDate(v.toDate())) : Value();
            case QMetaType::QTime:
                return v.toTime().isValid() ? Value::fromTime(fromQTime(v.toTime())) : Value();
            case QMetaType::QDateTime: {
                // The drivers build local-time values. One that falls into a daylight-saving
                // gap of the process's zone is "invalid" as a moment, yet still carries the
                // date and time the database holds, which is all that is wanted here.
                const QDateTime dt = v.toDateTime();
                return dt.date().isValid() && dt.time().isValid()
                           ? Value::fromDateTime(fromQDateTime(dt))
                           : Value();
            }
            default:
                // Any other meta type is read through QVariant::toString.
                return Value::fromText(toStdString(v.toString()));
        }
    } catch (const ovag::ConversionError& e) {
        // A ConversionError from the DateTime factories becomes a DatabaseError.
        throw DatabaseError(std::string("Unreadable date or time value: ") + e.what());
    }
}

std::string errorText(const QSqlError& error) {
    // Both texts are trimmed, and either may be empty. "Query failed" and "no such table" give
    // "Query failed: no such table"; when one is empty, the other is used alone.
    const std::string what = toStdString(error.driverText().trimmed());
    const std::string db = toStdString(error.databaseText().trimmed());
    if (what.empty()) return db;
    if (db.empty()) return what;
    return what + ": " + db;
}

void raise(const QSqlError& error) {
    std::string text = errorText(error);
    if (text.empty()) text = "Unknown database error";
    // The native error code goes along as the error's code string; an empty text gets a generic
    // message.
    throw DatabaseError(text, toStdString(error.nativeErrorCode()));
}

}  // namespace ovag::db::internal
