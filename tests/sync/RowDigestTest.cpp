// The digest of a row's synced fields, and the patch a local change sends with it: only the
// fields that changed, even when emptied.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/RowDigest.h"

namespace ovag {
namespace {

// Every synced field is set, so each edit in the tests below moves one field away from a known
// value.
TEvent appointment() {
    TEvent e;
    e.change = ChangeKind::Change;
    e.id = "abc123";
    e.data = DateTime::fromDate(2027, 1, 4);
    e.ora = DateTime::fromTime(9, 30);
    e.startdateTime = "2027-01-04T08:30:00+00:00";
    e.enddateTime = "2027-01-04T09:30:00+00:00";
    e.Tempo = 1;
    e.summary = "Rossi";
    e.description = "prima visita";
    e.extColor = "12";
    e.extBadge = "B1";
    return e;
}

TEST(RowDigestTest, TextRoundTripsAndOtherFormsAreNoDigest) {
    // The text form is two characters plus eight for each synced field, and reading it back gives
    // an equal digest.
    const RowDigest d = RowDigest::of(appointment());
    EXPECT_EQ(RowDigest::fromText(d.text()), d);
    EXPECT_EQ(d.text().size(), 2u + 8 * kSyncedFieldCount);
    // Each of these is refused with nullopt rather than read as a partial digest: the empty text,
    // a bare prefix, the text without its first character, the text with its first character
    // replaced by "2", and a cut text ending in "g".
    for (const std::string& bad : {std::string(), std::string("1:"), d.text().substr(1),
                                  "2" + d.text().substr(1), d.text().substr(0, 97) + "g"})
        EXPECT_EQ(RowDigest::fromText(bad), std::nullopt) << bad;
}

TEST(RowDigestTest, EachFieldChangesOnlyItsOwnHash) {
    const TEvent base = appointment();
    const RowDigest before = RowDigest::of(base);
    // The lambda copies the base event, applies one edit, and returns the set of fields whose hash
    // now differs from the base digest.
    const auto changed = [&](auto edit) {
        TEvent e = base;
        edit(e);
        return RowDigest::of(e).differingFrom(before);
    };
    // The lambda builds a field set with only `f` marked, to compare against what `changed`
    // returns.
    const auto only = [](SyncedField f) {
        SyncedFields s;
        s.set(static_cast<std::size_t>(f));
        return s;
    };
    // The date and the time both feed the Start hash, so moving either one marks only Start.
    EXPECT_EQ(changed([](TEvent& e) { e.ora = DateTime::fromTime(10, 0); }),
              only(SyncedField::Start));
    EXPECT_EQ(changed([](TEvent& e) { e.data = e.data.addDays(1); }), only(SyncedField::Start));
    EXPECT_EQ(changed([](TEvent& e) { e.Tempo = 2; }), only(SyncedField::Length));
    EXPECT_EQ(changed([](TEvent& e) { e.summary = "Bianchi"; }), only(SyncedField::Text));
    EXPECT_EQ(changed([](TEvent& e) { e.description.clear(); }), only(SyncedField::Note));
    // extRis is empty in the base event; setting it changes only the State hash.
    EXPECT_EQ(changed([](TEvent& e) { e.extRis = "X"; }), only(SyncedField::State));
    // Neither the id, the stamp nor the UTC texts are what the row holds of the appointment.
    EXPECT_TRUE(changed([](TEvent& e) {
                    e.id = "other";
                    e.LastModification = DateTime::fromDate(2030, 1, 1);
                    e.startdateTime = "x";
                }).none());
    // withField takes only the Text hash from the empty event's digest, so the result differs from
    // `before` in Text alone.
    EXPECT_EQ(before.withField(SyncedField::Text, RowDigest::of(TEvent())).differingFrom(before),
              only(SyncedField::Text));
}

TEST(RowDigestTest, APatchSendsOnlyTheChangedFieldsEvenWhenEmptied) {
    TEvent e = appointment();
    e.description.clear();
    // The patch is driven by the `changed` set, not by comparing values, so only Note and Badge
    // are marked here.
    e.changed.reset();
    e.changed.set(static_cast<std::size_t>(SyncedField::Note));
    e.changed.set(static_cast<std::size_t>(SyncedField::Badge));
    const auto body = nlohmann::json::parse(e.ToPatch());
    EXPECT_EQ(body.value("description", "<none>"), "");
    EXPECT_FALSE(body.contains("summary"));  // a longer title on Google stays whole
    EXPECT_FALSE(body.contains("start"));
    EXPECT_FALSE(body.contains("end"));
    // Of the shared extended properties, only the changed badge goes; the colour is left out.
    EXPECT_EQ(body["extendedProperties"]["shared"],
              (nlohmann::json{{"badge", "B1"}}));
    // A new length moves the end, and both ends go.
    e.changed.reset();
    // Marking Length alone puts both start and end in the patch, and leaves out the description.
    e.changed.set(static_cast<std::size_t>(SyncedField::Length));
    const auto moved = nlohmann::json::parse(e.ToPatch());
    EXPECT_TRUE(moved.contains("start") && moved.contains("end"));
    EXPECT_FALSE(moved.contains("description"));
}

}  // namespace
}  // namespace ovag
