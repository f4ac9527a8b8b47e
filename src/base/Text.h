// Small text operations used across the layers. Case folding is ASCII only: it serves SQL
// names, keys and URL parts, never the appointments' own text.
#pragma once

#include <string>
#include <string_view>

namespace ovag {

std::string upperAscii(std::string_view text);
std::string lowerAscii(std::string_view text);
// Replaces every occurrence of `from` (not empty) by `to`, left to right; replaced text is not
// searched again.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace ovag
