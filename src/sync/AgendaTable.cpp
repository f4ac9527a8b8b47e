#include "sync/AgendaTable.h"

#include <algorithm>
#include <functional>

#include "base/Encoding.h"
#include "base/FormatSettings.h"
#include "base/Text.h"
#include "db/ChangeMarks.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "sync/MyUTCDate.h"
#include "sync/OccurrenceId.h"

namespace ovag {
namespace {

std::string utcStart(DateTime local) {
    return formatDateTime("yyyy-MM-dd'T'HH:mm:ss", LocalToUTC(local), FormatoIso()) + "+00:00";
}

void setTextOrNull(db::Query& q, const char* name, std::string_view value) {
    if (value.empty()) {
        q.setNull(name);
    } else {
        q.setText(name, std::string(value));
    }
}

// `text` as it comes back from a database in Windows-1252 (the connection converts it both
// ways): what the code page lacks becomes "?".
std::string inCodePage(const std::string& text, bool codePage) {
    return codePage ? cp1252ToUtf8(utf8ToCp1252(text)) : text;
}

std::string noteOf(const TEvent& a) {
    std::string note = a.description;
    replaceAll(note, "\\n", "\r\n");
    return note;
}

// The values of every insert and update; `inserting` decides the forms of COLORE and OP.
void bindEventColumns(db::Query& q, const TEvent& a, bool inserting) {
    setTextOrNull(q, "APPUNT", utf8Prefix(a.summary, 40));
    if (inserting) {
        if (a.extColor.empty()) {
            q.setNull("COLORE");
        } else {
            q.setInteger("COLORE", textToInt(a.extColor.str()));
        }
    } else {
        setTextOrNull(q, "COLORE", a.extColor);
    }
    q.setInteger("TEMPO", a.Tempo);
    setTextOrNull(q, "NOTE", noteOf(a));
    setTextOrNull(q, "BADGE", a.extBadge);
    const std::string op = utf8Prefix(a.extOp.str(), 2);
    if (inserting) {
        setTextOrNull(q, "OP", op);
    } else if (!op.empty()) {
        q.setText("OP", op);
    }
    q.setDateTime("LASTMODIFICATIONTIME", a.LastModification.wholeSecond());
    q.setText("ENTRYID", a.id.str());
    setTextOrNull(q, "ID_WEB", a.extID_WEB);
    setTextOrNull(q, "OR_NOTIFICA", a.extOR_N);
    setTextOrNull(q, "COD_NOTIFICA", a.extCOD_N);
    setTextOrNull(q, "prenotazione_online", a.extprenotazione_online);
    setTextOrNull(q, inserting ? "FILEGUID" : "FileGuid", a.extFileGuid);
}

const char* const kUpdateTail[] = {"COLORE = :COLORE,",
                                   "TEMPO = :TEMPO,",
                                   "NOTE = :NOTE,",
                                   "BADGE = :BADGE,",
                                   "OP = :OP,",
                                   "LASTMODIFICATIONTIME = :LASTMODIFICATIONTIME,",
                                   "ID_WEB = :ID_WEB,",
                                   "OR_NOTIFICA = :OR_NOTIFICA,",
                                   "COD_NOTIFICA = :COD_NOTIFICA,",
                                   "ENTRYID = :ENTRYID,",
                                   "prenotazione_online = :prenotazione_online,",
                                   "FileGuid = :FileGuid",
                                   "where"};

// `text` inside a LIKE pattern whose escape character is "!".
std::string likeLiteral(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '!' || c == '%' || c == '_') out += '!';
        out += c;
    }
    return out;
}

// The columns every update sets. An event that carries no operator (one made on a phone, or
// sent from here, where the operator does not travel) leaves the row's OP as it is.
void addUpdateTail(db::Query& q, const TEvent& event) {
    for (const char* line : kUpdateTail)
        if (!(event.extOp.empty() && std::string_view(line).starts_with("OP ="))) q.addLine(line);
}

}  // namespace

