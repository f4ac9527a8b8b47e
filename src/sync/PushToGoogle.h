// Sending one local change of an agenda (insert, change, deletion) to its Google calendar, and
// recording on the agenda side that it arrived: a new appointment is linked to its new event,
// a logged deletion is removed from LOG_GOOGLE.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/AgendaTable.h"
#include "sync/ChangeKind.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleAuthorization.h"
#include "sync/GoogleCalendar.h"
#include "sync/GoogleConfig.h"
#include "sync/GoogleRequest.h"
#include "sync/PassSummary.h"

namespace ovag {

class GooglePush {
  public:
    // Changes go to the Google calendar `calendarId` of the agenda `table`; a linked row is
    // stamped with the start of the pass (`window`), so the next pass does not read it again.
    // With `state`, what both sides agree on once a change arrived is kept there (and a
    // deletion's state forgotten).
    GooglePush(const EngineEnvironment& env, const GoogleConfig& google, GoogleAuthorization& auth,
               AgendaTable& table, std::string calendarId, const SyncWindow& window,
               PassSummary& summary, SyncState* state = nullptr);

    // Insert: an event id is chosen and written into the unlinked rows at A's slot, then
    // POSTed; made (or 409: made before), A takes Google's reply. The rows are stamped with
    // the id (see FStampWithId), or else once the event is made. A change answered 404 under
    // an id chosen here is such an insert that never arrived: it is POSTed. Change: PATCH with
    // creator "Vexo" and kind "calendar#event". Deletion: DELETE, then the logged deletion is
    // removed when Google deleted the event or had it no more (2xx, 404, 410); any other answer
    // keeps it logged for the next pass. No change kind: nothing is sent. Nothing is sent either
    // when the access token cannot be renewed. Every failure is logged with Google's answer; one
    // that sending again may overcome (see worthSendingAgain) is offered again by the next pass.
    StepResult AggiornaGoogle(TEvent& A, std::optional<ChangeKind> kind);

    // --- Many changes at once (a pass), the agenda's writes in few transactions.
    // Chooses the event id of a new appointment and writes it (with the stamp, as FStampWithId
    // says) into its rows now: call it for a batch of appointments inside one transaction,
    // before any of them is sent. False when no unlinked row is left to send (deleted or linked
    // since the agenda was read).
    bool reserve(TEvent& A);
    // From now on the records of changes that arrived (links, unlinks, logged deletions
    // removed) wait for flush() instead of a transaction each. Nothing is lost if they never
    // come: the next pass finds the rows under their reserved ids and the logged deletions,
    // and sending them again is harmless (see AggiornaGoogle).
    void deferRecords() { FDefer = true; }
    // Writes the waiting records in one transaction.
    void flush();

  private:
    // A request to Google with the current access token, renewed on a 401.
    GoogleRequest google() const;
    StepResult insert(TEvent& A);
    // Sends `A` as a new event under its id (chosen here and already in its rows); `stamped`:
    // its rows were stamped with the id, otherwise they are once it is made.
    StepResult post(TEvent& A, bool stamped);
    StepResult change(TEvent& A);
    StepResult remove(const TEvent& A);
    // Logs (once a day when it repeats) and counts a failed change; `again`: the next pass
    // offers it once more.
    StepResult refused(const std::string& line, bool again);
    // The path of the calendar's events, with `eventId` when given.
    std::string eventsPath(const std::string& eventId = {}) const;
    // Writes a record of a change that arrived, now or at the next flush().
    void record(std::function<void()> write);
    // Records that `A` (as read from its rows, with digest `sent`) arrived as Google's
    // `reply`; `rowTime`: the rows' time stamp as this pass leaves it.
    void keepState(const TEvent& A, const RowDigest& sent, const nlohmann::json& reply,
                   DateTime rowTime);

    const EngineEnvironment& FEnv;
    const GoogleConfig& FGoogle;
    GoogleAuthorization& FAuth;
    AgendaTable& FTable;
    std::string FCalendarId;
    DateTime FStamp;
    // The rows of a new appointment are stamped in the same write as its id, not in a second
    // one after Google's reply (on Firebird the second write of a row collects the first
    // one's old version, and forced writes then write its pages at once, three for each
    // row). Safe because the last-sync time stays before the stamp until a pass ends with
    // every change arrived: a row stamped whose event was not made is read again. Not when
    // the stamp is not after the last-sync time: a pass begun in the second of the last one
    // starts in the next (see leggiImpostazioni), so only a stop asked for during that wait,
    // or a clock that does not move on, gets here.
    bool FStampWithId;
    PassSummary& FSummary;
    bool FDefer = false;
    std::vector<std::function<void()>> FRecords;
    SyncState* FState;
};

}  // namespace ovag
