// What the service's worker runs: one job of the sync engine over a database list.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sync/DatabaseList.h"
#include "sync/PassPlan.h"
#include "sync/WatchedDatabases.h"

namespace ovag {

struct SyncJobRequest {
    // The databases to serve, in order.
    DatabaseList databases;
    bool onlyCopy = false;        // local changes to Google only
    bool onlyCrea = false;        // only check and create the agenda calendars
    bool deleteAgGoogle = false;  // only remove the agenda calendars
    // A dry run when set: the pass writes nothing and gathers here what it would do.
    PassPlan* plan = nullptr;
    // Each agenda's progress (name, appointments done, total), on the worker's thread.
    std::function<void(const std::string& agenda, int done, int total)> progress{};
    // Set: no pass, only the poll between passes: whether Google changed each of these
    // calendars since its token (each one's answer is set).
    std::vector<PolledCalendar>* poll = nullptr;
};

class SyncJob {
  public:
    virtual ~SyncJob() = default;
    // Runs the job to its end. `stopRequested` turns true when the service is stopping; the job
    // then finishes at its next safe point (between appointments) without leaving anything
    // half-written. Exceptions that escape end the job, never the service.
    virtual void run(const SyncJobRequest& request, const std::atomic<bool>& stopRequested) = 0;
    // After run: one line on what the job did ("" when it has nothing to say) …
    virtual std::string summary() const { return {}; }
    // … and why it could not do all it should ("" when it could): no login, a database that
    // could not be served. The log holds the details.
    virtual std::string problem() const { return {}; }
    // … and the error lines it wrote to the log, the last ones last.
    virtual std::vector<std::string> errors() const { return {}; }
    // … and the databases the pass served, to watch until the next.
    virtual std::vector<WatchedDatabase> watched() const { return {}; }
};

// Makes the job a worker runs; one per pass.
class SyncJobFactory {
  public:
    virtual ~SyncJobFactory() = default;
    virtual std::unique_ptr<SyncJob> create() = 0;
};

}  // namespace ovag