AgendaTable::AgendaTable(db::Connection& database, std::string table, std::string columnKey,
                         bool codePageText)
    : FDatabase(database),
      FTable(std::move(table)),
      FColumnKey(std::move(columnKey)),
      FCodePage(codePageText && database.isFirebird()) {}

void AgendaTable::inTransaction(const std::function<void()>& work) {
    FDatabase.runInTransaction(work);
}

std::string AgendaTable::appuntExpression() const {
    return FDatabase.isFirebird() ? ":APPUNT" : "HEX(AES_ENCRYPT(:APPUNT,:COLUMNKEY))";
}

void AgendaTable::bindColumnKey(db::Query& q) const {
    if (!FDatabase.isFirebird()) q.setText("COLUMNKEY", FColumnKey);
}

std::string AgendaTable::appuntColumn() const {
    // The decrypted appointment text of a MySQL agenda. utf8mb4, so that characters outside
    // the Basic Multilingual Plane (emoji) survive.
    return FDatabase.isFirebird()
               ? std::string("APPUNT")
               : "CONVERT(AES_DECRYPT(UNHEX(APPUNT),:COLUMNKEY) USING 'utf8mb4') as APPUNT";
}

std::string AgendaTable::noteText(const db::Query& q) const {
    return q.text("NOTE");
}

std::unique_ptr<TEvent> AgendaTable::eventOfRow(const db::Query& q, int slotMinutes) const {
    auto e = std::make_unique<TEvent>();
    e->id = q.text("ENTRYID");
    e->change = e->id.empty() ? ChangeKind::Insert : ChangeKind::Change;
    e->data = q.dateTime("DATA").datePart();
    e->ora = q.dateTime("ORA").timePart();
    const DateTime start(e->data.days() + e->ora.days());
    e->startdateTime = utcStart(start);
    e->Tempo = static_cast<int>(q.value("TEMPO").asInteger());
    e->enddateTime = utcStart(start.addMinutes(static_cast<double>(e->Tempo + 1) * slotMinutes));
    e->summary = q.text("APPUNT");
    std::string note = noteText(q);
    replaceAll(note, "\r\n", "\\n");
    e->description = note;
    e->extBadge = q.text("Badge");
    e->extFileGuid = q.text("FileGuid");
    e->extRis = q.text("STATO");
    e->extColor = q.text("COLORE");
    e->LastModification = q.dateTime("LASTMODIFICATIONTIME");
    e->updated = formatDateTime("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'", e->LastModification, FormatoIso());
    e->extID_WEB = q.text("ID_WEB");
    e->extCOD_N = q.text("COD_NOTIFICA");
    e->extOR_N = q.text("OR_NOTIFICA");
    e->extprenotazione_online = q.text("prenotazione_online");
    return e;
}

void AgendaTable::readLocalChanges(TCalendar& into, const SyncWindow& window, int slotMinutes,
                                   const SyncState* kept) const {
    readLocalChanges([&](std::unique_ptr<TEvent> e) { into.Add(std::move(e)); }, window,
                     slotMinutes, kept);
}

void AgendaTable::readLocalChanges(const std::function<void(std::unique_ptr<TEvent>)>& into,
                                   const SyncWindow& window, int slotMinutes,
                                   const SyncState* kept) const {
    readLoggedDeletions(into);
    readChangedRows(into, window, slotMinutes, kept);
}

void AgendaTable::readLoggedDeletions(
    const std::function<void(std::unique_ptr<TEvent>)>& into) const {
    db::Query deletions(FDatabase, "select * from LOG_GOOGLE where Upper(Agenda)= :AGENDA");
    deletions.setText("AGENDA", upperAscii(FTable));
    deletions.open();
    for (; !deletions.eof(); deletions.next()) {
        auto e = std::make_unique<TEvent>();
        e->change = changeKindFromCode(deletions.text("STATUS"));
        e->id = deletions.text("ENTRYID");
        e->data = deletions.dateTime("DATA").datePart();
        e->ora = deletions.dateTime("ORA").timePart();
        e->startdateTime = utcStart(DateTime(e->data.days() + e->ora.days()));
        into(std::move(e));
    }
}

