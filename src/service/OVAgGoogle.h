// TOVAgGoogle, the service module of OVAgGoogleSvc: a timer decides when a pass is due and a
// worker thread runs it. Everything here runs on the thread that owns the module (the main
// thread, with its Qt event loop) except the job inside the worker.
//
// One pass at a time: a tick disarms the timer, takes SyncLock and starts the worker; the end
// of the pass (SyncroThreadTerminate, on the main thread) releases SyncLock and re-arms the
// timer, so the interval runs from the end of one pass to the start of the next.
//
// Between the timer's passes the service follows changes: the agenda tables' signals
// (ChangeWatch) and Google, asked every PollSeconds with the sync tokens the passes left (a
// poll: a short job on the worker). A change found starts a pass of the changed agendas only
// once the burst is over (PendingChanges); the worker runs one thing at a time, so a change
// that comes during a pass or a poll waits for its end, and a timer tick that comes then
// starts the full pass right after it.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QTimer>
#include <map>

#include "service/AgSyncroThread.h"
#include "service/ChangeWatch.h"
#include "service/PassSettings.h"
#include "service/PendingChanges.h"
#include "service/PassLock.h"
#include "service/ServiceState.h"
#include "service/ServiceTiming.h"
#include "service/SimpleTimer.h"
#include "service/SyncLock.h"
#include "sync/SyncJob.h"

namespace ovag::service {

inline constexpr const char* kServiceName = "OVAgGoogle";
inline constexpr const char* kDisplayName = "Orvanta Sincronizzazione con Google Calendar";

// How a pass started by `once` runs.
struct PassOptions {
    // A dry run: the plan of the pass is gathered here and nothing is written (no pass lock
    // taken, no state kept; a pass of another process is still waited for).
    PassPlan* plan = nullptr;
    // Each agenda's progress, on the worker's thread.
    std::function<void(const std::string& agenda, int done, int total)> progress;
};

class TOVAgGoogle {
  public:
    // `jobs` makes the job of every pass; it must outlive the module. A QCoreApplication must
    // exist.
    explicit TOVAgGoogle(SyncJobFactory& jobs, ServiceTiming timing = {});
    // Waits for a worker still running: a worker never outlives its module.
    ~TOVAgGoogle();
    TOVAgGoogle(const TOVAgGoogle&) = delete;
    TOVAgGoogle& operator=(const TOVAgGoogle&) = delete;

    // Forces the process's time separator to "." and creates SyncLock.
    void ServiceCreate();

    enum class ExecuteEnd {
        Stopped,        // no pass left running
        PassAbandoned,  // a pass did not end within the stop wait and is still running
    };
    // Arms the timer at the first delay and serves control requests until Terminate(); then
    // disarms the timer, waits (bounded) for a pass still running and clears the lock file.
    ExecuteEnd ServiceExecute();
    // A pause holds also across a running pass: when it ends the timer stays disarmed.
    void ServicePause(bool& paused);
    void ServiceContinue(bool& continued);
    // Disarms the timer, asks a running pass to finish and clears the lock file.
    void ServiceStop(bool& stopped);
    // Ends ServiceExecute's loop.
    void Terminate();
    // What a stop request of the system does: ServiceStop, then Terminate.
    void RequestStop();

    struct OnceOutcome {
        bool passRan = false;  // false: no pass could start (`message` says why)
        std::string message;   // why none ran, or what the pass could not do ("" when none)
        std::string summary;   // the job's account of the pass
        std::vector<std::string> notices;  // settings problems worked around
    };
    // One pass now, with the current settings, outside the timer; returns when it has ended.
    OnceOutcome RunOnce(const PassOptions& options = {});

