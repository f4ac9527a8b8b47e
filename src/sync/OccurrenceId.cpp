/*
 * Builds the id of a timed occurrence: the series id, "_", and its UTC start as yyyyMMddTHHmmssZ.
 */
#include "sync/OccurrenceId.h"

#include "base/FormatSettings.h"

namespace ovag {

std::string occurrenceIdAt(std::string_view seriesId, DateTime utcStart) {
    return std::string(seriesId) + "_" +
           formatDateTime("yyyyMMdd'T'HHmmss'Z'", utcStart.wholeSecond(), FormatoIso());
}

}  // namespace ovag