void AgendaTable::readChangedRows(const std::function<void(std::unique_ptr<TEvent>)>& into,
                                  const SyncWindow& window, int slotMinutes,
                                  const SyncState* kept) const {
    const bool firebird = FDatabase.isFirebird();
    const bool exact = kept && !window.readsByDate();
    // APPUNT as the agenda holds it, first: a field is read from the first column of its name.
    const std::string select = firebird && !exact
                                   ? "select * from " + FTable
                                   : "select " + appuntColumn() + ", " + FTable + ".*" +
                                         (exact ? ", S.DIGEST as OVAG_KEPT_DIGEST" : "") +
                                         " from " + FTable;
    db::Query changes(FDatabase);
    if (window.readsByDate()) {
        changes.setSql(
            select +
            " where (Data >= :LastSync) and (STATO IS NULL OR STATO <> 'T') order by data");
        changes.setDateTime("LastSync", window.lastSync.datePart());
    } else if (exact) {
        // A row whose time stamp is the one kept holds what was synced; a kept row with any
        // other stamp is read, however old (a workstation whose clock is days behind), and
        // its digest decides. A row without kept state (new, or linked before the state was
        // kept) is read from a day before the last sync on. Stamps of whole seconds (a MySQL
        // DATETIME without fractions) can meet the kept one by chance: a workstation's clock
        // reading the very second this service or Google stamped. Such a stamp lies near the
        // last sync, so rows stamped in the quarter of an hour before it are read whatever
        // their stamp.
        const std::string lmt = FTable + ".LASTMODIFICATIONTIME";
        const bool wholeSeconds = stampsWholeSeconds();
        changes.setSql(select + " left join " + SyncState::kTable +
                       " S on S.AGENDA = :AGENDA and " + "S.ENTRYID = " + FTable +
                       ".ENTRYID where (STATO IS NULL OR STATO <> 'T') and ((S.ROWTIME is null "
                       "and " +
                       lmt + " > :LastSync2) or (S.ROWTIME is not null and (" + lmt +
                       " <> S.ROWTIME" + (wholeSeconds ? " or " + lmt + " > :Recent" : "") +
                       "))) order by data");
        changes.setText("AGENDA", kept->agenda());
        changes.setDateTime("LastSync2", window.lastSync.addDays(-1));
        if (wholeSeconds) changes.setDateTime("Recent", window.lastSync.addMinutes(-15));
    } else {
        changes.setSql(
            select +
            " where ((LASTMODIFICATIONTIME>:LastSync) or (LASTMODIFICATIONTIME>:LastSync2  "
            "and ENTRYID is null)) and (STATO IS NULL OR STATO <> 'T') " +
            (firebird ? "" : " ") + "order by data");
        changes.setDateTime("LastSync", window.lastSync);
        changes.setDateTime("LastSync2", window.lastSync.addDays(-1));
    }
    bindColumnKey(changes);
    // Streamed: a first pass reads every appointment from yesterday on, and the events made of
    // them are all this needs to keep.
    changes.openEach([&] {
        std::unique_ptr<TEvent> e = eventOfRow(changes, slotMinutes);
        if (exact && !e->id.empty()) {
            if (const auto digest = RowDigest::fromText(changes.text("OVAG_KEPT_DIGEST"))) {
                e->changed = RowDigest::of(*e).differingFrom(*digest);
                if (e->changed.none()) return;  // stamped again, nothing changed
            }
        }
        into(std::move(e));
    });
}

