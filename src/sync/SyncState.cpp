#include "sync/SyncState.h"

#include <exception>

#include "base/Text.h"
#include "db/Connection.h"
#include "db/Query.h"

namespace ovag {
namespace {

// As many ids in one statement: a pass that reads thousands of Google events asks for their
// state a hundred at a time.
constexpr std::size_t kIdsPerStatement = 100;

std::string createStatement(const db::Connection& database) {
    // The key's lengths are LOG_GOOGLE's. The digest is "1:" and 96 hex digits.
    const std::string rowTime = database.isFirebird() ? "TIMESTAMP" : "DATETIME(3)";
    return std::string("CREATE TABLE ") + SyncState::kTable +
           " (AGENDA VARCHAR(40) NOT NULL, ENTRYID VARCHAR(100) NOT NULL, DIGEST VARCHAR(120), "
           "ETAG VARCHAR(100), UPDATED VARCHAR(40), ROWTIME " +
           rowTime + ", CONSTRAINT OVAG_SYNC_STATE_PK PRIMARY KEY (AGENDA, ENTRYID))";
}

bool tableExists(db::Connection& database) {
    db::Query q(database);
    if (database.isFirebird()) {
        q.setSql("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NAME");
        q.setText("NAME", SyncState::kTable);
    } else {
        q.setSql(
            "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
            "AND UPPER(TABLE_NAME) = :NAME");
        q.setText("NAME", SyncState::kTable);
    }
    q.open();
    return !q.eof();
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
    return tableExists(database);
}

void SyncState::forgetAgenda(db::Connection& database, const std::string& table) {
    if (!tableExists(database)) return;
    db::Query q(database, std::string("delete from ") + kTable + " where AGENDA = :AGENDA");
    q.setText("AGENDA", upperAscii(table));
    q.execSql();
}

SyncState::SyncState(db::Connection& database, const std::string& table)
    : FDatabase(database), FAgenda(upperAscii(table)) {}

bool SyncState::empty() const {
    db::Query q(FDatabase,
                std::string("select count(*) as N from ") + kTable + " where AGENDA = :AGENDA");
    q.setText("AGENDA", FAgenda);
    q.open();
    return q.value("N").asInteger() == 0;
}

void SyncState::prefetch(const std::vector<std::string>& entryIds) {
    std::vector<std::string> wanted;
    for (const std::string& id : entryIds)
        if (!id.empty() && !FCache.contains(id)) {
            FCache.emplace(id, std::nullopt);  // not kept, unless read below
            wanted.push_back(id);
        }
    for (std::size_t from = 0; from < wanted.size(); from += kIdsPerStatement)
        loadBatch(wanted, from, std::min(wanted.size(), from + kIdsPerStatement));
}

void SyncState::loadBatch(const std::vector<std::string>& ids, std::size_t from, std::size_t to) {
    // Always the same statement text: a short batch repeats its last id.
    std::string list;
    for (std::size_t i = 0; i < kIdsPerStatement; ++i)
        list += (i ? ", :I" : ":I") + std::to_string(i);
    db::Query q(FDatabase, std::string("select ENTRYID, DIGEST, ETAG, UPDATED from ") + kTable +
                               " where AGENDA = :AGENDA and ENTRYID in (" + list + ")");
    q.setText("AGENDA", FAgenda);
    for (std::size_t i = 0; i < kIdsPerStatement; ++i)
        q.setText("I" + std::to_string(i), ids[std::min(from + i, to - 1)]);
    q.openEach([&] {
        const std::optional<RowDigest> digest = RowDigest::fromText(q.text("DIGEST"));
        if (!digest) return;  // a digest of another form is no kept state
        FCache[q.text("ENTRYID")] = KeptState{*digest, q.text("ETAG"), q.text("UPDATED")};
    });
}

const KeptState* SyncState::find(const std::string& entryId) {
    if (entryId.empty()) return nullptr;
    if (!FCache.contains(entryId)) prefetch({entryId});
    const auto it = FCache.find(entryId);
    return it != FCache.end() && it->second ? &*it->second : nullptr;
}

void SyncState::keep(const std::string& entryId, const KeptState& state,
                     std::optional<DateTime> rowTime) {
    if (entryId.empty()) return;
    db::Query q(FDatabase);
    const std::string columns = "(AGENDA, ENTRYID, DIGEST, ETAG, UPDATED, ROWTIME)";
    const std::string values = "(:AGENDA, :ENTRYID, :DIGEST, :ETAG, :UPDATED, :ROWTIME)";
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
    q.execSql();
    FCache[entryId] = state;
}

void SyncState::forget(const std::string& entryId) {
    if (entryId.empty()) return;
    db::Query q(FDatabase, std::string("delete from ") + kTable +
                               " where AGENDA = :AGENDA and ENTRYID = :ENTRYID");
    q.setText("AGENDA", FAgenda);
    q.setText("ENTRYID", entryId);
    q.execSql();
    FCache[entryId] = std::nullopt;
}

std::vector<std::string> SyncState::goneRows(const std::string& agendaTable) const {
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