    // State, for the host and its tests.
    bool timerExists() const { return SimpleTimer1 != nullptr; }
    bool timerEnabled() const { return SimpleTimer1 && SimpleTimer1->enabled(); }
    int timerInterval() const { return SimpleTimer1 ? SimpleTimer1->interval() : 0; }
    bool passRunning() const { return SyncroThread != nullptr; }
    bool paused() const { return paused_; }
    const TSyncLock& syncLock() const { return *SyncLock; }
    // The agenda tables whose change signals are waited for now.
    std::size_t agendasWatched() const { return changeWatch_ ? changeWatch_->tablesWatched() : 0; }
    // Called on the main thread when a pass has ended and its end has been handled.
    void setPassEndedHandler(std::function<void()> handler) { passEnded_ = std::move(handler); }

  private:
    // What the worker runs.
    enum class PassKind {
        Timer,    // the full pass of the timer (or of `once`)
        Changes,  // the agendas whose changes were signalled or found on Google
        Poll,     // no pass: asking Google whether the calendars changed
    };

    void SimpleTimer1Timer();
    void SyncroThreadTerminate();

    // Takes SyncLock and the pass lock of the installation (another process may be in a pass)
    // and starts the worker over `databases`. Anything that fails before the worker runs gives
    // both back and raises. `startedBy`: what started it, for `status`.
    void startPass(const DatabaseList& databases, const PassOptions& options,
                   PassKind kind = PassKind::Timer, const std::string& startedBy = "the timer");
    // Following changes between the timer's passes.
    void startWatching();
    void changeFound(const std::string& path, const std::string& table,
                     PendingChanges::Origin origin);
    void scheduleChanges();
    void startChangesPass();
    void startPoll();
    // Keeps what a pass left to watch: a full pass's report replaces it (databases no longer
    // listed leave), a pass of some agendas updates theirs.
    void keepWatching(const std::vector<WatchedDatabase>& report, bool whole);
    // Waits until no process holds the pass lock, at most `wait`; true when none does.
    bool passLockFreeWithin(std::chrono::milliseconds wait);
    // Logs each settings notice when it appears, not again while it stays.
    void noteSettings(const std::vector<std::string>& notices);
    void armTimer();
    int minutesToMs(int minutes) const;
    void clearLockFile();
    // The lock that keeps passes of other processes out, on ZazariSync.pid.
    PassLock& passLock();
    // Changes the service's state file (status): read, changed by `change`, written back, so
    // that `once` and the service each change only what they know. A failure is logged.
    void updateState(const std::function<void(ServiceState&)>& change);

    SyncJobFactory& jobs_;
    ServiceTiming timing_;
    std::unique_ptr<TSimpleTimer> SimpleTimer1;
    std::unique_ptr<TAgSyncroThread> SyncroThread;
    std::optional<TSyncLock> SyncLock;
    std::optional<PassLock> FPassLock;

    QObject context_;  // receives the workers' end and the changes found on the main thread
    QEventLoop loop_;
    QEventLoop* passLoop_ = nullptr;  // RunOnce's wait for its pass
    std::atomic<bool> stopRequested_{false};
    bool paused_ = false;
    bool stopping_ = false;
    bool terminated_ = false;
    unsigned long passNumber_ = 0;
    std::string lastPassFailure_;
    std::string lastPassSummary_;
    std::vector<std::string> lastPassErrors_;
    std::set<std::string> shownNotices_;
    bool dryRun_ = false;  // the pass running now is a dry run
    std::function<void()> passEnded_;

    PassKind running_ = PassKind::Timer;  // what the worker runs now
    std::vector<std::string> runningPaths_;
    bool fullPassDue_ = false;  // the timer ticked while the worker ran something else
    bool pollDue_ = false;      // the poll's time came while the worker ran
    WatchSettings watchSettings_;
    std::map<std::string, WatchedDatabase> watched_;  // by path
    PendingChanges pending_;
    QTimer changesTimer_;  // the pass of the pending changes is due
    QTimer pollTimer_;
    std::vector<PolledCalendar> polled_;  // the poll running now, and its answers
    std::vector<std::pair<std::string, std::string>> polledAgendas_;  // path and table of each
    std::unique_ptr<ChangeWatch> changeWatch_;  // last: it ends before anything it reaches
};

}  // namespace ovag::service