bool AgendaTable::stampsWholeSeconds() const {
    if (!FWholeSecondStamps) {
        // Firebird's timestamps hold a ten-thousandth of a second.
        FWholeSecondStamps = false;
        if (!FDatabase.isFirebird()) {
            db::Query q(FDatabase,
                        "select DATETIME_PRECISION as P from information_schema.COLUMNS where "
                        "TABLE_SCHEMA = DATABASE() and UPPER(TABLE_NAME) = :TABLE and "
                        "UPPER(COLUMN_NAME) = 'LASTMODIFICATIONTIME'");
            q.setText("TABLE", upperAscii(FTable));
            q.open();
            FWholeSecondStamps = q.eof() || q.isNull("P") || q.value("P").asInteger() == 0;
        }
    }
    return *FWholeSecondStamps;
}

int AgendaTable::keepSyncedRows(SyncState& state, DateTime lastSync) {
    db::Query q(FDatabase, "select " + appuntColumn() + ", " + FTable + ".* from " + FTable +
                               " where ENTRYID is not null and ENTRYID <> '' and "
                               "(LASTMODIFICATIONTIME is null or LASTMODIFICATIONTIME <= "
                               ":LastSync) and (STATO IS NULL OR STATO <> 'T')");
    q.setDateTime("LastSync", lastSync);
    bindColumnKey(q);
    // What is kept of each row, not the row: an agenda of years holds many thousands.
    struct Synced {
        std::string id;
        RowDigest digest;
        std::optional<DateTime> time;
    };
    std::vector<Synced> rows;
    q.openEach([&] {
        const std::unique_ptr<TEvent> e = eventOfRow(q, 0);
        std::optional<DateTime> time;
        if (!q.isNull("LASTMODIFICATIONTIME")) time = e->LastModification;
        rows.push_back({e->id.str(), RowDigest::of(*e), time});
    });
    inTransaction([&] {
        for (const Synced& r : rows) state.keep(r.id, KeptState{r.digest, "", ""}, r.time);
    });
    return static_cast<int>(rows.size());
}

RowDigest AgendaTable::digestAsStored(const TEvent& event, const RowDigest& rowState) const {
    // Google's STATO is never written into a row: the row keeps its own.
    return RowDigest::of(asStored(event)).withField(SyncedField::State, rowState);
}

TEvent AgendaTable::asStored(const TEvent& event) const {
    TEvent e = event;
    e.summary = inCodePage(utf8Prefix(event.summary, 40), FCodePage);
    // Written with CR LF for each "\\n", read back with "\\n" for each CR LF.
    std::string note = inCodePage(noteOf(event), FCodePage);
    replaceAll(note, "\r\n", "\\n");
    e.description = note;
    // COLORE is a number: "012" comes back as "12".
    if (!event.extColor.empty()) {
        try {
            e.extColor = std::to_string(textToInt(event.extColor.str()));
        } catch (const std::exception&) {
            // Not a number: the write fails, and nothing is kept.
        }
    }
    e.extOp = utf8Prefix(event.extOp.str(), 2);
    return e;
}

namespace {

// The LASTMODIFICATIONTIME of a row being linked, as RowStamp says, in the write of its id.
constexpr const char* kStampedTime =
    "LASTMODIFICATIONTIME = case when LASTMODIFICATIONTIME is null or LASTMODIFICATIONTIME <= "
    ":SEEN then :STAMP else LASTMODIFICATIONTIME end";

void bindStamp(db::Query& q, const RowStamp& s) {
    q.setDateTime("SEEN", std::max(s.stamp, s.seen));
    q.setDateTime("STAMP", s.stamp);
}

}  // namespace

bool AgendaTable::reserveEventId(DateTime data, DateTime ora, const std::string& entryId,
                                 const std::optional<RowStamp>& stamp) {
    db::Query q(FDatabase, "update " + FTable + " set ENTRYID = :ENTRYID" +
                               (stamp ? std::string(", ") + kStampedTime : "") +
                               " where DATA = :DATA and ORA = :ORA and (ENTRYID is null or "
                               "ENTRYID = '') and (STATO IS NULL OR STATO <> 'T')");
    q.setText("ENTRYID", entryId);
    if (stamp) bindStamp(q, *stamp);
    q.setDate("DATA", data);
    q.setTime("ORA", ora);
    q.execSql();
    remember(entryId);
    return q.rowsAffected() != 0;  // -1: the server did not say, so the insert goes ahead
}

