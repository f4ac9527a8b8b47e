// The worker that runs one job of the sync engine over a database list, on its own thread.
// Its fields are all set before start(); nothing else touches it until it has ended.
#pragma once

#include <QThread>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "sync/SyncJob.h"

namespace ovag::service {

class TAgSyncroThread : public QThread {
  public:
    // `stopRequested` turns true when the service stops; the job finishes at its next safe
    // point. Both must outlive the thread.
    TAgSyncroThread(SyncJobFactory& jobs, const std::atomic<bool>& stopRequested);
    ~TAgSyncroThread() override;

    bool OnlyCopy = false;        // copy local changes to Google only
    bool OnlyCrea = false;        // only check and create the agenda calendars
    bool DeleteAgGoogle = false;  // only remove the agenda calendars
    DatabaseList Databases;       // the databases to serve
    PassPlan* Plan = nullptr;     // a dry run: what the pass would do is gathered here
    // Each agenda's progress, called on the worker's thread.
    std::function<void(const std::string& agenda, int done, int total)> Progress;
    // Set: the poll between passes instead of a pass (each calendar's answer is set).
    std::vector<PolledCalendar>* Poll = nullptr;
    bool fdebug = false;  // nothing depends on it

    // Runs one job: calendar creation when OnlyCrea, else calendar removal when
    // DeleteAgGoogle, else a full pass (local changes only when OnlyCopy).
    void Execute();

    // After the thread has ended: what ended the job early ("" when it ran to its end).
    std::string failure() const;
    // After the thread has ended: the job's own account of the pass and of what it could not do.
    std::string summary() const;
    std::string problem() const;
    std::vector<std::string> errors() const;
    std::vector<WatchedDatabase> watched() const;

  protected:
    // Runs Execute; an exception that escapes it ends the job, is written to the diagnostic
    // log and goes no further.
    void run() override;

  private:
    SyncJobFactory& jobs_;
    const std::atomic<bool>& stopRequested_;
    std::string failure_;
    std::string summary_, problem_;
    std::vector<std::string> errors_;
    std::vector<WatchedDatabase> watched_;
    // Published last by the worker, read by the owner before it looks at failure_ or frees
    // the thread.
    std::atomic<bool> ended_{false};
};

}  // namespace ovag::service
