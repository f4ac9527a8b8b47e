// What the last pass agreed on for each linked appointment of an agenda, kept in the agenda
// database itself (table OVAG_SYNC_STATE, beside LOG_GOOGLE): the event id, the digest of the
// row's synced fields, Google's etag and update time from our last read or write of the event,
// and the row's LASTMODIFICATIONTIME as we left it. A pass compares each side with it: a row
// is a local change when its digest differs, a Google event a Google change when its etag (or
// what the agenda would hold of it) differs — never by comparing the clocks of two computers.
// Kept in the database, it travels with it: its backups, a restore and every installation
// serving it see the state that matches its rows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/DateTime.h"
#include "sync/RowDigest.h"

namespace ovag {
namespace db {
class Connection;
}

struct KeptState {
    RowDigest digest;
    std::string etag;     // "" when not known (kept by an installation that had none)
    std::string updated;  // Google's update time of the event, RFC 3339
};

class SyncState {
  public:
    static constexpr const char* kTable = "OVAG_SYNC_STATE";

    // Whether the table is there; with `create`, makes it when missing. False when it is
    // missing and could not be made (`problem` says why): the pass then goes by time stamps.
    static bool ensureTable(db::Connection& database, bool create, std::string& problem);
    // Forgets every appointment of the agenda `table` (its rows were unlinked), when the
    // table is there.
    static void forgetAgenda(db::Connection& database, const std::string& table);

    // The kept state of the agenda table `table` (compared upper-cased, as LOG_GOOGLE's).
    SyncState(db::Connection& database, const std::string& table);

    // The agenda has no kept appointment (a first pass since the state began).
    bool empty() const;
    // Up to so many events are best asked for one by one (find); more, with one read of the
    // agenda's whole state (forEachKept).
    static constexpr std::size_t kIdsOneByOne = 50;
    // Gives every appointment kept for the agenda to `each`, as read: nothing of it is held,
    // so a pass that meets a hundred thousand of them needs no memory for them.
    void forEachKept(
        const std::function<void(const std::string& entryId, const KeptState&)>& each) const;
    // The kept state of the event `entryId`; none when not kept.
    const KeptState* find(const std::string& entryId);
    // Records what both sides now agree on for `entryId`; `rowTime`: the row's
    // LASTMODIFICATIONTIME as this pass left it (none when not known).
    void keep(const std::string& entryId, const KeptState& state,
              std::optional<DateTime> rowTime);
    void forget(const std::string& entryId);
    // What was agreed on for `from` now holds for `to` (a row linked again to another id).
    void rename(const std::string& from, const std::string& to);
    // Kept appointments whose row is gone from the agenda table `agendaTable` although the
    // deletion log holds nothing for them (the table was re-made, its trigger dropped or
    // disabled): deletions all the same.
    std::vector<std::string> goneRows(const std::string& agendaTable) const;

    // The upper-cased agenda table name the state is kept under.
    const std::string& agenda() const { return FAgenda; }

  private:
    // Reads the kept state of `entryId` into the cache.
    void read(const std::string& entryId);

    db::Connection& FDatabase;
    std::string FAgenda;
    // Read in this pass; a missing value: known not to be kept.
    std::unordered_map<std::string, std::optional<KeptState>> FCache;
};

}  // namespace ovag
