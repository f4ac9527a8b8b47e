/*
 * Runs the watch thread. The public methods only set flags or the wanted list under mutex_ and
 * notify cv_, and run() alone owns and touches the targets. Each turn of the loop waits until the
 * earliest due time of a target or a notice, then rebuilds the target map when the list was
 * replaced. It then reopens broken targets whose retry is due, drains Firebird events after a
 * post, reads MySQL counts when due and checks Firebird links once a minute. A failure closes the
 * target and schedules a retry; only the first failure in a row is logged.
 */
#include "service/ChangeWatch.h"

#include <set>

#include "base/Text.h"
#include "db/ChangeSignals.h"
#include "db/FirebirdEvents.h"
#include "db/LoginCloud.h"
#include "service/ServiceLog.h"

namespace ovag::service {
namespace {

using Clock = std::chrono::steady_clock;
// Both the retry delay for a broken target and the interval between Firebird liveness checks.
constexpr auto kRetry = std::chrono::minutes(1);
// Used as both the connect timeout and the I/O timeout of every watch link, Firebird or MySQL.
constexpr int kTimeoutSeconds = 10;

// Only agendas with `signals` set count. The set makes two agendas on one table count once, and an
// empty set means the database is not watched at all.
std::set<std::string> signallingTables(const WatchedDatabase& database) {
    std::set<std::string> out;
    for (const WatchedAgenda& a : database.agendas)
        if (a.signals) out.insert(a.table);
    return out;
}

}  // namespace

// Owns its link through `events` or `connection`. Resetting them ends the watch of that database.
struct ChangeWatch::Target {
    WatchedDatabase database;
    std::set<std::string> tables;
    std::map<std::string, std::string> tableOfEvent;  // Firebird
    std::unique_ptr<db::FirebirdEvents> events;
    std::unique_ptr<db::Connection> connection;  // MySQL
    std::map<std::string, std::int64_t> counts;  // MySQL: the counts last read
    // The next read of the counts (MySQL) or of whether the link lives (Firebird); the next
    // try when broken.
    Clock::time_point due;
    bool open = false;
    bool failedBefore = false;  // its failure was logged

