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

class AgendaTable {
  public:
    // `columnKey`: the column key (MySQL only; "" on Firebird), bound as a parameter.
    // `codePageText`: a Firebird database without a character set, whose text is the host
    // application's Windows-1252 (see textInCodePage): APPUNT and NOTE are read and written so.
    AgendaTable(db::Connection& database, std::string table, std::string columnKey,
                bool codePageText = false);

    const std::string& name() const { return FTable; }
    // Runs `work` (calls on this table) in one transaction of its database.
    void inTransaction(const std::function<void()>& work);

    // --- The local side of a pass.
    // The deletions logged for this agenda (change Deletion, id and start), then the rows
    // changed inside `window` (change Insert when not linked, else Change), into `into`.
    // `slotMinutes` gives each appointment its end.
    void readLocalChanges(TCalendar& into, const SyncWindow& window, int slotMinutes) const;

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
    // A Google cancellation: the linked row (see linkedEntryId) is deleted (method 1) or
    // marked STATO 'T' (any other method). False when no row is linked to the event.
    bool applyCancellation(const std::string& entryId, int syncMethod);
    // Writes a Google event: into the row linked to it, else into the row at its slot, else as a
    // new row. False when nothing was written: the row holds a later change than the event, or
    // already holds what the event says (the echo of this system's own write).
    bool writeEvent(const TEvent& event);

    // The appointments of the agenda (rows not marked deleted).
    int countAppointments() const;

    // --- Housekeeping.
    // Unlinks every row (the agenda's calendar is new or gone).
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
    // Binds the column key to ":COLUMNKEY" of a statement on the enciphered text (MySQL).
    void bindColumnKey(db::Query& q) const;
    // Whether the row selected by `where` (parameters bound by `bind`) holds what `event`
    // would write into it.
    bool rowHolds(const std::string& where, const TEvent& event,
                  const std::function<void(db::Query&)>& bind) const;
    // The runs of the table's ENTRYIDs, read at the first lookup that needs them and kept up
    // to date by every write of an ENTRYID here.
    const EventIdWindows& idWindows() const;
    void remember(const std::string& entryId);

    db::Connection& FDatabase;
    std::string FTable;
    std::string FColumnKey;
    bool FCodePage;
    mutable std::unique_ptr<EventIdWindows> FIdWindows;
};

}  // namespace ovag
