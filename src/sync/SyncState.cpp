/*
 * Reads and writes OVAG_SYNC_STATE rows keyed by upper-cased agenda table name and event id. The
 * two static functions create the table or clear one agenda's rows without an instance. An
 * instance serves one agenda and caches the lookups made by find, so keep, forget and rename drop
 * or reset the cache entry of each id they change. forEachKept and goneRows stream rows straight
 * from their queries and cache nothing. A row whose digest does not parse counts as not kept
 * everywhere.
 */
#include "sync/SyncState.h"

#include <exception>

#include "base/Text.h"
#include "db/Catalog.h"
#include "db/Connection.h"
#include "db/Query.h"

namespace ovag {
namespace {

// The ROWTIME type depends on the engine. The primary key on (AGENDA, ENTRYID) is what keep's
// upsert matches on.
std::string createStatement(const db::Connection& database) {
    // The key's lengths are LOG_GOOGLE's. The digest is "1:" and 96 hex digits.
    const std::string rowTime = database.isFirebird() ? "TIMESTAMP" : "DATETIME(3)";
    return std::string("CREATE TABLE ") + SyncState::kTable +
           " (AGENDA VARCHAR(40) NOT NULL, ENTRYID VARCHAR(100) NOT NULL, DIGEST VARCHAR(120), "
           "ETAG VARCHAR(100), UPDATED VARCHAR(40), ROWTIME " +
           rowTime + ", CONSTRAINT OVAG_SYNC_STATE_PK PRIMARY KEY (AGENDA, ENTRYID))";
}

bool tableExists(db::Connection& database) {
    return db::tableExists(database, SyncState::kTable);
}

}  // namespace

bool SyncState::ensureTable(db::Connection& database, bool create, std::string& problem) {
    if (tableExists(database)) return true;
    if (!create) return false;
    try {
        database.execute(createStatement(database));
    } catch (const std::exception& e) {
        // Another installation may have made it meanwhile.
        if (tableExists(database)) return true;
        problem = e.what();
        return false;
    }
    // True only when the table is found after the statement ran.
    return tableExists(database);
}

void SyncState::forgetAgenda(db::Connection& database, const std::string& table) {
    if (!tableExists(database)) return;
    db::Query q(database, std::string("delete from ") + kTable + " where AGENDA = :AGENDA");
    // Upper-cased like the instances' FAgenda, so the rows they wrote match.
    q.setText("AGENDA", upperAscii(table));
    q.execSql();
}

SyncState::SyncState(db::Connection& database, const std::string& table)
    : FDatabase(database), FAgenda(upperAscii(table)) {}

bool SyncState::empty() const {
    // One row is enough to know (a count would read them all).
    const std::string from = std::string(" ENTRYID from ") + kTable + " where AGENDA = :AGENDA";
    // Firebird limits the rows with FIRST, the other engine with LIMIT. No row at all gives eof,
    // so the agenda counts as empty.
    db::Query q(FDatabase, FDatabase.isFirebird() ? "select first 1" + from
                                                  : "select" + from + " limit 1");
    q.setText("AGENDA", FAgenda);
    q.open();
    return q.eof();
}

void SyncState::forEachKept(
    const std::function<void(const std::string& entryId, const KeptState&)>& each) const {
    db::Query q(FDatabase, std::string("select ENTRYID, DIGEST, ETAG, UPDATED from ") + kTable +
                               " where AGENDA = :AGENDA");
    q.setText("AGENDA", FAgenda);
    q.openEach([&] {
        // A digest of another form is no kept state.
        if (const std::optional<RowDigest> digest = RowDigest::fromText(q.text("DIGEST")))
            each(q.text("ENTRYID"), KeptState{*digest, q.text("ETAG"), q.text("UPDATED")});
    });
}

void SyncState::read(const std::string& entryId) {
    // emplace leaves an existing entry alone. The placeholder stays when no row is found or its
    // digest does not parse, so a second find for that id runs no query.
    FCache.emplace(entryId, std::nullopt);  // not kept, unless read below
    db::Query q(FDatabase, std::string("select DIGEST, ETAG, UPDATED from ") + kTable +
                               " where AGENDA = :AGENDA and ENTRYID = :ENTRYID");
    q.setText("AGENDA", FAgenda);
    q.setText("ENTRYID", entryId);
    q.openEach([&] {
        if (const std::optional<RowDigest> digest = RowDigest::fromText(q.text("DIGEST")))
            FCache[entryId] = KeptState{*digest, q.text("ETAG"), q.text("UPDATED")};
    });
}

const KeptState* SyncState::find(const std::string& entryId) {
    // An empty id is never queried and is never kept.
    if (entryId.empty()) return nullptr;
    if (!FCache.contains(entryId)) read(entryId);
    const auto it = FCache.find(entryId);
    // The pointer refers into the cache: a later keep, forget or rename of the same id ends it.
    return it != FCache.end() && it->second ? &*it->second : nullptr;
}

void SyncState::keep(const std::string& entryId, const KeptState& state,
                     std::optional<DateTime> rowTime) {
    if (entryId.empty()) return;
    db::Query q(FDatabase);
    const std::string columns = "(AGENDA, ENTRYID, DIGEST, ETAG, UPDATED, ROWTIME)";
    const std::string values = "(:AGENDA, :ENTRYID, :DIGEST, :ETAG, :UPDATED, :ROWTIME)";
    // Both forms insert a new (AGENDA, ENTRYID) or overwrite the existing row's other columns,
    // reusing the same named parameters.
    if (FDatabase.isFirebird()) {
        q.setSql(std::string("update or insert into ") + kTable + " " + columns + " values " +
                 values + " matching (AGENDA, ENTRYID)");
    } else {
        q.setSql(std::string("insert into ") + kTable + " " + columns + " values " + values +
                 " on duplicate key update DIGEST = :DIGEST, ETAG = :ETAG, UPDATED = :UPDATED, "
                 "ROWTIME = :ROWTIME");
    }
    q.setText("AGENDA", FAgenda);
    q.setText("ENTRYID", entryId);
    q.setText("DIGEST", state.digest.text());
    q.setText("ETAG", state.etag);
    q.setText("UPDATED", state.updated);
    if (rowTime)
        q.setDateTime("ROWTIME", *rowTime);
    else
        q.setNull("ROWTIME");
    // A failed statement throws before the cache entry is erased.
    q.execSql();
    // Read again if asked for: a pass keeps the state of thousands of appointments, and holding
    // them all would cost memory for the few asked for again.
    FCache.erase(entryId);
}

void SyncState::forget(const std::string& entryId) {
    if (entryId.empty()) return;
    db::Query q(FDatabase, std::string("delete from ") + kTable +
                               " where AGENDA = :AGENDA and ENTRYID = :ENTRYID");
    q.setText("AGENDA", FAgenda);
    q.setText("ENTRYID", entryId);
    q.execSql();
    // Recorded as known not kept, so the next find for this id runs no query.
    FCache[entryId] = std::nullopt;
}

void SyncState::rename(const std::string& from, const std::string& to) {
    db::Query q(FDatabase, std::string("update ") + kTable +
                               " set ENTRYID = :TOID where AGENDA = :AGENDA and ENTRYID = :ENTRYID");
    q.setText("TOID", to);
    q.setText("AGENDA", FAgenda);
    q.setText("ENTRYID", from);
    q.execSql();
    // Both ids are dropped from the cache, so the next find of either reads the table again.
    FCache.erase(from);
    FCache.erase(to);
}

std::vector<std::string> SyncState::goneRows(const std::string& agendaTable) const {
    // agendaTable goes into the statement as given. For example, a kept id X is returned when
    // neither the agenda table nor LOG_GOOGLE holds a row with ENTRYID X.
    db::Query q(FDatabase, std::string("select S.ENTRYID from ") + kTable +
                               " S where S.AGENDA = :AGENDA and not exists (select 1 from " +
                               agendaTable +
                               " T where T.ENTRYID = S.ENTRYID) and not exists (select 1 from "
                               "LOG_GOOGLE L where L.ENTRYID = S.ENTRYID)");
    q.setText("AGENDA", FAgenda);
    std::vector<std::string> out;
    q.openEach([&] { out.push_back(q.text("ENTRYID")); });
    return out;
}

}  // namespace ovag
