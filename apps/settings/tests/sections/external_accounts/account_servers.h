#pragma once
// Private mail and WebDAV servers on loopback for the account probe's tests: dovecot (IMAP
// over implicit TLS), nginx with its WebDAV modules and Radicale (CalDAV), each started with a
// configuration of its own in a private directory (never the machine's /etc files or
// services), on free loopback ports, with certificates of a throw-away CA. Each server runs in
// its own process group and is killed when the test program ends, even one that aborts.
//
//   account_servers::TestCa ca(dir);
//   account_servers::PrivateDovecot imap(dir, ca, {{"alice", "secret"}});
//   if (!imap.ok()) GTEST_SKIP() << imap.skip_reason();
//
// Running as root, dovecot's login processes and mail user are "nobody" (dovecot refuses
// root for both); otherwise everything runs as the current user.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <backends/testing/process.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sections/external_accounts/probe.h"
#include "test_support.hpp"

namespace account_servers {

namespace fs = std::filesystem;
namespace bt = backends::testing;

struct User {
    std::string name;
    std::string password;  // no ':' or line break
};

// A throw-away CA with a server certificate for localhost and 127.0.0.1, and a second CA that
// signed nothing (an unknown issuer for the client), as PEM files in `dir`.
class TestCa {
  public:
    explicit TestCa(const fs::path& dir)
        : ca(dir / "ca.pem"),
          cert(dir / "server.pem"),
          key(dir / "server.key"),
          other_ca(dir / "other-ca.pem") {
        testsupport::KeyCert root, server, other;
        testsupport::make_cert(root, "Vyrn Test CA", nullptr, nullptr);
        testsupport::make_cert(server, "localhost", &root, "DNS:localhost,IP:127.0.0.1");
        testsupport::make_cert(other, "Other CA", nullptr, nullptr);
        testsupport::write_pem(ca, root.cert);
        testsupport::write_pem(cert, server.cert);
        testsupport::write_key_pem(key, server.key);
        testsupport::write_pem(other_ca, other.cert);
    }
    fs::path ca, cert, key, other_ca;
};

// One server process: started in its own group, waited for until its port accepts.
class ServerProcess {
  public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    bool ok() const { return skip_.empty() && pid_ > 0; }
    const std::string& skip_reason() const { return skip_; }
    int port() const { return port_; }
    void stop() {
        bt::stop_group(pid_);
        pid_ = -1;
    }

  protected:
    // Starts argv and waits (at most 30 s) until `port_` accepts; on failure the reason names
    // the server's log.
    void launch(const std::string& program, const std::vector<std::string>& argv,
                const fs::path& log, const std::vector<fs::path>& more_logs = {},
                const bt::Environment& env = {}) {
        if (::access(program.c_str(), X_OK) != 0) {
            skip_ = program + " is not installed";
            return;
        }
        pid_ =
            bt::spawn_logged(argv, bt::environment_without({"HOME", "XDG_CONFIG_HOME"}, env), log);
        const bool up =
            bt::poll_until(std::chrono::seconds(30),
                           [&] { return bt::accepts_on_loopback(port_) || !bt::alive(pid_); }) &&
            bt::accepts_on_loopback(port_);
        if (up) return;
        skip_ = program + " did not start: " + bt::tail_of(log);
        for (const auto& l : more_logs) skip_ += " / " + bt::tail_of(l);
        stop();
    }

