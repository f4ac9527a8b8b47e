/*
 * Produces random identifier strings over two fixed alphabets and checks client-chosen event ids
 * against one of them. Both generators draw from one shared 64-bit Mersenne Twister, seeded once
 * from random_device and guarded by a mutex, so concurrent callers get distinct draws.
 */
#include "RandomIds.h"

#include <mutex>
#include <random>

namespace ovag::fakegoogle {
namespace {

std::string pick(std::string_view alphabet, std::size_t n) {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    // The alphabet must not be empty; size() - 1 would wrap around otherwise.
    std::uniform_int_distribution<std::size_t> dist(0, alphabet.size() - 1);
    std::string out(n, ' ');
    for (auto& c : out) c = alphabet[dist(engine)];
    return out;
}

constexpr std::string_view kBase32Hex = "0123456789abcdefghijklmnopqrstuv";

}  // namespace

std::string randomBase32Hex(std::size_t n) {
    return pick(kBase32Hex, n);
}

std::string randomToken(std::size_t n) {
    return pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", n);
}

bool isValidEventId(std::string_view id) {
    if (id.size() < 5 || id.size() > 1024) return false;
    // Only lower-case 0-9 and a-v pass, so upper-case letters and w-z make an id invalid.
    return id.find_first_not_of(kBase32Hex) == std::string_view::npos;
}

}  // namespace ovag::fakegoogle
