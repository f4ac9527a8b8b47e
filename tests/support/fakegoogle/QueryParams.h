// Reading the decoded query parameters of a request.
#pragma once

#include "ApiError.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace ovag::fakegoogle {

inline std::optional<std::string> queryValue(const std::multimap<std::string, std::string>& q,
                                             const std::string& name) {
    // With repeated names this gives the value find returns for that name.
    const auto it = q.find(name);
    if (it == q.end()) return std::nullopt;
    return it->second;
}

inline bool queryFlag(const std::multimap<std::string, std::string>& q, const std::string& name) {
    const auto v = queryValue(q, name);
    // Only these three spellings count as true. "TRUE", "yes" and any other value read as false,
    // and so does a missing parameter.
    return v && (*v == "true" || *v == "True" || *v == "1");
}

// maxResults: `fallback` when absent, at most `limit`; 400 when not a positive number.
inline std::size_t queryMaxResults(const std::multimap<std::string, std::string>& q,
                                   std::size_t fallback, std::size_t limit) {
    const auto v = queryValue(q, "maxResults");
    if (!v) return fallback;
    std::size_t used = 0;
    long long n = 0;
    try {
        // stoll skips leading whitespace and counts it as used. A trailing extra such as "10x"
        // fails the length check below, and an out-of-range number throws and counts as unparsed.
        n = std::stoll(*v, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Zero, negative and non-numeric values are rejected. For example "0" or "abc" gives 400.
    if (used == 0 || used != v->size() || n < 1)
        throw badRequest("Invalid value '" + *v + "'. Values must be within the range: [1, " +
                         std::to_string(limit) + "]");
    // Values above the limit are clamped rather than rejected. For example 5000 with a limit of
    // 2500 gives 2500.
    return std::min<std::size_t>(static_cast<std::size_t>(n), limit);
}

}  // namespace ovag::fakegoogle
