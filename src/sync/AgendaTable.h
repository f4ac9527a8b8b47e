// Every SQL statement the engine runs on an agenda table and on LOG_GOOGLE, in one place: the
// local changes and logged deletions of an agenda, linking a row to its Google event, and
// writing Google's changes into the rows. Rows are placed by DATA (date) and ORA (time); a row
// is linked to its Google event by ENTRYID. On MySQL the appointment text (APPUNT) is stored
// enciphered with the column key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/DateTime.h"
#include "sync/EventIdWindows.h"
#include "sync/GoogleCalendar.h"
#include "sync/RowDigest.h"
#include "sync/SyncState.h"
#include "sync/SyncWindow.h"

namespace ovag {
namespace db {
class Connection;
class Query;
}  // namespace db

// The time written into LASTMODIFICATIONTIME of a linked row, `stamp` (the start of the
// pass), so that the next pass does not read it again; a row changed after `seen` (its time
// when the agenda was read) keeps its time, its change still to be sent.
struct RowStamp {
    DateTime stamp;
    DateTime seen;
};

// What writing a Google event into the agenda came to.
struct RowWrite {
    bool written = false;  // a row was inserted or changed
    // What both sides now agree on: what the row holds of the event, and its
    // LASTMODIFICATIONTIME (none: the row is to be read again). None when the row was left
    // with a later change of its own and nothing can be said (see writeEvent).
    std::optional<RowDigest> holds;
    std::optional<DateTime> rowTime;
    // The row had changed since the kept state too, where the pairing did not meet it: the
    // row's version, as read, and which change was the later one (the agenda's stays, to be
    // sent next pass; Google's was written over it).
    std::unique_ptr<TEvent> conflict = nullptr;
    bool agendaWins = true;
};

class AgendaTable {
  public:
    // `columnKey`: the column key (MySQL only; "" on Firebird), bound as a parameter.
    // `codePageText`: a Firebird database without a character set, whose text is the host
    // application's Windows-1252 (see textInCodePage). The connection converts APPUNT and NOTE
    // both ways; what the code page lacks comes back as "?", and what is kept of a row knows it.
    AgendaTable(db::Connection& database, std::string table, std::string columnKey,
                bool codePageText = false);

    const std::string& name() const { return FTable; }
    // Runs `work` (calls on this table) in one transaction of its database.
    void inTransaction(const std::function<void()>& work);

    // --- The local side of a pass.
    // The deletions logged for this agenda (change Deletion, id and start), then the rows
    // changed inside `window` (change Insert when not linked, else Change), into `into`.
    // `slotMinutes` gives each appointment its end.
    // With `kept` (a pass by change with the agenda's kept state), a linked row is a change
    // when what it holds differs from the kept state, whatever its time stamp says: rows are
    // read whose LASTMODIFICATIONTIME moved from the one kept, up to a day before the last
    // sync (the host stamps rows with the clock of the computer that changed them), and each
    // change carries the fields it changed. Without, a row changed after the last sync is read
    // (an unlinked one up to a day before) and sends every field.
    void readLocalChanges(TCalendar& into, const SyncWindow& window, int slotMinutes,
                          const SyncState* kept = nullptr) const;
    // The same, each change given to `into` as it is read.
    void readLocalChanges(const std::function<void(std::unique_ptr<TEvent>)>& into,
                          const SyncWindow& window, int slotMinutes,
                          const SyncState* kept = nullptr) const;
    // Its two halves: the logged deletions, and the rows changed.
    void readLoggedDeletions(const std::function<void(std::unique_ptr<TEvent>)>& into) const;
    void readChangedRows(const std::function<void(std::unique_ptr<TEvent>)>& into,
                         const SyncWindow& window, int slotMinutes,
                         const SyncState* kept = nullptr) const;
    // Records as agreed the linked rows not changed since `lastSync` (the state's start on an
    // agenda synced before it); returns how many.
    int keepSyncedRows(SyncState& state, DateTime lastSync);
    // A Google event as the agenda would hold it: the title cut to what APPUNT keeps, the
    // note's line breaks and code page as a row gives them back, the colour as a number.
    TEvent asStored(const TEvent& event) const;
    // The digest of what a row would hold of a Google event, its STATO taken from `rowState`
    // (the row's own, or the kept one).
    RowDigest digestAsStored(const TEvent& event, const RowDigest& rowState) const;

