// Serving an httplib server bound to its port on a thread of its own.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace ovag::test {

// Starts serving `server` (already bound) and returns once it accepts connections. Until then
// a stop() would find nothing running and leave the thread waiting in accept() for ever.
inline std::thread listenInBackground(httplib::Server& server) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([&server, ended] {
        server.listen_after_bind();
        *ended = true;
    });
    while (!server.is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread;
}

}  // namespace ovag::test
