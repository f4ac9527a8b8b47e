// Random identifiers in the forms Google uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovag::fakegoogle {

// `n` characters of the base32hex alphabet in lower case (0-9, a-v): event ids, calendar ids.
std::string randomBase32Hex(std::size_t n);
// `n` characters of the URL-safe Base64 alphabet: tokens and codes.
std::string randomToken(std::size_t n);

// Whether `id` is a valid client-supplied event id: 5 to 1024 characters of base32hex.
bool isValidEventId(std::string_view id);

}  // namespace ovag::fakegoogle
