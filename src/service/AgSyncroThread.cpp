/*
 * Runs one synchronisation job on a worker and keeps its outcome. `Execute` builds a request from
 * the public fields, runs a job from the factory against the shared stop flag, and copies the
 * job's results. The accessors return empty until `run` has stored `ended_` with release. Their
 * acquire load makes the results the worker wrote visible to the reading thread.
 */
#include "service/AgSyncroThread.h"

#include "service/ServiceLog.h"

namespace ovag::service {

TAgSyncroThread::TAgSyncroThread(SyncJobFactory& jobs, const std::atomic<bool>& stopRequested)
    : jobs_(jobs), stopRequested_(stopRequested) {}

TAgSyncroThread::~TAgSyncroThread() {
    wait();
    // Pairs with the worker's last store: what it wrote is complete before the fields go.
    (void)ended_.load(std::memory_order_acquire);
}

// Only one mode reaches the request: `OnlyCrea` wins over `DeleteAgGoogle`, which wins over
// `OnlyCopy`.
void TAgSyncroThread::Execute() {
    SyncJobRequest request;
    request.databases = Databases;
    request.plan = Plan;
    request.progress = Progress;
    request.poll = Poll;
    if (OnlyCrea) {
        request.onlyCrea = true;
    } else if (DeleteAgGoogle) {
        request.deleteAgGoogle = true;
    } else {
        request.onlyCopy = OnlyCopy;
    }
    // The job is destroyed when `Execute` returns, so its results are copied out first.
    const std::unique_ptr<SyncJob> job = jobs_.create();
    job->run(request, stopRequested_);
    summary_ = job->summary();
    problem_ = job->problem();
    errors_ = job->errors();
    watched_ = job->watched();
}

// Exceptions are caught so that `ended_` is set on every path. `failure_` stays empty unless one
// was thrown.
void TAgSyncroThread::run() {
    try {
        Execute();
    } catch (const std::exception& e) {
        failure_ = e.what();
    } catch (...) {
        failure_ = "eccezione sconosciuta";
    }
    if (!failure_.empty()) logLine("Sincronizzazione interrotta da un errore: " + failure_);
    ended_.store(true, std::memory_order_release);
}

std::string TAgSyncroThread::failure() const {
    // Before the worker ends, every accessor returns empty, the same as a finished pass with
    // nothing to report.
    if (!ended_.load(std::memory_order_acquire)) return {};
    return failure_;
}

std::string TAgSyncroThread::summary() const {
    if (!ended_.load(std::memory_order_acquire)) return {};
    return summary_;
}

std::vector<std::string> TAgSyncroThread::errors() const {
    if (!ended_.load(std::memory_order_acquire)) return {};
    return errors_;
}

std::vector<WatchedDatabase> TAgSyncroThread::watched() const {
    if (!ended_.load(std::memory_order_acquire)) return {};
    return watched_;
}

std::string TAgSyncroThread::problem() const {
    if (!ended_.load(std::memory_order_acquire)) return {};
    return problem_;
}

}  // namespace ovag::service
