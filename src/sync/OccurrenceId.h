// The ids Google gives the occurrences of a recurring event: the series' id, "_", and the
// start the series' rule gave the occurrence (its scheduled start, which a later move of
// that occurrence does not change), in UTC ("abc_20270104T090000Z", or "abc_20270104" all day).
// Google's own ids hold no "_", so an id that begins with a series' id and "_" is one of its
// occurrences, never the series itself nor another event.
#pragma once

#include <string>
#include <string_view>

#include "base/DateTime.h"

namespace ovag {

// Whether `id` names an occurrence of the series `seriesId` (never the series itself).
inline bool isOccurrenceOf(std::string_view id, std::string_view seriesId) {
    return !seriesId.empty() && id.size() > seriesId.size() + 1 && id.starts_with(seriesId) &&
           id[seriesId.size()] == '_';
}

// The series part of an occurrence's id; the whole id for any other event.
inline std::string_view seriesPartOf(std::string_view id) {
    const std::size_t cut = id.rfind('_');
    return cut == std::string_view::npos || cut == 0 ? id : id.substr(0, cut);
}

// The id of the occurrence of `seriesId` that starts at `utcStart` (timed).
std::string occurrenceIdAt(std::string_view seriesId, DateTime utcStart);

}  // namespace ovag