void AgendaTable::linkInserted(const std::string& entryId, const RowStamp& stamp) {
    db::Query q(FDatabase, "update " + FTable +
                               " set LASTMODIFICATIONTIME = :STAMP where ENTRYID = :ENTRYID and "
                               "(LASTMODIFICATIONTIME is null or LASTMODIFICATIONTIME <= :SEEN)");
    bindStamp(q, stamp);
    q.setText("ENTRYID", entryId);
    q.execSql();
}

void AgendaTable::releaseEventId(const std::string& entryId) {
    db::Query q(FDatabase, "update " + FTable + " set ENTRYID = null where ENTRYID = :ENTRYID");
    q.setText("ENTRYID", entryId);
    q.execSql();
}

void AgendaTable::forgetDeletion(const std::string& entryId) {
    db::Query q(FDatabase, "delete from LOG_GOOGLE where ENTRYID = :ENTRYID");
    q.setText("ENTRYID", entryId);
    q.execSql();
}

std::optional<AgendaTable::RowNow> AgendaTable::rowNow(
    const std::string& where, const std::function<void(db::Query&)>& bind) const {
    db::Query q(FDatabase, "select " + appuntColumn() +
                               ", NOTE, DATA, ORA, TEMPO, COLORE, BADGE, FILEGUID, STATO, ID_WEB, "
                               "OR_NOTIFICA, COD_NOTIFICA, prenotazione_online, ENTRYID, "
                               "LASTMODIFICATIONTIME from " +
                               FTable + " where " + where);
    bind(q);
    bindColumnKey(q);
    q.open();
    if (q.eof()) return std::nullopt;
    std::unique_ptr<TEvent> row = eventOfRow(q, 0);
    const RowDigest digest = RowDigest::of(*row);
    const DateTime time = row->LastModification;
    return RowNow{digest, time, std::move(row)};
}

const EventIdWindows& AgendaTable::idWindows() const {
    if (!FIdWindows) {
        const std::string linked = " from " + FTable + " where ENTRYID is not null";
        db::Query count(FDatabase, "select count(*) as N" + linked);
        count.open();
        // Room for the table twice over: a pass that fills an empty agenda builds it again
        // a few times (remember), each time reading the ids once.
        auto windows = std::make_unique<EventIdWindows>(
            2 * static_cast<std::size_t>(std::max<std::int64_t>(count.value("N").asInteger(), 0)));
        db::Query q(FDatabase, "select ENTRYID" + linked);
        q.openEach([&] { windows->add(q.text("ENTRYID")); });
        FIdWindows = std::move(windows);
    }
    return *FIdWindows;
}

void AgendaTable::remember(const std::string& entryId) {
    if (!FIdWindows) return;
    FIdWindows->add(entryId);
    if (FIdWindows->crowded()) FIdWindows.reset();  // built again, larger, when next needed
}

std::optional<std::string> AgendaTable::linkedEntryId(const std::string& eventId) const {
    if (eventId.empty()) return std::nullopt;
    // Most ids asked for are new events': the table need not be read for each of them. Once
    // the runs are at hand they answer before any statement (a row holding the id exactly
    // holds its runs too); they are read only when an id is not held exactly.
    if (FIdWindows && !FIdWindows->mayHold(eventId)) return std::nullopt;
    db::Query exact(FDatabase, "select ENTRYID from " + FTable + " where ENTRYID = :ENTRYID");
    exact.setText("ENTRYID", eventId);
    exact.open();
    if (!exact.eof()) return eventId;
    if (!idWindows().mayHold(eventId)) return std::nullopt;
    // A row whose ENTRYID holds the id with more around it — but never a row of another event
    // of the same series ("id_20270105T090000Z" is one occurrence of the series "id").
    db::Query around(FDatabase, "select ENTRYID from " + FTable +
                                    " where ENTRYID LIKE :AROUND ESCAPE '!' and ENTRYID NOT "
                                    "LIKE :OCCURRENCE ESCAPE '!'");
    around.setText("AROUND", "%" + likeLiteral(eventId) + "%");
    around.setText("OCCURRENCE", likeLiteral(eventId) + "!_%");
    around.open();
    if (around.eof()) return std::nullopt;
    return around.text("ENTRYID");
}

