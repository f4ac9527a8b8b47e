// What the seeded random sequences of passes share: how they are sized from the environment
// (OVAG_PROPERTY_SEEDS, _FIRST_SEED, _ROUNDS: bench/pass-property runs them longer), the
// choices of one seed (numbers, texts, a workstation's clock), and what a pass after a pass
// may write.
#pragma once

#include <cstdlib>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sync/PassSummary.h"

namespace ovag::test {

// A whole number from the environment, or `fallback`.
inline int propertySetting(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}
inline int propertyRounds() { return propertySetting("OVAG_PROPERTY_ROUNDS", 8); }
// The seeds to run, as a parameter generator.
inline auto propertySeeds() {
    const int first = propertySetting("OVAG_PROPERTY_FIRST_SEED", 1);
    return ::testing::Range(first, first + propertySetting("OVAG_PROPERTY_SEEDS", 3));
}

// The random choices of one seed.
class SeededChoices {
  public:
    explicit SeededChoices(unsigned seed) : FRng(seed) {}

    // 0 … n-1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRng); }
    // A workstation's clock against this computer's, in seconds: right, seconds or ten
    // minutes off either way.
    double clock() {
        static constexpr double kClocks[] = {0, -45, 20, -600, 600};
        return kClocks[pick(static_cast<int>(std::size(kClocks)))];
    }
    // The clock of an edit of an appointment already synced: as clock(), or three days slow
    // (a clock set back), which only a synced row's kept state can tell changed.
    double editClock() { return pick(6) == 0 ? -3 * 86400.0 : clock(); }
    // One to six words of `vocabulary`, at most `most` characters (its first word at least).
    template <std::size_t N>
    std::string words(const char* const (&vocabulary)[N], std::size_t most) {
        std::string out;
        for (int i = 0, n = 1 + pick(6); i < n; ++i) {
            const std::string w = vocabulary[pick(static_cast<int>(N))];
            if (out.size() + w.size() + 1 > most) break;
            out += (out.empty() ? "" : " ") + w;
        }
        return out.empty() ? std::string(vocabulary[0]) : out;
    }

  private:
    std::mt19937 FRng;
};

// What a pass sent or wrote on either side: after a pass with nothing changed since, only the
// echoes of its writes are left to read, and this must be 0.
inline int passWrites(const PassSummary& s) {
    return s.sentToGoogle + s.deletedOnGoogle + s.writtenLocally + s.deletedLocally;
}

}  // namespace ovag::test
