#pragma once
// For tests and benchmarks: a private X server (Xvfb) at 1280 x 800. It picks a free display
// itself and writes the number to a pipe (-displayfd), so runs side by side never take the
// same display. Its own process group; it dies with the program that started it, and is
// stopped when dropped. Like a desktop's server, it does not reset when its last client
// leaves: a reset compiles the keymap again, and a program starting meanwhile waits for it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backends/testing/process.hpp"

namespace backends::testing {

class PrivateDisplay {
  public:
    // `program` is the server's path, for callers whose PATH does not reach it.
    explicit PrivateDisplay(const std::string& program = "Xvfb") {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = spawn_logged({program, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten",
                             "tcp", "-noreset"},
                            {"PATH=/usr/bin:/bin"}, "/dev/null", fds[1]);
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            char buf[16];
            const ssize_t got = ::read(fds[0], buf, sizeof buf);
            if (got > 0) {
                number.append(buf, size_t(got));
                continue;
            }
            if (got == 0 || !alive(pid_)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fds[0]);
        if (number.find('\n') != std::string::npos)
            name_ = ":" + number.substr(0, number.find('\n'));
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay() { stop_group(pid_); }

    bool started() const { return !name_.empty(); }
    // ":N" for DISPLAY; empty when the server did not start.
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace backends::testing
