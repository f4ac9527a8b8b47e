// A database server process of the test machine, found by the TCP port it listens on, and
// stopped (SIGSTOP) for the life of a StoppedServer: it keeps its connections and answers
// nothing, as a server that hangs does. SIGCONT is sent when the object goes, whatever way
// the test leaves (an assertion that returns, an exception).
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ovag::test {

// The process listening on TCP `port` (IPv4 or IPv6), from /proc: the listening socket's inode,
// then the process holding it.
inline std::optional<pid_t> pidListeningOn(int port) {
    std::string inode;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (inode.empty() && std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> node;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                inode = node;
        }
    }
    if (inode.empty()) return std::nullopt;
    const std::string target = "socket:[" + inode + "]";
    std::optional<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (proc && !found) {
        const dirent* entry = ::readdir(proc);
        if (!entry) break;
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        while (fds && !found) {
            const dirent* fd = ::readdir(fds);
            if (!fd) break;
            char link[64] = {};
            const std::string path = fdDir + "/" + fd->d_name;
            if (::readlink(path.c_str(), link, sizeof link - 1) > 0 && target == link)
                found = static_cast<pid_t>(std::stol(pid));
        }
        if (fds) ::closedir(fds);
    }
    if (proc) ::closedir(proc);
    return found;
}

class StoppedServer {
  public:
    explicit StoppedServer(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
    ~StoppedServer() { ::kill(pid_, SIGCONT); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

    bool stopped() const { return stopped_; }

  private:
    pid_t pid_;
    bool stopped_ = false;
};

}  // namespace ovag::test
