// The model a sync pass works on: events (a Google event or a local appointment), calendars
// (one Google calendar bound to one agenda table, and the owning list of one side's events) and
// the account's calendar list with its current calendar.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "base/InlineText.h"
#include "base/SparseText.h"
#include "sync/ChangeKind.h"
#include "sync/EventIndex.h"
#include "sync/SyncedFields.h"

namespace ovag {

// What the lookups and pairing read of every event comes first, in the fewest cache lines (see
// prefetchFields): the removal mark, the change, the id, the start, the update time and the
// status; then what the pairing compares.
class TEvent {
  private:
    friend class TCalendar;
    // Marked for removal by the calendar that holds it (TCalendar::MarkRemoved): a flag in
    // the event, which pairing has at hand, rather than a set of marked events beside it. A
    // copy is held by no calendar yet, so it is not marked.
    struct Mark {
        bool on = false;
        Mark() = default;
        Mark(const Mark&) {}
        Mark& operator=(const Mark&) { return *this; }
    };
    mutable Mark marked_;

  public:
    // A local appointment's change, to be carried to Google; nothing for a Google event.
    std::optional<ChangeKind> change;
    // Every text field: empty means absent. The three every lookup reads are held in place.
    InlineText id, startdateTime;
    InlineText updated;  // RFC 3339 UTC text
    // From Google: "cancelled" marks a deleted event.
    std::string status;
    std::string summary, description;
    // Its extended properties ("shared"): empty in most events, so held sparsely.
    SparseText extOp, extRis, extColor, extJS, extBadge, extFileGuid, extID_WEB, extOR_N, extCOD_N,
        extprenotazione_online;
    std::string enddateTime;
    DateTime data;  // date part of the start
    DateTime ora;   // time-of-day part of the start
    int Tempo = 0;  // agenda slots occupied beyond the first
    DateTime LastModification;
    // Of a local change to an appointment already on Google, the fields it changed since the
    // last pass (all of them when that is not known): only these are sent.
    SyncedFields changed = allSyncedFields();
    // What Google's events carry: a local appointment has none of them, but for the kind and
    // the creator's name set as it is sent.
    SparseText kind, etag, htmlLink, created, creatoremail, creatordisplayName, iCalUID;

    // Fills the fields from a Google event resource. A member is taken only when present with a
    // non-empty text; otherwise the field keeps its value. Raises ConversionError when the
    // update time, the start or the end does not read as an ISO date-time.
    void FromSO(const nlohmann::json& obj);
    // The event as compact JSON for a request body; every line break of `description` goes as
    // the two characters backslash and n. "status" is "confirmed" for a local insert or change
    // (and for any Google event that has a status).
    std::string ToStr() const;
    // The same for a PATCH of a local change: of the fields the agenda owns (start and end,
    // summary, description, and the shared properties it keeps) those in `changed` go, even
    // when empty, so that a field emptied here is emptied on Google too; the others are left
    // as Google holds them (a title longer than the agenda keeps stays whole).
    std::string ToPatch() const;
    // Compares this local event with its Google copy: -2 when the ids differ, when no compared
    // field differs or when either event has no update time; otherwise -1/0/1 by update time
    // to the millisecond.
    int comparacon(const TEvent& a) const;
    // -1/0/1 comparing the update times of the two events, to the millisecond.
    int comparaDateUpdate(const TEvent& a) const;
    // -1/0/1 comparing this update time, to the millisecond, with `d`.
    int comparaDateUpdate(DateTime d) const;

    // Ask memory, ahead of use, for what the lookups and pairing read of this event (its
    // first fields, texts included). The events of a large pass do not fit in the processor's
    // cache; read one after the other, each would be a wait.
    void prefetchFields() const;
    // All of the event, ahead of freeing it: its destructor reads every field.
    void prefetchWhole() const;
};

// Removes the enclosing double quotes of a quoted text, collapsing doubled quotes inside and
// dropping what follows the closing quote; texts that are not quoted stay unchanged.
std::string dequoted(const std::string& text);

class TCalendar {
  public:
    std::string FKind, Fetag, Fid, Fsummary, Flocation, FtimeZone, FcolorId, FbackgroundColor,
        FforegroundColor, FaccessRole;
    bool FEscludiFromSync = false;