bool AgendaTable::applyCancellation(const std::string& entryId, int syncMethod) {
    const std::optional<std::string> stored = linkedEntryId(entryId);
    if (!stored) return false;
    if (syncMethod == 1) {
        // The event's own rows go, not an appointment booked meanwhile in the slot it freed.
        // Their deletion was not made here: the trigger's record of it is taken back at once
        // (both in the writer's transaction), so it is not sent back to Google.
        db::Query del(FDatabase, "Delete from " + FTable + " where ENTRYID = :ENTRYID");
        del.setText("ENTRYID", *stored);
        del.execSql();
        forgetDeletion(*stored);
    } else {
        db::Query mark(FDatabase, "Update " + FTable + " set STATO='T' where ENTRYID = :ENTRYID");
        mark.setText("ENTRYID", *stored);
        mark.execSql();
    }
    return true;
}

RowWrite AgendaTable::writeEvent(const TEvent& event,
                                 const std::function<const KeptState*()>& keptState,
                                 bool googleWon) {
    // What the row will hold: the event as the agenda keeps it, with the row's own STATO.
    const RowDigest stored = RowDigest::of(asStored(event));
    const auto holding = [&](const RowNow& row) {
        return stored.withField(SyncedField::State, row.digest);
    };
    const DateTime eventTime = event.LastModification.wholeSecond();
    if (const std::optional<std::string> linked = linkedEntryId(event.id.str())) {
        const auto bindLinked = [&](db::Query& q) { q.setText("ENTRYID", *linked); };
        std::optional<RowNow> row = rowNow("ENTRYID = :ENTRYID", bindLinked);
        if (!row) return {};
        const bool later = event.comparaDateUpdate(row->time) == -1;  // the row's change
        // Changed here too since both sides agreed, where the pairing did not meet it: the
        // later change wins, and the other is journalled.
        bool unmetConflict = false;
        if (const KeptState* kept = keptState ? keptState() : nullptr) {
            unmetConflict = !googleWon && row->digest != kept->digest;
            // The row's goes to Google next pass, all that differs from the event.
            if (unmetConflict && later)
                return {false, holding(*row), std::nullopt, std::move(row->event)};
        } else if (later) {
            return {};  // no kept state: the later update time stands
        }
        // The echo of this system's own write (or a change that changes nothing here).
        if (row->digest == holding(*row)) return {false, row->digest, row->time};
        db::Query q(FDatabase);
        for (const std::string& line :
             {"update " + FTable, std::string("set"), std::string("DATA = :DATA,"),
              std::string("ORA = :ORA,"), "APPUNT = " + appuntExpression() + ","})
            q.addLine(line);
        addUpdateTail(q, event);
        q.addLine("ENTRYID = :OLDENTRYID");
        q.setDate("DATA", event.data);
        q.setTime("ORA", event.ora);
        bindEventColumns(q, event, false);
        bindColumnKey(q);
        q.setText("OLDENTRYID", *linked);
        q.execSql();
        remember(event.id.str());
        if (unmetConflict)  // Google's is the later: the row's version is not lost unseen
            return {true, holding(*row), eventTime, std::move(row->event), false};
        return {true, holding(*row), eventTime};
    }
    const auto bindSlot = [&](db::Query& q) {
        q.setDate("DATA", event.data);
        q.setTime("ORA", event.ora);
    };
    if (const std::optional<RowNow> row = rowNow("DATA = :DATA and ORA = :ORA", bindSlot)) {
        // No row holds the event's id (it would be linked): the slot's rows take it, even when
        // they hold its values already.
        if (event.comparaDateUpdate(row->time) == -1) return {};
        db::Query q(FDatabase);
        q.addLine("update " + FTable);
        q.addLine("set");
        q.addLine("APPUNT = " + appuntExpression() + ",");
        addUpdateTail(q, event);
        q.addLine("DATA = :DATA and ORA = :ORA ");
        bindSlot(q);
        bindEventColumns(q, event, false);
        bindColumnKey(q);
        q.execSql();
        remember(event.id.str());
        return {true, holding(*row), eventTime};
    }

    db::Query q(FDatabase);
    q.addLine("insert into " + FTable);
    q.addLine(" ( DATA, ORA, APPUNT, COLORE, TEMPO, NOTE, BADGE, OP, ");
    q.addLine(
        "LASTMODIFICATIONTIME, "
        "ENTRYID,ID_WEB,OR_NOTIFICA,COD_NOTIFICA,FILEGUID,prenotazione_online)");
    q.addLine("values");
    q.addLine("(:DATA, :ORA, " + appuntExpression() + ", :COLORE, :TEMPO, :NOTE, :BADGE, :OP,");
    q.addLine(
        " :LASTMODIFICATIONTIME, "
        ":ENTRYID,:ID_WEB,:OR_NOTIFICA,:COD_NOTIFICA,:FILEGUID,:prenotazione_online)");
    bindSlot(q);
    bindEventColumns(q, event, true);
    bindColumnKey(q);
    q.execSql();
    remember(event.id.str());
    TEvent none;  // a new row's STATO is null
    return {true, stored.withField(SyncedField::State, RowDigest::of(none)), eventTime};
}