    // --- Sending a new appointment. Its event id is chosen here and written into the rows
    // before the insert is sent, so that whatever happens to the answer, the next attempt names
    // the same event and the rows travel with it if the user moves them.
    // Gives the unlinked rows at the slot `data` + `ora` the event id `entryId`, and with
    // `stamp` stamps them as linkInserted does; false when no such row is left (deleted or
    // linked since the agenda was read).
    bool reserveEventId(DateTime data, DateTime ora, const std::string& entryId,
                        const std::optional<RowStamp>& stamp);
    // Google holds the event `entryId`: its rows are stamped.
    void linkInserted(const std::string& entryId, const RowStamp& stamp);
    // Google refused the event `entryId` for good: its rows are unlinked again.
    void releaseEventId(const std::string& entryId);

    // --- After a change reached Google.
    // Removes the logged deletion of `entryId`.
    void forgetDeletion(const std::string& entryId);

    // --- Google's changes.
    // A Google cancellation: the linked rows (see linkedEntryId) are deleted (method 1), with
    // no deletion left logged for Google, or marked STATO 'T' (any other method); another
    // appointment in the same slot stays. False when no row is linked to the event.
    bool applyCancellation(const std::string& entryId, int syncMethod);
    // Writes a Google event: into the row linked to it, else into the row at its slot, else as a
    // new row. Nothing is written when the row already holds what the event says (the echo of
    // this system's own write), or holds a later change of its own. With a kept state (`kept`
    // gives it, asked only for a linked row), a row changed since then that the pairing did
    // not meet (changed during the pass) is a conflict settled here by the later update time,
    // unless `googleWon` (the pairing gave the event the place): when the row's is later, the
    // event is what both sides agree on and the row is read again, to send what differs; when
    // the event's is, it is written and the row's version is given back as the conflict's.
    // Without a kept state, a later update time than the event's keeps the row.
    RowWrite writeEvent(const TEvent& event, const std::function<const KeptState*()>& kept = {},
                        bool googleWon = false);

    // The appointments of the agenda (rows not marked deleted).
    int countAppointments() const;

    // --- Housekeeping.
    // The rows linked to the recurring series `seriesId` itself (as an installation that read
    // series rather than occurrences linked the series' first one) are linked to the
    // occurrence at their date and time instead, their kept state with them; what is kept
    // or logged for the series' own id goes, so that nothing is ever sent for the series.
    // Returns the rows linked again.
    int relinkSeriesRows(const std::string& seriesId, SyncState* state);
    // Unlinks every row (the agenda's calendar is new or gone); its kept state goes with it.
    void unlinkAll();
    // Unlinks the rows from 29 March 2015 that were ever changed and stamps them `stamp`, so the
    // next pass offers them to Google again (the 2015 daylight-saving repair).
    void unlinkFrom2015(DateTime stamp);

    // The ENTRYID of the row linked to the Google event `eventId`: the row holding exactly that
    // id, else one holding it with more around it — never a row of another event of the same
    // series (an occurrence "id_20270105T090000Z" of the series "id"). Nothing for an empty id.
    std::optional<std::string> linkedEntryId(const std::string& eventId) const;

  private:
    std::string appuntExpression() const;  // the value written into APPUNT
    std::string appuntColumn() const;      // APPUNT in a select list, as text
    std::string noteText(const db::Query& q) const;
    // An appointment from a row read with every synced column.
    std::unique_ptr<TEvent> eventOfRow(const db::Query& q, int slotMinutes) const;
    // What the row selected by `where` (parameters bound by `bind`) holds, and its time.
    struct RowNow {
        RowDigest digest;
        DateTime time;
        std::unique_ptr<TEvent> event;  // the row as an appointment
    };
    std::optional<RowNow> rowNow(const std::string& where,
                                 const std::function<void(db::Query&)>& bind) const;
    // Binds the column key to ":COLUMNKEY" of a statement on the enciphered text (MySQL).
    void bindColumnKey(db::Query& q) const;
    // The runs of the table's ENTRYIDs, read at the first lookup that needs them and kept up
    // to date by every write of an ENTRYID here.
    const EventIdWindows& idWindows() const;
    void remember(const std::string& entryId);

    db::Connection& FDatabase;
    std::string FTable;
    std::string FColumnKey;
    bool FCodePage;
    mutable std::unique_ptr<EventIdWindows> FIdWindows;
    // Whether LASTMODIFICATIONTIME holds whole seconds only (asked once).
    bool stampsWholeSeconds() const;
    mutable std::optional<bool> FWholeSecondStamps;
};

}  // namespace ovag