    int port_ = bt::free_loopback_port();
    pid_t pid_ = -1;
    std::string skip_;
};

inline bool running_as_root() { return ::geteuid() == 0; }

// The user server processes drop to: "nobody" under root, else the current user.
inline std::pair<uid_t, gid_t> unprivileged_ids() {
    if (!running_as_root()) return {::getuid(), ::getgid()};
    const passwd* pw = ::getpwnam("nobody");
    return pw ? std::pair{pw->pw_uid, pw->pw_gid} : std::pair{uid_t(65534), gid_t(65534)};
}

inline std::string current_user_name() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

inline std::string group_name(gid_t gid) {
    const group* gr = ::getgrgid(gid);
    return gr ? gr->gr_name : std::to_string(gid);
}

// IMAP over implicit TLS on port(), plain IMAP on plain_port(); the users sign in with their
// passwords (a passwd-file), without the delays dovecot puts after failed attempts.
class PrivateDovecot : public ServerProcess {
  public:
    PrivateDovecot(const fs::path& dir, const TestCa& ca, const std::vector<User>& users)
        : dir_(dir / "dovecot") {
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "state");
        fs::create_directories(dir_ / "mail");
        auto [uid, gid] = unprivileged_ids();
        if (running_as_root()) {
            // The mail processes run as "nobody": they must reach and own their homes.
            ::chown((dir_ / "mail").c_str(), uid, gid);
            for (const fs::path& p : {dir, dir_})
                fs::permissions(
                    p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
        {
            std::ofstream pw(dir_ / "passwd");
            for (const auto& u : users) pw << u.name << ":{PLAIN}" << u.password << "\n";
        }
        const std::string user = current_user_name();
        const std::string login_user = running_as_root() ? "nobody" : user;
        const auto d = [&](const char* sub) { return (dir_ / sub).string(); };
        std::ofstream(dir_ / "dovecot.conf")
            << "base_dir = " << d("run") << "\n"
            << "state_dir = " << d("state") << "\n"
            << "log_path = " << d("dovecot.log") << "\n"
            << "protocols = imap\nlisten = 127.0.0.1\nssl = required\n"
            << "ssl_cert = <" << ca.cert.string() << "\n"
            << "ssl_key = <" << ca.key.string() << "\n"
            << "default_internal_user = " << user << "\n"
            << "default_internal_group = " << group_name(::getegid()) << "\n"
            << "default_login_user = " << login_user << "\n"
            << "first_valid_uid = 0\nauth_failure_delay = 0\n"
            << "mail_location = maildir:~/Maildir\n"
            << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d("passwd") << "\n}\n"
            << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid
            << " home=" << d("mail") << "/%u\n}\n"
            << "service imap-login {\n  chroot =\n"
            << "  inet_listener imap {\n    port = " << plain_port_ << "\n  }\n"
            << "  inet_listener imaps {\n    port = " << port_
            << "\n    ssl = yes\n  }\n}\n"
            // No growing delay for an address after failed sign-ins (the tests fail some).
            << "service anvil {\n  chroot =\n"
            << "  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
            << "service stats {\n  chroot =\n}\n";
        start();
    }
    int plain_port() const { return plain_port_; }
    // Starts it again after stop(), on the same ports.
    void start() {
        skip_.clear();
        launch("/usr/sbin/dovecot",
               {"/usr/sbin/dovecot", "-F", "-c", (dir_ / "dovecot.conf").string()},
               dir_ / "dovecot.out", {dir_ / "dovecot.log"}, {"HOME=" + dir_.string()});
    }

  private:
    fs::path dir_;
    int plain_port_ = bt::free_loopback_port();
};

// WebDAV over HTTPS on port() (and plain HTTP on plain_port()) with basic authentication:
// /dav/ answers PROPFIND for the users, /moved/ redirects with 301, /forbidden/ answers 403.
class PrivateNginx : public ServerProcess {
  public:
    PrivateNginx(const fs::path& dir, const TestCa& ca, const std::vector<User>& users)
        : dir_(dir / "nginx") {
        for (const char* sub : {"www/dav", "tmp", "logs"}) fs::create_directories(dir_ / sub);
        {
            std::ofstream pw(dir_ / "htpasswd");
            for (const auto& u : users) {
                pw << u.name << ":{PLAIN}" << u.password << "\n";
                fs::create_directories(dir_ / "www" / "dav" / u.name);
            }
        }
        const auto d = [&](const char* sub) { return (dir_ / sub).string(); };
        const std::string module = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";
        if (!fs::exists(module)) {
            skip_ = "the nginx WebDAV module is not installed (libnginx-mod-http-dav-ext)";
            return;
        }
        std::ofstream conf(dir_ / "nginx.conf");
        conf << "load_module " << module << ";\n"
             << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
             << "pid " << d("nginx.pid") << ";\n"
             << "error_log " << d("error.log") << " warn;\n";
        if (running_as_root()) conf << "user root;\n";  // else nginx would drop to "nobody"
        conf << "events {\n  worker_connections 64;\n}\n"
             << "http {\n  access_log off;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << temp << "_temp_path " << d("tmp") << "/" << temp << ";\n";
        conf << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << " ssl;\n"
             << "    listen 127.0.0.1:" << plain_port_ << ";\n"
             << "    ssl_certificate " << ca.cert.string() << ";\n"
             << "    ssl_certificate_key " << ca.key.string() << ";\n"
             << "    root " << d("www") << ";\n"
             << "    location /dav/ {\n      dav_ext_methods PROPFIND OPTIONS;\n"
             << "      auth_basic \"files\";\n      auth_basic_user_file " << d("htpasswd")
             << ";\n    }\n"
             << "    location /moved/ {\n      return 301 https://127.0.0.1:" << port_
             << "/dav/;\n    }\n"
             << "    location /forbidden/ {\n      return 403;\n    }\n"
             << "  }\n}\n";
        conf.close();
        launch(
            "/usr/sbin/nginx",
            {"/usr/sbin/nginx", "-p", dir_.string(), "-c", d("nginx.conf"), "-e", d("error.log")},
            dir_ / "nginx.out", {dir_ / "error.log"}, {"HOME=" + dir_.string()});
    }
    int plain_port() const { return plain_port_; }