    // The form of the database path used in the watch's log lines.
    std::string name() const { return maskedDatabasePath(database.entry.path); }
};

// thread_ is the last member declared, so every other member is constructed before run() starts on
// the new thread.
ChangeWatch::ChangeWatch(std::chrono::milliseconds checkEvery, Changed changed)
    : checkEvery_(checkEvery), changed_(std::move(changed)), thread_([this] { run(); }) {}

// stop_ is set under the lock, so run() cannot miss it between checking its predicate and waiting.
// join returns only after run() reaches its next wait, which finishes any open or check in
// progress, each bounded by the 10-second timeouts.
ChangeWatch::~ChangeWatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

// Replaces any earlier list the thread has not yet taken: only the last call before the thread
// wakes takes effect.
void ChangeWatch::watch(const std::vector<WatchedDatabase>& databases) {
    {
        std::lock_guard lock(mutex_);
        wanted_ = databases;
        replaced_ = true;
    }
    cv_.notify_all();
}

// This is the callback passed to FirebirdEvents. It only raises posted_; run() collects the events
// on the watch thread.
void ChangeWatch::wake() {
    {
        std::lock_guard lock(mutex_);
        posted_ = true;
    }
    cv_.notify_all();
}

void ChangeWatch::run() {
    std::map<std::string, std::unique_ptr<Target>> targets;  // by path

    // Drops the link and schedules a retry one minute later. It logs only when the previous
    // attempt did not fail, so a database that stays down is logged once.
    const auto fail = [&](Target& t, const std::string& what) {
        t.events.reset();
        t.connection.reset();
        t.open = false;
        t.due = Clock::now() + kRetry;
        if (!t.failedBefore)
            logLine("Modifiche delle agende del database " + t.name() +
                    " non seguite (" + what +
                    "): arrivano con la sincronizzazione periodica; nuovo tentativo ogni minuto");
        t.failedBefore = true;
    };
    // On success, clears failedBefore and logs the recovery if the database had failed before. Any
    // exception takes the fail path.
    const auto open = [&](Target& t) {
        // A server that stalls must not hold a stop of the service beyond its wait.
        t.database.params.connectTimeoutSeconds = kTimeoutSeconds;
        t.database.params.ioTimeoutSeconds = kTimeoutSeconds;
        try {
            if (t.database.params.driver == db::kFirebird) {
                std::vector<std::string> names;
                // Maps each event name back to its table. It is rebuilt on every open, so the map
                // matches the current set of tables.
                t.tableOfEvent.clear();
                for (const std::string& table : t.tables) {
                    names.push_back(db::changeEventName(table));
                    t.tableOfEvent[names.back()] = table;
                }
                t.events = std::make_unique<db::FirebirdEvents>(t.database.params, names,
                                                                [this] { wake(); });
                // For Firebird, `due` is the first liveness check, one minute ahead.
                t.due = Clock::now() + kRetry;
            } else {
                t.connection = std::make_unique<db::Connection>(t.database.params);
                t.connection->connect();
                // The counts read on opening are the baseline. A change made before the link
                // opened is not reported as a change.
                t.counts = db::changeCounts(*t.connection);
                t.due = Clock::now() + checkEvery_;
            }
            t.open = true;
            if (t.failedBefore) logLine("Modifiche delle agende del database " + t.name() +
                                        " di nuovo seguite");
            t.failedBefore = false;
        } catch (const std::exception& e) {
            fail(t, e.what());
        }
    };
    const auto check = [&](Target& t) {
        try {
            std::map<std::string, std::int64_t> counts = db::changeCounts(*t.connection);
            for (const std::string& table : t.tables) {
                // Counts are looked up by the upper-case table name, and a missing count reads as
                // 0. A count of 5 before and 7 now reports the table once; a table absent both
                // times reports nothing.
                const std::string key = upperAscii(table);
                const auto now = counts.find(key), before = t.counts.find(key);
                const std::int64_t n = now == counts.end() ? 0 : now->second;
                if (n != (before == t.counts.end() ? 0 : before->second))
                    changed_(t.database.entry.path, table);
            }
            // The whole map becomes the new baseline, so each difference is reported only once.
            t.counts = std::move(counts);
            t.due = Clock::now() + checkEvery_;
        } catch (const std::exception& e) {
            fail(t, e.what());
        }
    };

    for (;;) {
        // With no targets the earliest due time stays at max, and the wait below has no deadline.
        Clock::time_point until = Clock::time_point::max();
        for (const auto& [path, t] : targets) until = std::min(until, t->due);
        bool replaced = false, posted = false;
        std::vector<WatchedDatabase> wanted;
        {
            std::unique_lock lock(mutex_);
            // The predicate guards against spurious wake-ups. A timed wait that reaches `until`
            // returns with the predicate false and goes on to the due work.
            const auto ready = [&] { return stop_ || posted_ || replaced_; };
            if (until == Clock::time_point::max())
                cv_.wait(lock, ready);
            else
                cv_.wait_until(lock, until, ready);
            // Leaving the loop destroys `targets`, which closes every link.
            if (stop_) break;
            // Each flag is cleared as it is taken, so a notice is handled once. Several posts
            // before this point are merged into one.
            replaced = std::exchange(replaced_, false);
            posted = std::exchange(posted_, false);
            if (replaced) wanted = std::move(wanted_);
        }
        if (replaced) {
            std::map<std::string, std::unique_ptr<Target>> next;
            for (WatchedDatabase& d : wanted) {
                const std::set<std::string> tables = signallingTables(d);
                // A database with no signalling table is left out of `next`, so its existing
                // target ends below.
                if (tables.empty()) continue;
                auto it = targets.find(d.entry.path);
                // A target is kept only if its tables, database and server are unchanged. Other
                // fields of params are not compared, so a kept target goes on with its earlier
                // params.
                if (it != targets.end() && it->second->tables == tables &&
                    it->second->database.params.database == d.params.database &&
                    it->second->database.params.server == d.params.server) {
                    next[d.entry.path] = std::move(it->second);
                    continue;
                }
                auto t = std::make_unique<Target>();
                t->database = std::move(d);
                t->tables = tables;
                // The reference is taken before the pointer is moved into the map. The Target is
                // heap-allocated, so its address does not change.
                Target& ref = *t;
                next[ref.database.entry.path] = std::move(t);
                // A new target is opened at once. If that fails, fail() has already scheduled its
                // retry.
                open(ref);
            }
            targets = std::move(next);  // the watches no longer wanted end here
        }
        const auto now = Clock::now();
        std::size_t watched = 0;
        // One reading of `now` serves every target in this turn of the loop.
        for (auto& [path, t] : targets) {
            // A target is counted only if it is open here, so a target reopened just below is
            // counted in the next turn.
            if (t->open) watched += t->tables.size();
            if (!t->open) {
                if (now >= t->due) open(*t);
                continue;
            }
            // posted_ does not say which database answered, so every Firebird target's pending
            // events are taken.
            if (t->events && posted) {
                try {
                    for (const std::string& name : t->events->take())
                        changed_(path, t->tableOfEvent[name]);
                } catch (const std::exception& e) {
                    fail(*t, e.what());
                }
            }
            // MySQL counts are read only when due, even if the loop woke for another reason.
            if (t->connection && now >= t->due) check(*t);
            // A Firebird link can go without a word (a server restarted): asked once a minute.
            if (t->events && now >= t->due) {
                try {
                    t->events->check();
                    // The next liveness check comes one minute after this one succeeds.
                    t->due = now + kRetry;
                } catch (const std::exception& e) {
                    fail(*t, e.what());
                }
            }
        }
        // Stored in an atomic, so tablesWatched() can read it from other threads.
        tablesWatched_ = watched;
    }
}

}  // namespace ovag::service
