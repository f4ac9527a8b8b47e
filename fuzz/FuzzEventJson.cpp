// The Google event resource: TEvent::FromSO on whatever JSON a reply holds, then the request
// bodies built from the event read (ToStr, ToPatch).
//
// Input: a JSON text (as a reply body).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzCheck.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "sync/GoogleCalendar.h"
#include "sync/MyUTCDate.h"

using namespace ovag;
using json = nlohmann::json;

namespace {

// A member of a request body is the event's text as it stands, when that text is valid UTF-8
// (anything else is written with replacement characters).
void carries(const json& body, const char* name, const std::string& field) {
    if (field.empty() || !isValidUtf8(field)) return;
    FUZZ_CHECK(body.contains(name) && body[name] == field);
}

void checkBody(const std::string& text, const TEvent& e, bool patch) {
    const json body = json::parse(text, nullptr, false);
    FUZZ_CHECK(body.is_object());
    carries(body, "id", e.id.str());
    carries(body, "summary", e.summary);
    carries(body, "updated", e.updated.str());
    if (!e.description.empty() && isValidUtf8(e.description)) {
        const std::string d = body["description"].get<std::string>();
        FUZZ_CHECK(d.find_first_of("\r\n") == std::string::npos);
    }
    if (patch) FUZZ_CHECK(body.contains("summary") && body.contains("description"));
    if (!e.startdateTime.empty() && isValidUtf8(e.startdateTime))
        FUZZ_CHECK(body["start"]["dateTime"] == e.startdateTime.str());
    if (!e.extOp.empty() && isValidUtf8(e.extOp.str()))
        FUZZ_CHECK(body["extendedProperties"]["shared"]["op"] == e.extOp.str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setTimeZoneOverride(platform::zoneFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json item = json::parse(data, data + size, nullptr, false);
    if (item.is_discarded()) return 0;
    TEvent e;
    try {
        e.FromSO(item);
    } catch (const ConversionError&) {
        // The reader keeps a deleted event by its id alone: without its times it always reads.
        json bare = item;
        if (bare.is_object())
            for (const char* k : {"updated", "start", "end"}) bare.erase(k);
        e = TEvent();
        e.FromSO(bare);
    }
    // What was read is usable as the reader and the pairing use it.
    (void)CalcolaTempo(e.startdateTime, e.enddateTime, 15);
    if (!e.updated.empty()) FUZZ_CHECK(e.comparaDateUpdate(e) == 0);
    TCalendar cal;
    TEvent* added = cal.Add(std::make_unique<TEvent>(e));
    if (!e.id.empty()) FUZZ_CHECK(cal.TrovadaEntryId(e.id) == added);
    if (!e.startdateTime.empty()) FUZZ_CHECK(cal.TrovadaOrario(e.startdateTime) == added);

    checkBody(e.ToStr(), e, false);
    checkBody(e.ToPatch(), e, true);
    e.change = ChangeKind::Change;
    checkBody(e.ToPatch(), e, true);
    return 0;
}