    // The calendar's incremental sync token (the reader of its events keeps the settings of
    // the database in step with it).
    const std::string& nextSyncToken() const { return FnextSyncToken; }
    void setNextSyncToken(const std::string& token) { FnextSyncToken = token; }
    const std::string& TabAgenda() const { return FTabAgenda; }
    void setTabAgenda(const std::string& v) { FTabAgenda = v; }
    const std::string& NomeAgenda() const { return FNomeAgenda; }
    void setNomeAgenda(const std::string& v) { FNomeAgenda = v; }

    // The owned events.
    std::size_t Count() const { return events_.size(); }
    TEvent* Item(std::size_t i) const { return events_.at(i).get(); }
    TEvent* Add(std::unique_ptr<TEvent> e);
    void Delete(std::size_t i);
    // Removes and frees the given event; false when it is not in this calendar.
    bool Remove(const TEvent* e);
    // Removal in bulk: a marked event (one of this calendar's) leaves the lookups at once and
    // the list (freed) at the next SweepRemoved(), so that removing many events costs one pass
    // over the list instead of one each. Indexes of the list do not change until the sweep.
    void MarkRemoved(const TEvent* e);
    void SweepRemoved();
    void Clear();
    auto begin() const { return events_.begin(); }
    auto end() const { return events_.end(); }
    // How many events ahead a walk through the list asks memory for the next ones (see
    // TEvent::prefetchFields): far enough to hide a wait, near enough to stay in the cache.
    static constexpr std::size_t kPrefetchAhead = 8;

    // The first event (from index 0) whose id contains `entryId`, other than the occurrences of
    // a series of that id ("id_20270104T090000Z" is not the event "id"); none for an empty id.
    TEvent* TrovadaEntryId(std::string_view entryId) const;
    // The event whose id is `id`, exactly; none for an empty id.
    TEvent* TrovadaId(std::string_view id) const;
    // The first event whose start, in this computer's wall-clock time (see
    // LeggiDataIsoLocale), is that of `start`, to the second; none otherwise.
    TEvent* TrovadaOrario(std::string_view start) const;
    // The key of a start in the lookup by start: its whole seconds in this computer's
    // wall-clock time. The first raises as LeggiDataIsoLocale does; the second gives none for
    // an event without a readable start.
    static std::uint64_t startKeyOf(std::string_view start);
    static std::optional<std::uint64_t> startKeyOf(const TEvent& e);
    // Both lookups use indexes built on first use and kept up to date as events are added and
    // removed, so that pairing two lists costs no more than reading them. An event's id and
    // start must not change while it is in a calendar that is searched.

  private:
    // Events by id (its hash) and by start (whole seconds of the start as written).
    struct Lookup {
        bool built = false;
        EventIndex byId;
        std::map<std::size_t, int> idLengths;
        EventIndex byStart;
    };
    void buildLookup() const;
    void lookupAdd(TEvent* e) const;
    void lookupRemove(const TEvent* e) const;

    std::string FnextSyncToken, FTabAgenda, FNomeAgenda;
    std::vector<std::unique_ptr<TEvent>> events_;
    std::size_t markedCount_ = 0;  // events marked to go at the next sweep
    mutable Lookup lookup_;
};

class TCalendarList {
  public:
    TCalendar* CurCalendar() const { return FCurCalendar; }
    void setCurCalendar(TCalendar* c) { FCurCalendar = c; }

    std::size_t Count() const { return calendars_.size(); }
    // Every added calendar becomes the current one.
    TCalendar* Add(std::unique_ptr<TCalendar> c);
    void Delete(std::size_t i);
    void Clear();
    // The first calendar whose id equals `id` exactly, else -1.
    int IndexOfId(const std::string& id) const;
    // The calendar at `index`, made current; none (current unchanged) outside the list.
    TCalendar* GetCalendar(int index);
    // Replaces the calendar at `index` and makes the new one current; outside the list nothing.
    void SetCalendar(int index, std::unique_ptr<TCalendar> value);
    auto begin() const { return calendars_.begin(); }
    auto end() const { return calendars_.end(); }

  private:
    std::vector<std::unique_ptr<TCalendar>> calendars_;
    TCalendar* FCurCalendar = nullptr;
};

}  // namespace ovag
