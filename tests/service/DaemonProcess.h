// The built OVAgGoogleSvc as a child process on a temporary application directory: its
// standard output and error in files there, its standard input inherited or a pipe the test
// writes into, its exit status, and SIGKILL when it is dropped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/TempDir.h"
#include "base/TextFile.h"

extern char** environ;
// The tests' leak suppressions (tests/support/SanitizerDefaults.cpp).
extern "C" const char* __lsan_default_suppressions();

namespace ovag::service {

using namespace std::chrono_literals;

inline constexpr auto kHung = 30s;  // "didn't hang" bound for anything the daemon is waited for

class Daemon {
  public:
    enum class Input { Inherited, Pipe };

    Daemon(const test::TempDir& dir, std::vector<std::string> args,
           std::vector<std::string> env = {}, Input input = Input::Inherited)
        : dir_(dir) {
        args.insert(args.begin(), {OVAG_SVC_EXE, "--dir", dir.path().string()});
        // The daemon's leak check skips what third-party libraries keep, as the tests' does
        // (the MySQL client's TLS library, say); the first setting of a variable counts.
        writeFileAtomically(dir.file("lsan.supp"), __lsan_default_suppressions(), 0600);
        env.push_back("LSAN_OPTIONS=use_tls=0:suppressions=" + dir.file("lsan.supp"));
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, dir.file("stdout.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, dir.file("stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int pipeFds[2] = {-1, -1};
        if (input == Input::Pipe) {
            if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
            posix_spawn_file_actions_adddup2(&files, pipeFds[0], 0);
            input_ = pipeFds[1];
        }
        // The child starts with no signal blocked, whatever this process blocks.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        const int rc = posix_spawn(&pid_, OVAG_SVC_EXE, &files, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        if (rc != 0) {
            closeInput();
            throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
        }
    }
    ~Daemon() {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int s) { ASSERT_EQ(::kill(pid_, s), 0); }
    // With Input::Pipe: what the child reads on its standard input, and the end of it.
    void write(const std::string& text) {
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // Ends it at once, as a crash or a power cut would.
    void killHard() {
        ::kill(pid_, SIGKILL);
        waitExit();
    }

    // The exit status; 128 + n for death by signal n; -1 when it did not end in time.
    int waitExit() {
        const auto giveUp = std::chrono::steady_clock::now() + kHung;
        while (std::chrono::steady_clock::now() < giveUp) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    std::string err() const { return readWholeFile(dir_.file("stderr.txt")).value_or(""); }
    std::string out() const { return readWholeFile(dir_.file("stdout.txt")).value_or(""); }

  private:
    const test::TempDir& dir_;
    pid_t pid_ = -1;
    int input_ = -1;
};

}  // namespace ovag::service
