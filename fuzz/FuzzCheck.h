// What every fuzz target uses to state a property: a violated one aborts, so that libFuzzer
// records the input as a crash.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace ovag::fuzz {

// The input split at its first `n - 1` occurrences of `sep`; missing parts are empty.
template <std::size_t n>
std::array<std::string_view, n> splitInput(std::string_view text, char sep) {
    std::array<std::string_view, n> parts{};
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t at = text.find(sep);
        if (at == std::string_view::npos) {
            parts[i] = text;
            return parts;
        }
        parts[i] = text.substr(0, at);
        text.remove_prefix(at + 1);
    }
    parts[n - 1] = text;
    return parts;
}

}  // namespace ovag::fuzz