int AgendaTable::relinkSeriesRows(const std::string& seriesId, SyncState* state) {
    db::Query rows(FDatabase, "select DATA, ORA from " + FTable + " where ENTRYID = :ENTRYID");
    rows.setText("ENTRYID", seriesId);
    std::vector<DateTime> starts;
    rows.openEach([&] {
        starts.emplace_back(rows.dateTime("DATA").datePart().days() +
                            rows.dateTime("ORA").timePart().days());
    });
    for (const DateTime start : starts) {
        const std::string occurrence = occurrenceIdAt(seriesId, LocalToUTC(start));
        db::Query q(FDatabase, "update " + FTable +
                                   " set ENTRYID = :OCCURRENCE where ENTRYID = :ENTRYID and "
                                   "DATA = :DATA and ORA = :ORA");
        q.setText("OCCURRENCE", occurrence);
        q.setText("ENTRYID", seriesId);
        q.setDate("DATA", start.datePart());
        q.setTime("ORA", start.timePart());
        q.execSql();
        remember(occurrence);
        if (state) state->rename(seriesId, occurrence);
    }
    // A logged deletion of the series' row would cancel every occurrence on Google; a kept
    // state without its row would send the same deletion.
    forgetDeletion(seriesId);
    if (state) state->forget(seriesId);
    return static_cast<int>(starts.size());
}

int AgendaTable::countAppointments() const {
    db::Query q(FDatabase,
                "select count(*) as N from " + FTable + " where STATO IS NULL OR STATO <> 'T'");
    q.open();
    return static_cast<int>(q.value("N").asInteger());
}

void AgendaTable::unlinkAll() {
    FDatabase.execute("Update " + FTable + " set ENTRYID = null");
    // Nothing of the agenda is on Google any more: there is nothing to keep of it, and the next
    // pass reads its rows whatever the change marks say.
    SyncState::forgetAgenda(FDatabase, FTable);
    db::markForFullRead(FDatabase, FTable);
}

void AgendaTable::unlinkFrom2015(DateTime stamp) {
    db::Query q(FDatabase, "update " + FTable +
                               " set LASTMODIFICATIONTIME=:LastSync,entryid=null where DATA >= "
                               "'03/29/2015' and LASTMODIFICATIONTIME is not null");
    q.setDateTime("LastSync", stamp);
    q.execSql();
    SyncState::forgetAgenda(FDatabase, FTable);
}

}  // namespace ovag
