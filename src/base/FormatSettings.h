// Process format settings and the date-time texts built from them.
//
// Patterns follow the runtime the stored texts come from: specifiers are case-insensitive
// (d dd m mm yy yyyy h hh n nn s ss z zzz, c = short date + long time), "m" right after an
// hour specifier means minutes, "/" and ":" stand for the date and time separators, and text
// in single or double quotes is copied as it stands.
#pragma once

#include <string>
#include <string_view>

#include "base/DateTime.h"

namespace ovag {

struct FormatSettings {
    char dateSeparator = '/';
    char timeSeparator = ':';
    std::string shortDateFormat = "dd/mm/yyyy";
    std::string longTimeFormat = "hh:nn:ss";
};

// The settings of this process. The service forces the time separator to "." at start, so
// stored texts read "dd/mm/yyyy hh.nn.ss".
FormatSettings& processFormatSettings();
// Replaces a ":" time separator by "."; every date-time text the service writes relies on it.
void forceDotTimeSeparator(FormatSettings& fs = processFormatSettings());

// The settings used for ISO texts: "yyyy-MM-dd'T'" dates, "-" and ":" separators, "HH:mm:ss".
const FormatSettings& FormatoIso();

std::string formatDateTime(std::string_view pattern, DateTime value,
                           const FormatSettings& fs = processFormatSettings());
std::string dateToText(DateTime value, const FormatSettings& fs = processFormatSettings());
std::string timeToText(DateTime value, const FormatSettings& fs = processFormatSettings());
// Short date, a blank and the long time; the time is left out at exactly midnight.
std::string dateTimeToText(DateTime value, const FormatSettings& fs = processFormatSettings());

// Reads texts in the forms written above (date in the order of the short date format, then an
// optional time). Raises ConversionError with the offending text for anything else.
DateTime textToDateTime(std::string_view text, const FormatSettings& fs = processFormatSettings());
DateTime textToDate(std::string_view text, const FormatSettings& fs = processFormatSettings());
DateTime textToTime(std::string_view text, const FormatSettings& fs = processFormatSettings());

// Whole-text integer conversion; raises ConversionError ("'x' is not a valid integer value").
int textToInt(std::string_view text);

}  // namespace ovag
