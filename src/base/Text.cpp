/*
 * ASCII-only case folding, and in-place replacement of every occurrence of one text by another;
 * any byte outside the ASCII letters, such as part of a UTF-8 sequence, is copied unchanged.
 */
#include "base/Text.h"

namespace ovag {

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    // The next search starts after the inserted text, so with from "a" and to "aa", "aa" becomes
    // "aaaa" and the loop ends instead of growing forever.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace ovag
