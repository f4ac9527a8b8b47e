// Seeded random sequences of whole passes: the host application and a phone change appointments
// on both sides (never the same one on both sides in one round), on workstations whose clocks
// disagree with this computer's by seconds to ten minutes either way (edits also three days
// slow), with Google titles longer than the agenda keeps; after every pass both sides must
// hold what a model of the changes says, with no conflict counted and nothing failed, and a
// pass that follows a pass with no change between them must write nothing on either side.
//
// OVAG_PROPERTY_SEEDS (how many seeds, 3), OVAG_PROPERTY_FIRST_SEED (1) and
// OVAG_PROPERTY_ROUNDS (rounds per seed, 8) run it longer: bench/pass-property does.
#include <map>
#include <sstream>

#include "SeededRounds.h"
#include "TwoSidedWorld.h"

namespace ovag {
namespace {

using json = nlohmann::json;
using test::Engine;

constexpr int kFirstSlot = 8 * 60, kSlots = 24, kSlotMinutes = 30;
const char* const kWords[] = {"visita",   "controllo", "pulizia",  "Rossi",  "Bianchi",
                              "igiene",   "impianto",  "richiamo", "estetica", "ortodonzia",
                              "urgenza",  "perizia",   "colloquio", "Verdi", "Esposito"};

class PassPropertyTest : public test::TwoSidedWorld,
                         public ::testing::WithParamInterface<std::tuple<Engine, int>> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(std::get<0>(GetParam()));
        createWorld(std::get<0>(GetParam()));
    }

    struct Appointment {
        std::string title;  // Google's; the agenda holds its first 40 characters
        std::string note;
        int minute = 0;
    };

    // One seed: rounds of changes and passes, the model checked after every pass.
    void run(unsigned seed, int rounds) {
        test::SeededChoices choose(seed);
        std::map<int, Appointment> model;  // by tag
        int nextTag = 1;
        std::ostringstream trace;
        const auto pick = [&](int n) { return choose.pick(n); };
        const auto words = [&](std::size_t most) { return choose.words(kWords, most); };
        const auto title = [&](int tag, bool mayBeLong) {
            const std::string head = "#" + std::to_string(tag) + " ";
            return head + words(mayBeLong && pick(2) ? 70 : 40 - head.size());
        };
        const auto freeSlot = [&] {
            std::set<int> taken;
            for (const auto& [tag, a] : model) taken.insert(a.minute);
            for (;;) {
                const int m = kFirstSlot + kSlotMinutes * pick(kSlots);
                if (!taken.contains(m)) return m;
            }
        };
        for (int round = 0; round < rounds; ++round) {
            std::set<int> touched;
            for (int op = 0, ops = 1 + pick(3); op < ops; ++op) {
                const bool local = pick(2) == 0;
                std::vector<int> tags;
                for (const auto& [tag, a] : model)
                    if (!touched.contains(tag)) tags.push_back(tag);
                const int kind = tags.empty() || model.size() < 3 ? 0 : pick(5);
                const double clock = kind == 0 ? choose.clock() : choose.editClock();
                if (kind == 0) {  // a new appointment
                    if (model.size() >= 12) continue;
                    const int tag = nextTag++;
                    Appointment a{title(tag, !local), pick(2) ? words(30) : "", freeSlot()};
                    trace << (local ? " L" : " G") << "new#" << tag << "@" << a.minute;
                    if (local)
                        hostInsert(a.minute, a.title, a.note, clock);
                    else
                        googleInsert(a.title, a.note, a.minute);
                    model[tag] = a;
                    touched.insert(tag);
                    continue;
                }
                const int tag = tags[pick(static_cast<int>(tags.size()))];
                touched.insert(tag);
                Appointment& a = model[tag];
                const std::string id = local ? "" : googleIdOf("#" + std::to_string(tag) + " ");
                ASSERT_TRUE(local || !id.empty()) << "no event for #" << tag << trace.str();
                trace << (local ? " L" : " G") << "op" << kind << "#" << tag
                      << (local ? "@" + std::to_string(clock) : "");
                switch (kind) {
                    case 1: {  // the text
                        const std::string t = title(tag, !local);
                        if (local)
                            hostUpdate(a.minute, t, std::nullopt, std::nullopt, clock);
                        else
                            googlePatch(id, json{{"summary", t}});
                        a.title = t;
                        break;
                    }
                    case 2: {  // the note
                        const std::string n = words(30);
                        if (local)
                            hostUpdate(a.minute, std::nullopt, n, std::nullopt, clock);
                        else
                            googlePatch(id, json{{"description", n}});
                        a.note = n;
                        break;
                    }
                    case 3: {  // a move
                        const int m = freeSlot();
                        if (local)
                            hostUpdate(a.minute, std::nullopt, std::nullopt, m, clock);
                        else
                            googlePatch(id, googleTimes(m));
                        a.minute = m;
                        break;
                    }
                    default:  // a deletion
                        if (local)
                            hostDelete(a.minute);
                        else
                            googleDelete(id);
                        model.erase(tag);
                }
            }
            for (int p = 0, n = 1 + pick(2); p < n; ++p) {
                nextPass();
                // The workstation connects again after the first pass made the triggers: from
                // then on Firebird's marks decide which passes visit the rows.
                if (round == 0 && p == 0) db = database->connect();
                trace << " | pass";
                std::vector<Seen> onGoogle, inAgenda;
                for (const auto& [tag, a] : model) {
                    onGoogle.push_back({a.title, a.note, a.minute});
                    inAgenda.push_back({utf8Prefix(a.title, 40), a.note, a.minute});
                }
                std::sort(onGoogle.begin(), onGoogle.end());
                std::sort(inAgenda.begin(), inAgenda.end());
                const auto show = [](const std::vector<Seen>& v) {
                    std::string out;
                    for (const Seen& s : v)
                        out += "\n  " + std::to_string(s.minute) + " [" + s.text + "] [" + s.note + "]";
                    return out;
                };
                const std::vector<Seen> local = localSeen(), remote = googleSeen();
                ASSERT_EQ(local, inAgenda) << "seed " << seed << ":" << trace.str() << "\nagenda:"
                                           << show(local) << "\nmodel:" << show(inAgenda)
                                           << "\n" << log();
                ASSERT_EQ(remote, onGoogle) << "seed " << seed << ":" << trace.str()
                                            << "\nGoogle:" << show(remote)
                                            << "\nmodel:" << show(onGoogle) << "\n" << log();
                ASSERT_EQ(lastSummary.conflicts, 0) << "seed " << seed << ":" << trace.str();
                ASSERT_EQ(lastSummary.failures, 0) << "seed " << seed << ":" << trace.str();
                // A pass after a pass, nothing changed in between: the echoes of the last one's
                // writes are all it reads, and it writes nothing.
                ASSERT_TRUE(p == 0 || test::passWrites(lastSummary) == 0)
                    << "seed " << seed << ":" << trace.str() << "\n" << lastSummary.text();
            }
        }
    }
};

TEST_P(PassPropertyTest, BothSidesHoldEveryChangeWhateverTheWorkstationsClocks) {
    run(static_cast<unsigned>(std::get<1>(GetParam())), test::propertyRounds());
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, PassPropertyTest,
    ::testing::Combine(::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                       test::propertySeeds()),
    [](const auto& info) {
        return test::engineName(std::get<0>(info.param)) + "_seed" +
               std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace ovag
