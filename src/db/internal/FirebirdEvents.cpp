// FirebirdEvents on libfbclient's event calls. Each block of at most 15 names (the most one
// request may carry) is a buffer of names with the counts last seen; isc_que_events asks the
// database to answer once any count differs, and the answer (on the client's own thread) holds
// the new counts. take() compares, keeps the new counts and asks again.
//
// The answer's callback finds its watch through a registry by number, never by pointer: an
// answer may come while, or after, its watch is being destroyed.
#include "db/FirebirdEvents.h"

#include <ibase.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "db/internal/Session.h"

namespace ovag::db {
namespace {

constexpr std::size_t kNamesPerRequest = 15;
constexpr std::size_t kRequestsPerWatch = 1024;
constexpr unsigned char kEventBlockVersion = 1;  // EPB_version1

struct Block {
    std::vector<std::string> names;
    std::vector<ISC_UCHAR> seen;    // names with the counts last taken
    std::vector<ISC_UCHAR> answer;  // the database's last answer
    ISC_LONG id = 0;
    bool waiting = false;   // a request is out
    bool answered = false;  // an answer came that take() has not looked at
    // The database answers a first request at once, with its counts: they set where counting
    // starts, no post is read from them.
    bool primed = false;
};

std::vector<ISC_UCHAR> eventBuffer(const std::vector<std::string>& names) {
    std::vector<ISC_UCHAR> out{kEventBlockVersion};
    for (const std::string& name : names) {
        out.push_back(static_cast<ISC_UCHAR>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), 4, 0);
    }
    return out;
}

std::uint32_t countAt(const std::vector<ISC_UCHAR>& buffer, std::size_t at) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | buffer[at + i];
    return n;
}

}  // namespace

struct FirebirdEvents::State {
    std::mutex mutex;
    std::unique_ptr<internal::EventAttachment> db;
    std::function<void()> posted;
    std::vector<Block> blocks;
    bool lost = false;
    std::uint64_t number = 0;
};

namespace {

std::mutex registryMutex;
std::map<std::uint64_t, std::weak_ptr<FirebirdEvents::State>> registry;
std::uint64_t lastNumber = 0;

void* callbackArgument(std::uint64_t number, std::size_t block) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(number * kRequestsPerWatch + block));
}

void onAnswer(void* argument, ISC_USHORT length, const ISC_UCHAR* updated) {
    const auto value = reinterpret_cast<std::uintptr_t>(argument);
    std::shared_ptr<FirebirdEvents::State> state;
    {
        std::lock_guard lock(registryMutex);
        const auto it = registry.find(value / kRequestsPerWatch);
        if (it != registry.end()) state = it->second.lock();
    }
    if (!state) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(state->mutex);
        Block& block = state->blocks.at(value % kRequestsPerWatch);
        block.waiting = false;
        if (length == 0 || !updated) {
            state->lost = true;  // the link went, or the request was cancelled
        } else {
            block.answer.assign(updated, updated + std::min<std::size_t>(length, block.seen.size()));
            block.answered = true;
        }
        wake = state->posted;
    }
    if (wake) wake();
}

}  // namespace

FirebirdEvents::FirebirdEvents(const ConnectionParams& params, std::vector<std::string> names,
                               std::function<void()> posted)
    : state_(std::make_shared<State>()) {
    for (const std::string& name : names)
        if (name.empty() || name.size() > 255)
            throw DatabaseError("A Firebird event name must hold 1 to 255 bytes");
    if (names.size() > kNamesPerRequest * kRequestsPerWatch)
        throw DatabaseError("Too many Firebird events for one watch");
    for (std::size_t i = 0; i < names.size(); i += kNamesPerRequest) {
        Block block;
        block.names.assign(names.begin() + i,
                           names.begin() + std::min(names.size(), i + kNamesPerRequest));
        block.seen = eventBuffer(block.names);
        state_->blocks.push_back(std::move(block));
    }
    state_->posted = std::move(posted);
    state_->db = internal::attachFirebirdForEvents(params);
    {
        std::lock_guard lock(registryMutex);
        state_->number = ++lastNumber;
        registry[state_->number] = state_;
    }
    take();
}

FirebirdEvents::~FirebirdEvents() {
    {
        std::lock_guard lock(registryMutex);
        registry.erase(state_->number);
    }
    std::vector<ISC_LONG> waiting;
    {
        std::lock_guard lock(state_->mutex);
        for (const Block& block : state_->blocks)
            if (block.waiting) waiting.push_back(block.id);
    }
    state_->db->bounded([&](isc_db_handle* db) {
        ISC_STATUS_ARRAY status;
        for (ISC_LONG id : waiting) isc_cancel_events(status, db, &id);
    });
    state_->db.reset();  // detaches
}

std::vector<std::string> FirebirdEvents::take() {
    std::vector<std::string> out;
    std::vector<std::size_t> ask;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->lost) throw DatabaseError("The link to the Firebird database's events was lost");
        for (std::size_t b = 0; b < state_->blocks.size(); ++b) {
            Block& block = state_->blocks[b];
            if (block.answered) {
                std::size_t at = 1;
                for (const std::string& name : block.names) {
                    at += 1 + name.size();
                    if (block.primed && at + 4 <= block.answer.size() &&
                        countAt(block.answer, at) != countAt(block.seen, at))
                        out.push_back(name);
                    at += 4;
                }
                if (block.answer.size() == block.seen.size()) block.seen = block.answer;
                block.answered = false;
                block.primed = true;
            }
            if (!block.waiting) {
                block.waiting = true;
                ask.push_back(b);
            }
        }
    }
    // Asked outside the lock: the answer may come on another thread before the call returns.
    for (std::size_t b : ask) {
        ISC_STATUS_ARRAY status;
        ISC_LONG id = 0;
        std::vector<ISC_UCHAR> seen;
        {
            std::lock_guard lock(state_->mutex);
            seen = state_->blocks[b].seen;
        }
        state_->db->bounded([&](isc_db_handle* db) {
            isc_que_events(status, db, &id, static_cast<short>(seen.size()), seen.data(),
                           onAnswer, callbackArgument(state_->number, b));
        });
        std::lock_guard lock(state_->mutex);
        if (status[0] == 1 && status[1] != 0) {
            state_->blocks[b].waiting = false;
            state_->lost = true;
            throw DatabaseError("The Firebird database's events cannot be waited for");
        }
        state_->blocks[b].id = id;
    }
    return out;
}

void FirebirdEvents::check() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->lost) throw DatabaseError("The link to the Firebird database's events was lost");
    }
    const ISC_SCHAR items[] = {isc_info_attachment_id, isc_info_end};
    ISC_SCHAR answer[32];
    ISC_STATUS_ARRAY status;
    state_->db->bounded([&](isc_db_handle* db) {
        isc_database_info(status, db, sizeof items, items, sizeof answer, answer);
    });
    if (status[0] == 1 && status[1] != 0) {
        std::lock_guard lock(state_->mutex);
        state_->lost = true;
        throw DatabaseError("The link to the Firebird database's events was lost");
    }
}

}  // namespace ovag::db
