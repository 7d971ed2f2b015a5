#pragma once
// A synced-storage service for tests: listens on a Unix socket in a private temporary
// directory, reads one request line per connection and answers it. Either with one fixed reply
// to a single connection, or with a handler's reply to every connection until it goes away.
// The request lines it was sent are kept in order.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace filesync::testing {

class FakeService {
  public:
    using Handler = std::function<std::string(const std::string& request_line)>;

    // Answers the first connection with `reply` (sent as given, newline or not) and stops.
    explicit FakeService(std::string reply)
        : FakeService([reply = std::move(reply)](const std::string&) { return reply; }, 1, true) {}

    // Answers every connection (at most `connections`, when not negative) with the handler's
    // line; a newline is added when it has none.
    explicit FakeService(Handler handler, int connections = -1, bool verbatim = false)
        : handler_(std::move(handler)), remaining_(connections), verbatim_(verbatim) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fsync-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) dir_ = tmpl;
        path_ = dir_ / "s.sock";
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        listening_ = listen_fd_ >= 0 &&
                     ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                     ::listen(listen_fd_, 8) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~FakeService() {
        if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool listening() const { return listening_; }
    const std::filesystem::path& path() const { return path_; }

    // Waits for a one-connection service to finish, then gives its request line.
    std::string request() {
        if (remaining_ >= 0 && thread_.joinable()) thread_.join();
        auto all = requests();
        return all.empty() ? std::string() : all.front();
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (remaining_ != 0) {
            int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            if (remaining_ > 0) --remaining_;
            std::string line;
            char buf[4096];
            while (line.find('\n') == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof(buf));
                if (n <= 0) break;
                line.append(buf, static_cast<std::size_t>(n));
            }
            if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            std::string reply = handler_(line);
            if (!verbatim_ && !reply.empty() && reply.back() != '\n') reply += '\n';
            std::size_t off = 0;
            while (off < reply.size()) {
                ssize_t n = ::write(c, reply.data() + off, reply.size() - off);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    Handler handler_;
    int remaining_;
    bool verbatim_;
    std::filesystem::path dir_, path_;
    int listen_fd_ = -1;
    bool listening_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace filesync::testing
