// How the embedded Firebird engine's memory grows with the threads that attach to a database:
// the daemon runs each pass on a new worker thread, and bench/soak sees its anonymous memory
// creep with a Firebird agenda only. This attaches to FILE and detaches again ROUNDS times
// through the client library alone (nothing of ours, no Qt), each time on a new thread or all
// on this one, and prints the process's RSS every EVERY rounds.
//
//   bench_firebird_attach FILE ROUNDS EVERY new-thread|same-thread
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

// The two calls of the client library's C interface that this needs (Debian ships the headers
// only in firebird-dev, which nothing else here uses).
extern "C" {
using ISC_STATUS = intptr_t;
using FB_API_HANDLE = unsigned int;
ISC_STATUS isc_attach_database(ISC_STATUS*, short, const char*, FB_API_HANDLE*, short, const char*);
ISC_STATUS isc_detach_database(ISC_STATUS*, FB_API_HANDLE*);
}

namespace {

std::string memory() {
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line))
        if (line.rfind("VmRSS", 0) == 0 || line.rfind("RssAnon", 0) == 0) out += line + "  ";
    return out;
}

// The database parameter block: version 1, user name, password.
std::string parameters() {
    std::string dpb = "\x01";
    for (const auto& [tag, value] : {std::pair{'\x1c', "SYSDBA"}, std::pair{'\x1d', "dbkeyword"}})
        dpb += std::string{tag, static_cast<char>(std::char_traits<char>::length(value))} + value;
    return dpb;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE ROUNDS EVERY new-thread|same-thread\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = std::stoi(argv[2]), every = std::stoi(argv[3]);
    const bool newThread = std::string(argv[4]) == "new-thread";
    const std::string dpb = parameters();
    bool failed = false;
    const auto attachAndDetach = [&] {
        ISC_STATUS status[20] = {};
        FB_API_HANDLE db = 0;
        if (isc_attach_database(status, 0, path.c_str(), &db, static_cast<short>(dpb.size()),
                                dpb.data()) != 0) {
            failed = true;
            return;
        }
        isc_detach_database(status, &db);
    };
    for (int i = 1; i <= rounds && !failed; ++i) {
        if (newThread)
            std::thread(attachAndDetach).join();
        else
            attachAndDetach();
        if (i % every == 0) std::printf("%6d  %s\n", i, memory().c_str());
    }
    if (failed) std::fprintf(stderr, "cannot attach to %s\n", path.c_str());
    return failed ? 1 : 0;
}