  private:
    fs::path dir_;
    int plain_port_ = bt::free_loopback_port();
};

// CalDAV and CardDAV over HTTPS on port(); each user owns /<name>/.
class PrivateRadicale : public ServerProcess {
  public:
    PrivateRadicale(const fs::path& dir, const TestCa& ca, const std::vector<User>& users)
        : dir_(dir / "radicale") {
        fs::create_directories(dir_ / "collections");
        fs::create_directories(dir_ / "home");
        {
            std::ofstream pw(dir_ / "htpasswd");
            for (const auto& u : users) pw << u.name << ":" << u.password << "\n";
        }
        std::ofstream(dir_ / "config")
            << "[server]\nhosts = 127.0.0.1:" << port_ << "\nssl = True\n"
            << "certificate = " << ca.cert.string() << "\nkey = " << ca.key.string() << "\n"
            << "[auth]\ntype = htpasswd\nhtpasswd_filename = " << (dir_ / "htpasswd").string()
            << "\nhtpasswd_encryption = plain\ndelay = 0\n"
            << "[rights]\ntype = owner_only\n"
            << "[storage]\nfilesystem_folder = " << (dir_ / "collections").string() << "\n"
            << "[logging]\nlevel = warning\n";
        launch("/usr/bin/radicale", {"/usr/bin/radicale", "--config", (dir_ / "config").string()},
               dir_ / "radicale.out", {},
               {"HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "home").string()});
    }

  private:
    fs::path dir_;
};

// One private directory, CA and set of servers for the whole test program: each server is
// started when first asked for and stopped when the program ends, since starting one costs more
// than all the checks made against it. The tests leave them running (a closed port is a free
// port nobody listens on).
class SharedServers {
  public:
    static SharedServers& get() {
        static SharedServers servers;
        return servers;
    }
    // The users every shared server signs in.
    static const std::vector<User>& users() {
        static const std::vector<User> u = {
            {"alice", "secret"}, {"quote", R"(pa"ss\word)"}, {"me@example.org", "mail pw"}};
        return u;
    }
    bool ok() const { return ca_.has_value(); }
    const TestCa& ca() const { return *ca_; }
    PrivateDovecot& dovecot() {
        if (!dovecot_) dovecot_.emplace(dir_, *ca_, users());
        return *dovecot_;
    }
    PrivateNginx& nginx() {
        if (!nginx_) nginx_.emplace(dir_, *ca_, users());
        return *nginx_;
    }
    PrivateRadicale& radicale() {
        if (!radicale_) radicale_.emplace(dir_, *ca_, users());
        return *radicale_;
    }
    ~SharedServers() {
        dovecot_.reset();
        nginx_.reset();
        radicale_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

  private:
    SharedServers() {
        auto dir = bt::make_private_dir("vyrn-account-servers");
        if (!dir) return;
        dir_ = *dir;
        ca_.emplace(dir_);
    }
    fs::path dir_;
    std::optional<TestCa> ca_;
    std::optional<PrivateDovecot> dovecot_;
    std::optional<PrivateNginx> nginx_;
    std::optional<PrivateRadicale> radicale_;
};

// A prober that trusts only the CA in `ca_file`. Should the file be unreadable it trusts the
// system's roots, which never hold the test CA, so every check against the servers fails.
inline settings::sections::external_accounts::NetworkAccountProber prober_trusting(
    const fs::path& ca_file,
    std::chrono::milliseconds step_bound =
        settings::sections::external_accounts::NetworkAccountProber::kDefaultStepBound) {
    auto roots = vyrn_net::TrustRoots::from_pem_file(ca_file);
    return roots ? settings::sections::external_accounts::NetworkAccountProber(step_bound, *roots)
                 : settings::sections::external_accounts::NetworkAccountProber(step_bound);
}

}  // namespace account_servers
