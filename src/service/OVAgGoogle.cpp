#include "service/OVAgGoogle.h"

#include <unistd.h>
#include <QDeadlineTimer>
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
    : jobs_(jobs), timing_(timing) {}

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
    if (!SyncLock) SyncLock.emplace();
    if (!SimpleTimer1) {
        SimpleTimer1 =
            std::make_unique<TSimpleTimer>(timing_.firstTickMs, [this] { SimpleTimer1Timer(); });
    } else {
        SimpleTimer1->setEnabled(false);
    }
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

    loop_.exec();

    SimpleTimer1->setEnabled(false);
    ExecuteEnd end = ExecuteEnd::Stopped;
    if (SyncroThread) {
        stopRequested_ = true;
        if (SyncroThread->wait(QDeadlineTimer(timing_.stopWaitMs))) {
            SyncroThreadTerminate();
        } else {
            logLine("La sincronizzazione in corso non è terminata entro " +
                    std::to_string(timing_.stopWaitMs / 1000) +
                    " secondi: il servizio si ferma senza attenderla");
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
    continued = true;
    logLine("Servizio ripreso");
    updateState([](ServiceState& st) { st.paused = false; });
}

void TOVAgGoogle::ServiceStop(bool& stopped) {
    notifySystemd("STOPPING=1");
    stopping_ = true;
    if (SimpleTimer1) SimpleTimer1->setEnabled(false);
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
    bool started = false;
    try {
        const PassSettings settings = readPassSettings();
        SimpleTimer1->setInterval(minutesToMs(settings.minutes));
        noteSettings(settings.notices);
        if (!settings.failure.empty()) {
            logLine(settings.failure);
        } else if (!settings.authorizationCode.empty() && !settings.databases.empty()) {
            startPass(settings.databases, {});
            started = true;
        }
    } catch (const std::exception& e) {
        logLine(std::string("Sincronizzazione non avviata: ") + e.what());
    }
    if (!started) armTimer();
}

void TOVAgGoogle::startPass(const std::vector<std::string>& databases, const PassOptions& options) {
    if (!SyncLock) SyncLock.emplace();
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
        for (const std::string& path : databases)
            if (!isValidUtf8(path))
                throw std::runtime_error("un percorso di database non è testo UTF-8 valido");
        auto worker = std::make_unique<TAgSyncroThread>(jobs_, stopRequested_);
        worker->Databases = databaseListOf(databases);
        worker->Plan = options.plan;
        worker->Progress = options.progress;
        const unsigned long pass = ++passNumber_;
        QObject::connect(
            worker.get(), &QThread::finished, &context_,
            [this, pass] {
                if (pass == passNumber_) SyncroThreadTerminate();
            },
            Qt::QueuedConnection);
        worker->start();
        if (!worker->isRunning() && !worker->isFinished()) {
            throw std::runtime_error("il thread di sincronizzazione non si avvia");
        }
        SyncroThread = std::move(worker);
    } catch (...) {
        if (!options.plan) passLock().release();
        SyncLock->release();
        throw;
    }
    dryRun_ = options.plan != nullptr;
    if (!dryRun_)
        updateState([this](ServiceState& st) {
            st.passStarted = stateTimeNow();
            // The service's timer waits for this pass; a `once` leaves the service's alone.
            if (SimpleTimer1) st.nextPassDue.clear();
        });
}

PassLock& TOVAgGoogle::passLock() {
    if (!FPassLock) FPassLock.emplace(TZazariSync().lockFileName());
    return *FPassLock;
}

void TOVAgGoogle::SyncroThreadTerminate() {
    if (!SyncroThread) return;  // already handled by a stop that waited for it
    SyncroThread->wait();
    lastPassFailure_ = SyncroThread->failure();
    if (lastPassFailure_.empty()) lastPassFailure_ = SyncroThread->problem();
    lastPassSummary_ = SyncroThread->summary();
    lastPassErrors_ = SyncroThread->errors();
    SyncroThread.reset();
    ++passNumber_;  // a late notification of this worker is now stale
    passLock().release();
    SyncLock->release();
    if (!dryRun_)
        updateState([this](ServiceState& st) {
            st.passStarted.clear();
            st.lastPassEnded = stateTimeNow();
            st.lastSummary = lastPassSummary_;
            st.lastProblem = lastPassFailure_;
            st.lastErrors = lastPassErrors_;
        });
    dryRun_ = false;
    if (!stopping_ && !paused_) armTimer();
    if (passLoop_) passLoop_->quit();
    if (passEnded_) passEnded_();
}

TOVAgGoogle::OnceOutcome TOVAgGoogle::RunOnce(const PassOptions& options) {
    if (!SyncLock) SyncLock.emplace();
    OnceOutcome outcome;
    const PassSettings settings = readPassSettings();
    outcome.notices = settings.notices;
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
    startPass(settings.databases, options);
    outcome.passRan = true;
    QEventLoop wait;
    passLoop_ = &wait;
    if (SyncroThread) wait.exec();
    passLoop_ = nullptr;
    outcome.message = lastPassFailure_;
    outcome.summary = lastPassSummary_;
    return outcome;
}

void TOVAgGoogle::noteSettings(const std::vector<std::string>& notices) {
    std::set<std::string> now(notices.begin(), notices.end());
    for (const std::string& notice : notices) {
        if (!shownNotices_.contains(notice)) logLine(notice);
    }
    shownNotices_ = std::move(now);
}

void TOVAgGoogle::armTimer() {
    if (!SimpleTimer1 || paused_ || stopping_) return;
    // The state first: writing it takes a moment, which must not shorten the interval.
    updateState(
        [this](ServiceState& st) { st.nextPassDue = stateTimeNow(SimpleTimer1->interval()); });
    SimpleTimer1->setEnabled(true);
}

bool TOVAgGoogle::passLockFreeWithin(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (PassLock::heldElsewhere(passLock().path())) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void TOVAgGoogle::updateState(const std::function<void(ServiceState&)>& change) {
    const std::string dir = platform::applicationDirectory();
    ServiceState state = ServiceState::read(dir).value_or(ServiceState{});
    change(state);
    try {
        state.write(dir);
    } catch (const std::exception& e) {
        logLine(std::string("Stato del servizio non scritto: ") + e.what());
    }
}

int TOVAgGoogle::minutesToMs(int minutes) const {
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
