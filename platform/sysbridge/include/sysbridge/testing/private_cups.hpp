#pragma once
// A private CUPS scheduler for tests: cupsd in the foreground with its own configuration,
// spool, state and logs in a temporary directory, listening on a free loopback port without
// authentication, and an IPP Everywhere printer (ippeveprinter) on another free port that
// queues can be added for (when the system's DNS-SD lets it start). Never the machine's own
// scheduler. Its programs are the system's, but for the network search: the "dnssd" backend
// is a stand-in that reports the test printer, so a search asks no mDNS service of the
// machine. Beside it, a SANE configuration with only SANE's test backend, so that listing
// scanners probes no device or network. With `slow_answers`, a loopback proxy stands in front of
// the scheduler so that a test can make its answers come late. Header-only.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <backends/testing/process.hpp>
#include <backends/testing/slow_proxy.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sysbridge::testing {

class PrivateCups {
  public:
    struct Options {
        // Programs reach the scheduler through a proxy that set_answer_delay makes slow.
        bool slow_answers = false;
        // The system bus the scheduler's D-Bus notifier speaks on (a private bus's address);
        // by default one that is not there, never the machine's own.
        std::string system_bus;
        // A local socket the scheduler listens on besides its port.
        std::string socket;
    };
    // Starts both servers; `skip_reason()` says why when it could not.
    PrivateCups() : PrivateCups(Options{}) {}
    explicit PrivateCups(Options options)
        : system_bus_(std::move(options.system_bus)), socket_(std::move(options.socket)) {
        start();
        if (options.slow_answers && skip_.empty()) {
            proxy_ = std::make_unique<backends::testing::SlowProxy>(cupsd_port_);
            if (proxy_->port() == 0) skip_ = "the proxy in front of the scheduler could not listen";
        }
    }
    ~PrivateCups() {
        proxy_.reset();
        backends::testing::stop_group(printer_pid_);
        backends::testing::stop_group(cupsd_pid_);
        if (dir_) {
            std::error_code ec;
            std::filesystem::remove_all(*dir_, ec);
        }
    }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool ok() const { return skip_.empty(); }
    // Why the test printer does not answer at printer_uri(); empty when it does.
    const std::string& printer_note() const { return printer_note_; }
    const std::string& skip_reason() const { return skip_; }
    // For CUPS_SERVER.
    std::string server() const {
        return "127.0.0.1:" + std::to_string(proxy_ ? proxy_->port() : cupsd_port_);
    }
    // For SANE_CONFIG_DIR: only SANE's test backend, which lists "test:0" and "test:1".
    std::string sane_config_dir() const { return dir_ ? (*dir_ / "sane").string() : ""; }
    // The variables a program given this scheduler needs, as NAME=value.
    std::vector<std::string> environment() const {
        return {"VYRN_PRINTING_BACKEND=cups", "CUPS_SERVER=" + server(),
                "SANE_CONFIG_DIR=" + sane_config_dir()};
    }
    // Points this process at the scheduler and the test scanners while `env` lives.
    void use(backends::testing::ScopedEnv& env) const {
        for (const auto& e : environment())
            env.set(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    }
    // Stops or continues the scheduler: a program connects and waits for answers that do not
    // come, as with a hung print service.
    void silence(bool silent) const {
        if (cupsd_pid_ > 0) ::kill(-cupsd_pid_, silent ? SIGSTOP : SIGCONT);
    }
    // Each answer of the scheduler comes `delay` late (made with slow_answers; else nothing).
    void set_answer_delay(std::chrono::milliseconds delay) const {
        if (proxy_) proxy_->set_delay(delay);
    }
    // The test printer's own address, as a driverless queue is added for.
    std::string printer_uri() const {
        return "ipp://localhost:" + std::to_string(printer_port_) + "/ipp/print";
    }

    // Runs a CUPS command-line tool (lpadmin, lp, lpstat ...) against this scheduler.
    // Looked up in the system's own folders, whatever PATH a test has set.
    backends::testing::ToolResult tool(std::vector<std::string> argv) const {
        for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
            if (!argv.empty() && argv[0].find('/') == std::string::npos &&
                ::access((dir + argv[0]).c_str(), X_OK) == 0) {
                argv[0] = dir + argv[0];
                break;
            }
        return backends::testing::run_bounded(
            backends::testing::environment_without({"CUPS_SERVER"}, {"CUPS_SERVER=" + server()}),
            argv, std::chrono::seconds(30));
    }

    // A queue for the test printer, added the way lpadmin adds one. Empty on success.
    std::string add_queue(const std::string& name) const {
        auto r = tool({"lpadmin", "-p", name, "-E", "-v", printer_uri(), "-m", "everywhere"});
        return r.ok() ? std::string() : "lpadmin failed: " + r.err + r.out;
    }
    // A raw job (no filters needed) held in the queue: its id, or what went wrong.
    std::expected<std::string, std::string> hold_raw_job(const std::string& queue) const {
        auto r = tool(
            {"lp", "-d", queue, "-o", "raw", "-H", "hold", "-t", "held page", "/etc/hostname"});
        // "request id is Jobs-3 (1 file(s))"
        const std::string head = "request id is " + queue + "-";
        const auto at = r.out.find(head);
        if (!r.ok() || at == std::string::npos)
            return std::unexpected("lp failed: " + r.err + r.out);
        const auto from = at + head.size();
        return r.out.substr(from, r.out.find(' ', from) - from);
    }

    // Why a network search cannot answer here (the scheduler runs its backends through
    // cups-deviced), or nothing.
    static std::string search_unavailable() {
        if (!std::filesystem::exists("/usr/lib/cups/daemon/cups-deviced"))
            return "cups-deviced is not installed (Debian: cups)";
        return "";
    }

    // A loopback port nothing listens on now.
    static int free_port() { return backends::testing::free_loopback_port(); }

  private:
    static bool accepts(int port) { return backends::testing::accepts_on_loopback(port); }

    void start() {
        namespace bt = backends::testing;
        for (const char* p : {"cupsd", "lpadmin", "lp"})
            if (!bt::on_path(p) && !std::filesystem::exists(std::string("/usr/sbin/") + p)) {
                skip_ = std::string(p) + " is not installed (cups-daemon, cups-client)";
                return;
            }
        dir_ = bt::make_private_dir("vyrn-cups");
        if (!dir_) {
            skip_ = "could not make a temporary directory";
            return;
        }
        const auto& d = *dir_;
        // The notifier runs as the scheduler's user, and must pass through to its program.
        if (!system_bus_.empty()) ::chmod(d.c_str(), 0711);
        for (const char* sub : {"serverroot", "cache", "state", "spool", "logs", "printer", "sane"})
            std::filesystem::create_directories(d / sub);
        std::ofstream(d / "sane" / "dll.conf") << "test\n";
        cupsd_port_ = free_port();
        printer_port_ = free_port();
        std::ofstream(d / "cupsd.conf")
            << "Listen 127.0.0.1:" << cupsd_port_ << "\n"
            << (socket_.empty() ? "" : "Listen " + socket_ + "\n")
            << "LogLevel warn\nDefaultAuthType None\nBrowsing No\nWebInterface No\n"
            << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            << "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
            << "  </Limit>\n</Policy>\n";
        make_server_bin(d / "serverbin");
        std::ofstream(d / "cups-files.conf")
            << "ServerRoot " << (d / "serverroot").string() << "\n"
            << "ServerBin " << (d / "serverbin").string() << "\n"
            << "CacheDir " << (d / "cache").string() << "\n"
            << "StateDir " << (d / "state").string() << "\n"
            << "RequestRoot " << (d / "spool").string() << "\n"
            << "TempDir " << (d / "spool").string() << "\n"
            << "ErrorLog " << (d / "logs" / "error_log").string() << "\n"
            << "AccessLog " << (d / "logs" / "access_log").string() << "\n"
            << "PageLog " << (d / "logs" / "page_log").string() << "\n"
            << "SetEnv DBUS_SYSTEM_BUS_ADDRESS "
            << (system_bus_.empty() ? "unix:path=" + (d / "no-bus").string() : system_bus_) << "\n";
        const auto env = bt::environment_without({"CUPS_SERVER"});
        cupsd_pid_ = bt::spawn_logged({"/usr/sbin/cupsd", "-f", "-c", (d / "cupsd.conf").string(),
                                       "-s", (d / "cups-files.conf").string()},
                                      env, d / "logs" / "cupsd.out");
        // "-n localhost": the scheduler checks the printer by this name.
        printer_pid_ = bt::spawn_logged(
            {"/usr/sbin/ippeveprinter", "-n", "localhost", "-p", std::to_string(printer_port_),
             "-d", (d / "printer").string(), "-f", "application/octet-stream", "Vyrn Test Printer"},
            env, d / "logs" / "printer.out");
        const auto bound = std::chrono::seconds(15);
        if (!bt::poll_until(bound,
                            [&] { return accepts(cupsd_port_) || !bt::alive(cupsd_pid_); }) ||
            !accepts(cupsd_port_)) {
            skip_ = "private cupsd did not start: " + bt::tail_of(d / "logs" / "cupsd.out") +
                    " / " + bt::tail_of(d / "logs" / "error_log");
            return;
        }
        if (!bt::poll_until(bound,
                            [&] { return accepts(printer_port_) || !bt::alive(printer_pid_); }) ||
            !accepts(printer_port_)) {
            // It needs the system's DNS-SD (avahi); without it the scheduler still accepts a
            // queue for the address and holds its jobs, which is what the tests need.
            printer_note_ =
                "ippeveprinter did not start: " + bt::tail_of(d / "logs" / "printer.out");
            backends::testing::stop_group(printer_pid_);
            printer_pid_ = -1;
        }
    }

    // The system's CUPS programs, and a "dnssd" backend that lists the test printer as a
    // network search would (device class, URI, make and model, info, device id, location).
    void make_server_bin(const std::filesystem::path& bin) const {
        namespace fs = std::filesystem;
        const fs::path system = "/usr/lib/cups";
        fs::create_directories(bin / "backend");
        std::error_code ec;
        for (const char* sub : {"daemon", "filter", "driver", "monitor", "notifier", "cgi-bin"})
            fs::create_directory_symlink(system / sub, bin / sub, ec);
        for (const char* scheme : {"ipp", "ipps", "http", "https"})
            fs::create_symlink(system / "backend" / scheme, bin / "backend" / scheme, ec);
        const fs::path search = bin / "backend" / "dnssd";
        std::ofstream(search) << "#!/bin/sh\necho 'network " << printer_uri()
                              << " \"Vyrn Test Printer (IPP Everywhere)\" \"Vyrn Test Printer\" "
                                 "\"\" \"\"'\n";
        // Owner only: the scheduler runs it as it runs the system's search, and refuses a
        // backend others may change.
        fs::permissions(search, fs::perms::owner_all, ec);
    }

    std::string system_bus_;
    std::string socket_;
    std::optional<std::filesystem::path> dir_;
    std::unique_ptr<backends::testing::SlowProxy> proxy_;
    int cupsd_port_ = 0;
    int printer_port_ = 0;
    pid_t cupsd_pid_ = -1;
    pid_t printer_pid_ = -1;
    std::string skip_;
    std::string printer_note_;
};

}  // namespace sysbridge::testing
