// Percent-coding of URL parts and application/x-www-form-urlencoded texts; Base64 of
// Authorization: Basic.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ovag::fakegoogle {

// "%40" → "@"; '+' → ' ' when `plusIsSpace`. A '%' not followed by two hex digits stays.
std::string percentDecode(std::string_view text, bool plusIsSpace);
// "a=1&b=x%20y" → {a: 1, b: "x y"}.
std::multimap<std::string, std::string> decodeForm(std::string_view text);
// Standard Base64 (padding optional); stops at the first character outside the alphabet.
std::string base64Decode(std::string_view text);
// "%XX"-encodes every byte but unreserved ones.
std::string percentEncode(std::string_view text);

}  // namespace ovag::fakegoogle
