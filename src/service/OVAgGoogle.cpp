/*
 * Runs the service: a timer starts a full pass over the listed databases, and between those passes
 * local table signals and Google polls become smaller passes of the changed agendas. Every pass,
 * poll and `once` run goes through startPass, which takes SyncLock and the installation's pass
 * lock and starts a TAgSyncroThread. The worker's end is queued to context_ and handled on the
 * main thread by SyncroThreadTerminate, which keeps the results, releases both locks, updates what
 * is watched and decides what starts next. A set SyncroThread means the worker is busy, and
 * paused_ and stopping_ block any new start. The status file is changed only by read, change and
 * write through updateState.
 */
#include "service/OVAgGoogle.h"

#include <unistd.h>
#include <QDeadlineTimer>
#include <algorithm>
#include <exception>
#include <thread>

#include "base/Encoding.h"
#include "base/FormatSettings.h"
#include "platform/Host.h"
#include "service/PassSettings.h"
#include "service/ServiceLog.h"
#include "service/SystemdNotify.h"
#include "settings/ZazariSync.h"

namespace ovag::service {

TOVAgGoogle::TOVAgGoogle(SyncJobFactory& jobs, ServiceTiming timing)
    : jobs_(jobs),
      timing_(timing),
      pending_(std::chrono::milliseconds(timing.quietMs), std::chrono::milliseconds(timing.burstMs)) {
    // Single-shot, so each scheduleChanges call sets one due time. Both timers deliver to
    // context_, so their handlers run on the main thread's event loop, like the workers' ends.
    changesTimer_.setSingleShot(true);
    QObject::connect(&changesTimer_, &QTimer::timeout, &context_, [this] { startChangesPass(); });
    QObject::connect(&pollTimer_, &QTimer::timeout, &context_, [this] { startPoll(); });
}

// Raises the stop flag so the job can end early, then waits without a bound, so the thread object
// is never destroyed while it runs.
TOVAgGoogle::~TOVAgGoogle() {
    if (SyncroThread) {
        stopRequested_ = true;
        SyncroThread->wait();
    }
}

void TOVAgGoogle::ServiceCreate() {
    forceDotTimeSeparator();
    if (!SyncLock) SyncLock.emplace();
}

TOVAgGoogle::ExecuteEnd TOVAgGoogle::ServiceExecute() {
    // Also made here, for a host that never called ServiceCreate.
    if (!SyncLock) SyncLock.emplace();
    // The timer is made once. A later ServiceExecute, after a stop, disables it first, so it
    // restarts below from the first delay.
    if (!SimpleTimer1) {
        SimpleTimer1 =
            std::make_unique<TSimpleTimer>(timing_.firstTickMs, [this] { SimpleTimer1Timer(); });
    } else {
        SimpleTimer1->setEnabled(false);
    }
    // Resetting every flag lets a module that was stopped earlier run again.
    paused_ = false;
    stopping_ = false;
    terminated_ = false;
    stopRequested_ = false;
    SimpleTimer1->setInterval(timing_.firstTickMs);
    SimpleTimer1->setEnabled(true);
    logLine("Servizio avviato");
    updateState([this](ServiceState& st) {
        st.pid = static_cast<long>(::getpid());
        st.paused = false;
        st.passStarted.clear();
        st.nextPassDue = stateTimeNow(timing_.firstTickMs);
    });
    notifySystemd("READY=1");
    startWatching();

    // Runs until Terminate quits it. Timer ticks, workers' ends, change signals and polls are all
    // handled inside this loop.
    loop_.exec();

    SimpleTimer1->setEnabled(false);
    changesTimer_.stop();
    pollTimer_.stop();
    // Ends the watch's thread, so no new change is queued to context_.
    changeWatch_.reset();
    ExecuteEnd end = ExecuteEnd::Stopped;
    if (SyncroThread) {
        stopRequested_ = true;
        // The end is handled here, because the loop no longer delivers the queued notification.
        // SyncroThreadTerminate bumps passNumber_, so a later delivery of that notification does
        // nothing.
        if (SyncroThread->wait(QDeadlineTimer(timing_.stopWaitMs))) {
            SyncroThreadTerminate();
        } else {
            logLine("La sincronizzazione in corso non è terminata entro " +
                    std::to_string(timing_.stopWaitMs / 1000) +
                    " secondi: il servizio si ferma senza attenderla");
            // SyncroThread stays set and the locks stay held, so clearLockFile below returns
            // without touching the lock file.
            end = ExecuteEnd::PassAbandoned;
        }
    }
    clearLockFile();
    updateState([](ServiceState& st) {
        st.pid = 0;
        st.passStarted.clear();
        st.nextPassDue.clear();
    });
    logLine("Servizio arrestato");
    return end;
}

void TOVAgGoogle::ServicePause(bool& paused) {
    if (SimpleTimer1) SimpleTimer1->setEnabled(false);
    // Changes found while paused are left to the pass after the pause.
    pending_.clear();
    changesTimer_.stop();
    pollTimer_.stop();
    paused_ = true;
    paused = true;
    logLine("Servizio in pausa");
    updateState([](ServiceState& st) {
        st.paused = true;
        st.nextPassDue.clear();
    });
}

void TOVAgGoogle::ServiceContinue(bool& continued) {
    paused_ = false;
    // While a pass runs the timer stays disarmed: the end of the pass arms it.
    if (!SyncroThread) armTimer();
    // Restarts polling only when startWatching gave the timer an interval and polling is
    // configured.
    if (pollTimer_.interval() > 0 && watchSettings_.pollSeconds > 0) pollTimer_.start();
    continued = true;
    logLine("Servizio ripreso");
    updateState([](ServiceState& st) { st.paused = false; });
}

// Neither waits for the worker nor ends the loop: RequestStop adds Terminate for that.
void TOVAgGoogle::ServiceStop(bool& stopped) {
    notifySystemd("STOPPING=1");
    stopping_ = true;
    if (SimpleTimer1) SimpleTimer1->setEnabled(false);
    changesTimer_.stop();
    pollTimer_.stop();
    if (SyncroThread) stopRequested_ = true;
    stopped = true;
    clearLockFile();
}

void TOVAgGoogle::Terminate() {
    terminated_ = true;
    loop_.quit();
}

void TOVAgGoogle::RequestStop() {
    bool stopped = false;
    ServiceStop(stopped);
    Terminate();
}

void TOVAgGoogle::SimpleTimer1Timer() {
    SimpleTimer1->setEnabled(false);
    // Whatever happens below, the timer is never left at the first delay.
    SimpleTimer1->setInterval(minutesToMs(kDefaultTimerSync));
    // The worker is busy with changes or a poll. The full pass is started by SyncroThreadTerminate
    // when that work ends.
    if (SyncroThread) {
        // A pass of changes or a poll: the full pass follows it.
        fullPassDue_ = true;
        return;
    }
    fullPassDue_ = false;
    bool started = false;
    try {
        const PassSettings settings = readPassSettings();
        // Set before the pass starts, so armTimer at the pass's end counts the configured minutes
        // from that end.
        SimpleTimer1->setInterval(minutesToMs(settings.minutes));
        noteSettings(settings.notices);
        if (!settings.failure.empty()) {
            logLine(settings.failure);
        } else if (!settings.authorizationCode.empty() && !settings.databases.empty()) {
            // A started pass leaves the timer disabled until SyncroThreadTerminate re-arms it. If
            // startPass throws, started stays false, the catch logs the reason and the timer is
            // re-armed.
            startPass(databaseListOf(settings.databases), {});
            started = true;
        }
    } catch (const std::exception& e) {
        logLine(std::string("Sincronizzazione non avviata: ") + e.what());
    }
    if (!started) armTimer();
}

void TOVAgGoogle::startPass(const DatabaseList& databases, const PassOptions& options,
                            PassKind kind, const std::string& startedBy) {
    if (!SyncLock) SyncLock.emplace();
    // SyncLock is checked before the pass lock. Every failure after this point releases what was
    // taken before rethrowing.
    if (SyncroThread || !SyncLock->tryAcquire()) {
        // Cannot happen while the timer is disarmed during a pass; never wait for it here:
        // the lock is released on this very thread.
        throw std::runtime_error("una sincronizzazione è ancora in corso");
    }
    try {
        // A dry run writes nothing, not even the lock file; it changes nothing to keep out.
        if (!options.plan && !passLock().tryAcquire())
            throw std::runtime_error("un altro processo sta sincronizzando (" + passLock().path() +
                                     ")");
    } catch (...) {
        SyncLock->release();
        throw;
    }
    try {
        // Paths are text: one that is not UTF-8 comes from a damaged settings file.
        for (const DatabaseEntry& entry : databases)
            if (!isValidUtf8(entry.path))
                throw std::runtime_error("un percorso di database non è testo UTF-8 valido");
        // Every worker shares stopRequested_, so a stop reaches whichever job is running.
        auto worker = std::make_unique<TAgSyncroThread>(jobs_, stopRequested_);
        worker->Databases = databases;
        // Only a poll gets polled_: the worker writes its answers there, and SyncroThreadTerminate
        // reads them.
        worker->Poll = kind == PassKind::Poll ? &polled_ : nullptr;
        worker->Plan = options.plan;
        worker->Progress = options.progress;
        // Stamps this worker. Pass 3 handled directly by a stop bumps passNumber_ to 4, so pass
        // 3's late notification fails the check and is ignored.
        const unsigned long pass = ++passNumber_;
        QObject::connect(
            worker.get(), &QThread::finished, &context_,
            [this, pass] {
                if (pass == passNumber_) SyncroThreadTerminate();
            },
            Qt::QueuedConnection);
        worker->start();
        // Covers a thread that neither runs nor ended after start().
        if (!worker->isRunning() && !worker->isFinished()) {
            throw std::runtime_error("il thread di sincronizzazione non si avvia");
        }
        SyncroThread = std::move(worker);
    } catch (...) {
        if (!options.plan) passLock().release();
        SyncLock->release();
        throw;
    }
    // Recorded only once the worker runs, so SyncroThreadTerminate reads the values of this pass.
    dryRun_ = options.plan != nullptr;
    running_ = kind;
    runningPaths_.clear();
    for (const DatabaseEntry& entry : databases) runningPaths_.push_back(entry.path);
    // A full pass serves every change signalled before it.
    if (kind == PassKind::Timer) pending_.clear();
    // Dry runs and polls leave the status file as it is.
    if (!dryRun_ && kind != PassKind::Poll)
        updateState([this, kind, startedBy](ServiceState& st) {
            st.passStarted = stateTimeNow();
            st.passStartedBy = startedBy;
            // The service's timer waits for its pass; a `once` leaves the service's alone.
            if (SimpleTimer1 && kind == PassKind::Timer) st.nextPassDue.clear();
        });
}

PassLock& TOVAgGoogle::passLock() {
    // Built on first use with the settings' lock file name.
    if (!FPassLock) FPassLock.emplace(TZazariSync().lockFileName());
    return *FPassLock;
}

void TOVAgGoogle::SyncroThreadTerminate() {
    if (!SyncroThread) return;  // already handled by a stop that waited for it
    // Makes sure the thread has returned before its results are read and it is destroyed.
    SyncroThread->wait();
    lastPassFailure_ = SyncroThread->failure();
    // A failure of the worker comes before the job's own problem text.
    if (lastPassFailure_.empty()) lastPassFailure_ = SyncroThread->problem();
    lastPassSummary_ = SyncroThread->summary();
    lastPassErrors_ = SyncroThread->errors();
    const std::vector<WatchedDatabase> report = SyncroThread->watched();
    SyncroThread.reset();
    ++passNumber_;  // a late notification of this worker is now stale
    passLock().release();
    SyncLock->release();
    const PassKind ended = running_;
    if (!dryRun_ && ended != PassKind::Poll)
        updateState([this](ServiceState& st) {
            st.lastStartedBy = st.passStartedBy;
            st.passStarted.clear();
            st.passStartedBy.clear();
            st.lastPassEnded = stateTimeNow();
            st.lastSummary = lastPassSummary_;
            st.lastProblem = lastPassFailure_;
            st.lastErrors = lastPassErrors_;
        });
    // Only a full pass replaces the watch list. A pass of changes merges its agendas, and a dry
    // run changes nothing.
    if (!dryRun_) keepWatching(report, ended == PassKind::Timer);
    dryRun_ = false;
    // polled_ and polledAgendas_ are parallel: entry i of each is the same calendar, so a changed
    // answer is queued as a Google change of that database and table.
    if (ended == PassKind::Poll)
        for (std::size_t i = 0; i < polled_.size() && i < polledAgendas_.size(); ++i)
            if (polled_[i].answer == PolledCalendar::Answer::Changed)
                changeFound(polledAgendas_[i].first, polledAgendas_[i].second,
                            PendingChanges::Origin::Google);
    // Nothing restarts while paused or stopping, so a pause holds across the pass's end.
    if (!stopping_ && !paused_) {
        // The timer runs on during a pass of changes or a poll; a tick that came meanwhile
        // starts the full pass now.
        if (ended == PassKind::Timer)
            armTimer();
        else if (fullPassDue_ && SimpleTimer1)
            SimpleTimer1Timer();
        // A poll deferred by pollDue_ runs now, unless the full pass just started. In that case
        // startPoll is not called here, and pollDue_ stays set until that pass ends.
        if (!SyncroThread && pollDue_) startPoll();
        // Returns at once when a pass just started. Its end schedules the changes again.
        scheduleChanges();
    }
    // Ends RunOnce's nested wait, after the results above are stored.
    if (passLoop_) passLoop_->quit();
    if (passEnded_) passEnded_();
}

void TOVAgGoogle::startWatching() {
    watchSettings_ = readWatchSettings(platform::applicationDirectory());
    for (const std::string& notice : watchSettings_.notices) logLine(notice);
    if (watchSettings_.localChanges) {
        // For example, 5 check seconds at 1000 ms a second give a 5000 ms check interval.
        changeWatch_ = std::make_unique<ChangeWatch>(
            std::chrono::milliseconds(static_cast<long long>(watchSettings_.checkSeconds) *
                                      timing_.secondMs()),
            [this](const std::string& path, const std::string& table) {
                // From the watch's thread to this one.
                QMetaObject::invokeMethod(
                    &context_,
                    [this, path, table] {
                        // Runs on the main thread, so the pending changes are touched by one
                        // thread only.
                        changeFound(path, table, PendingChanges::Origin::Local);
                    },
                    Qt::QueuedConnection);
            });
    }
    if (watchSettings_.pollSeconds > 0) {
        pollTimer_.setInterval(watchSettings_.pollSeconds * timing_.secondMs());
        pollTimer_.start();
    }
}

void TOVAgGoogle::changeFound(const std::string& path, const std::string& table,
                              PendingChanges::Origin origin) {
    if (paused_ || stopping_) return;
    pending_.add(path, table, origin, PendingChanges::Clock::now());
    scheduleChanges();
}

void TOVAgGoogle::scheduleChanges() {
    // A pass or a poll running: its end schedules them.
    if (pending_.empty() || SyncroThread || paused_ || stopping_) return;
    // Arms a fresh due time. Restarting the single-shot timer replaces any earlier one.
    changesTimer_.start(
        static_cast<int>(pending_.dueIn(PendingChanges::Clock::now()).count()));
}

void TOVAgGoogle::startChangesPass() {
    // Checked again, since a pass, a pause or a stop may have begun between scheduling and the
    // timeout.
    if (pending_.empty() || SyncroThread || paused_ || stopping_) return;
    // take empties the pending set, so changes dropped below are served only by the next full
    // pass.
    const PendingChanges::Batch batch = pending_.take();
    try {
        // Still authorised, and the databases still listed.
        const PassSettings settings = readPassSettings();
        if (!settings.failure.empty() || settings.authorizationCode.empty()) return;
        DatabaseList list;
        std::string agendas;
        // Only databases still in the settings' list. An entry reuses what the last report of that
        // path held, otherwise just its path, and is narrowed to the changed tables.
        for (const auto& [path, tables] : batch.tables) {
            if (std::find(settings.databases.begin(), settings.databases.end(), path) ==
                settings.databases.end())
                continue;
            const auto known = watched_.find(path);
            DatabaseEntry entry = known != watched_.end() ? known->second.entry
                                                          : DatabaseEntry{path, {}, {}};
            entry.agendas.assign(tables.begin(), tables.end());
            // The tables joined for the log, for example "A, B".
            for (const std::string& t : tables) agendas += (agendas.empty() ? "" : ", ") + t;
            list.push_back(std::move(entry));
        }
        if (list.empty()) return;
        logLine("Modifiche da sincronizzare nelle agende " + agendas);
        // The batch's reason becomes startedBy in the status file.
        startPass(list, {}, PassKind::Changes, batch.reason);
    } catch (const std::exception& e) {
        // Another process in a pass, say: the timer's pass serves these changes.
        logLine(std::string("Sincronizzazione delle modifiche non avviata: ") + e.what());
    }
}

void TOVAgGoogle::startPoll() {
    if (paused_ || stopping_) return;
    if (SyncroThread) {
        pollDue_ = true;
        return;
    }
    pollDue_ = false;
    polled_.clear();
    polledAgendas_.clear();
    // Only agendas with both a sync token and a calendar id left by a pass can be asked about.
    for (const auto& [path, database] : watched_)
        for (const WatchedAgenda& a : database.agendas)
            if (!a.syncToken.empty() && !a.calendarId.empty()) {
                polled_.push_back({a.calendarId, a.syncToken});
                polledAgendas_.emplace_back(path, a.table);
            }
    if (polled_.empty()) return;
    try {
        // A poll has no database list: the worker reads polled_.
        startPass({}, {}, PassKind::Poll, {});
    } catch (const std::exception&) {
        // Another process in a pass: its own read meets Google's changes.
    }
}

void TOVAgGoogle::keepWatching(const std::vector<WatchedDatabase>& report, bool whole) {
    if (whole)
        std::erase_if(watched_, [&](const auto& item) {
            return std::find(runningPaths_.begin(), runningPaths_.end(), item.first) ==
                   runningPaths_.end();
        });
    for (const WatchedDatabase& d : report) {
        auto it = watched_.find(d.entry.path);
        // A full pass, or a database first seen, takes the report whole.
        if (whole || it == watched_.end()) {
            watched_[d.entry.path] = d;
            continue;
        }
        // A pass of some agendas replaces the database's parameters and merges agendas by table,
        // keeping the others untouched.
        it->second.params = d.params;
        for (const WatchedAgenda& a : d.agendas) {
            auto same = std::find_if(it->second.agendas.begin(), it->second.agendas.end(),
                                     [&](const WatchedAgenda& b) { return b.table == a.table; });
            if (same != it->second.agendas.end())
                *same = a;
            else
                it->second.agendas.push_back(a);
        }
    }
    if (changeWatch_) {
        std::vector<WatchedDatabase> all;
        for (const auto& [path, d] : watched_) all.push_back(d);
        // The watch always gets the whole list, not just the changed databases.
        changeWatch_->watch(all);
    }
}

TOVAgGoogle::OnceOutcome TOVAgGoogle::RunOnce(const PassOptions& options) {
    if (!SyncLock) SyncLock.emplace();
    OnceOutcome outcome;
    const PassSettings settings = readPassSettings();
    outcome.notices = settings.notices;
    // A dry run writes no log lines. The notices still reach the caller in outcome.notices.
    if (!options.plan)
        for (const std::string& notice : settings.notices) logLine(notice);
    if (!settings.failure.empty()) {
        outcome.message = settings.failure;
        return outcome;
    }
    if (settings.authorizationCode.empty()) {
        outcome.message =
            "Google is not authorised on this computer: SyncGoogle.ini holds no "
            "AuthorizationCode for it (connect it with: OVAgGoogleSvc authorize)";
        return outcome;
    }
    if (settings.databases.empty()) {
        outcome.message = "no database is listed in FileList of ZazariSync.cpd";
        return outcome;
    }
    // A pass of another process (the service) is waited for, a bounded time; a dry run only
    // waits for it to end, a pass takes the lock.
    const auto patience = std::chrono::milliseconds(timing_.passWaitMs);
    const bool free =
        options.plan ? passLockFreeWithin(patience) : passLock().acquireWithin(patience);
    if (!free) {
        outcome.message = "a pass of another process is still running (" + passLock().path() +
                          "); try again when it has ended";
        return outcome;
    }
    startPass(databaseListOf(settings.databases), options, PassKind::Timer, "once");
    outcome.passRan = true;
    QEventLoop wait;
    passLoop_ = &wait;
    // The nested loop delivers the worker's end. SyncroThreadTerminate quits it through passLoop_,
    // and the check avoids waiting when no worker is set.
    if (SyncroThread) wait.exec();
    passLoop_ = nullptr;
    outcome.message = lastPassFailure_;
    outcome.summary = lastPassSummary_;
    return outcome;
}

void TOVAgGoogle::noteSettings(const std::vector<std::string>& notices) {
    std::set<std::string> now(notices.begin(), notices.end());
    for (const std::string& notice : notices) {
        // A notice that disappears leaves shownNotices_ below, so it is logged again if it comes
        // back.
        if (!shownNotices_.contains(notice)) logLine(notice);
    }
    shownNotices_ = std::move(now);
}

void TOVAgGoogle::armTimer() {
    // Does nothing while paused or stopping, so a pass ending then leaves the timer disabled.
    if (!SimpleTimer1 || paused_ || stopping_) return;
    // The state first: writing it takes a moment, which must not shorten the interval.
    updateState(
        [this](ServiceState& st) { st.nextPassDue = stateTimeNow(SimpleTimer1->interval()); });
    SimpleTimer1->setEnabled(true);
}

bool TOVAgGoogle::passLockFreeWithin(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    // Checks every 50 ms. A 2000 ms wait gives about 40 checks before false.
    while (PassLock::heldElsewhere(passLock().path())) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void TOVAgGoogle::updateState(const std::function<void(ServiceState&)>& change) {
    const std::string dir = platform::applicationDirectory();
    // A missing or unreadable state starts from defaults, so the fields not changed here are
    // written as default values.
    ServiceState state = ServiceState::read(dir).value_or(ServiceState{});
    change(state);
    try {
        state.write(dir);
    } catch (const std::exception& e) {
        logLine(std::string("Stato del servizio non scritto: ") + e.what());
    }
}

int TOVAgGoogle::minutesToMs(int minutes) const {
    // For example, 15 minutes at 60000 ms a minute give 900000 ms.
    return minutes * timing_.minuteMs;
}

void TOVAgGoogle::clearLockFile() {
    try {
        // Only when no process is in a pass: a file removed under a lock holder would let a
        // second pass take a new one.
        if (SyncroThread || !passLock().tryAcquire()) return;
        const TZazariSync settings;
        settings.setLock(false);
        passLock().release();
    } catch (const std::exception& e) {
        logLine(std::string("File di blocco non cancellato: ") + e.what());
    }
}

}  // namespace ovag::service
