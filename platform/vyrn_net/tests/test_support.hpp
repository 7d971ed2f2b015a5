/*
 * Gives network tests a local server and certificates made on the spot. make_cert() first creates
 * a CA and then server certificates signed by it; write_pem() stores the CA for code that reads
 * trust roots from a file. LoopbackServer runs one thread that takes connections in turn, reads a
 * request, records it and sends back what the test's handler returns. The test thread and the
 * server thread share the last request under a mutex and a stop flag.
 */
#pragma once
// Loopback servers and a throw-away certificate authority for the network tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// Owns both pointers and frees them, so pass it by reference: a copy would free them a second
// time.
struct KeyCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~KeyCert() {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

// `value` uses OpenSSL's configuration syntax, such as "critical,CA:TRUE".
inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// A CA when `issuer` is null, else a server certificate for `san` signed by it.
inline void make_cert(KeyCert& out, const char* cn, const KeyCert* issuer, const char* san) {
    // `out` should be empty on entry, since its pointers are overwritten without being freed.
    out.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    out.cert = X509_new();
    // Versions count from zero: 2 means X.509 v3, the first with extensions.
    X509_set_version(out.cert, 2);
    static long serial = 1;
    // Each certificate gets its own serial number, as an issuer must not use one twice.
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
    // Valid from an hour ago, which tolerates small clock differences, until a day (86400 seconds)
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // Without an issuer the certificate names itself as issuer and, below, is signed with its own
    // key.
    X509* issuer_cert = issuer ? issuer->cert : out.cert;
    X509_set_issuer_name(out.cert, X509_get_subject_name(issuer_cert));
    if (issuer == nullptr) {
        add_ext(out.cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(out.cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(out.cert, issuer_cert, NID_basic_constraints, "CA:FALSE");
        add_ext(out.cert, issuer_cert, NID_subject_alt_name, san);
    }
    // Comes last, because the signature covers the fields set above.
    X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
}

inline void write_pem(const std::filesystem::path& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

// The private key, unencrypted, for a server program that reads PEM files; owner-only.
inline void write_key_pem(const std::filesystem::path& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    ::fchmod(::fileno(f), 0600);
    // The mode was narrowed while the file was still empty, before any key bytes went in.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// A socket listening on 127.0.0.1 at a port the system chose (written to `port`); the kernel
// completes connections to it even while nobody accepts them.
inline int listen_on_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port is 0, which asks the system for a free one; getsockname() below reads
    // back its choice. The caller closes the returned descriptor.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Accepts connections on 127.0.0.1 and answers each with `handler(raw request)`. With a TLS
// context, the connection is wrapped first. A handler answering "" holds the connection open
// without replying until the server stops.
class LoopbackServer {
  public:
    using Handler = std::function<std::string(const std::string&)>;

    explicit LoopbackServer(Handler handler, SSL_CTX* tls = nullptr)
        : handler_(std::move(handler)), tls_(tls) {
        ::signal(SIGPIPE, SIG_IGN);  // a client may hang up before the server writes
        // The socket listens and port_ is set before the thread starts, so a client may connect as
        // soon as the constructor returns.
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // The flag ends the loops in the thread, and the socket is closed only after the join,
        // when nothing polls it any more.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string last_request() {
        std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets the loop see stop_ even when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            // Connections are handled one at a time, so while a reply is held back, later clients
            // connect but get no answer.
            handle(c);
            ::close(c);
        }
    }
    void handle(int c) {
        SSL* ssl = nullptr;
        if (tls_) {
            ssl = SSL_new(tls_);
            SSL_set_fd(ssl, c);
            // After a failed handshake neither the handler nor last_request() sees anything of
            // this connection.
            if (SSL_accept(ssl) != 1) {
                tls_failed_ = true;
                ERR_clear_error();
                SSL_free(ssl);
                return;
            }
        }
        auto recv_some = [&](char* buf, int n) -> int {
            pollfd p{c, POLLIN, 0};
            // Bytes already decrypted inside the SSL object do not show up on the socket; polling
            // for them would wait two seconds in vain.
            if (!ssl || SSL_pending(ssl) == 0)
                if (::poll(&p, 1, 2000) <= 0) return -1;
            return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(c, buf, n, 0));
        };
        std::string req;
        char buf[4096];
        // npos means the total length is not yet known, so reading goes on until the header block
        // is complete.
        std::size_t need = std::string::npos;
        while (req.size() < need) {
            int n = recv_some(buf, sizeof buf);
            // A closed connection, an error or two seconds of silence ends the reading; the
            // handler then gets what has arrived.
            if (n <= 0) break;
            req.append(buf, n);
            auto end = req.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                std::size_t body = 0;
                auto cl = req.find("Content-Length: ");
                // The match must lie before the blank line, so text in the body is not taken for a
                // header; 16 is the length of "Content-Length: ". The name is matched in exactly
                // this spelling.
                if (cl != std::string::npos && cl < end) body = std::stoul(req.substr(cl + 16));
                // With the blank line found at 100 and a Content-Length of 5, the request is
                // complete at 100 + 4 + 5 = 109 bytes.
                need = end + 4 + body;
            }
        }
        {
            // Recorded before the handler runs, so a test can read the request even while the
            // reply is held back. The lock is released first, so a slow handler does not block
            // last_request().
            std::lock_guard lock(mutex_);
            last_ = req;
        }
        std::string reply = handler_(req);
        if (reply.empty()) {
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (ssl) {
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
        } else {
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        if (ssl) SSL_free(ssl);
    }

    Handler handler_;
    // Not owned; the test has to keep the context alive as long as the server.
    SSL_CTX* tls_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> tls_failed_{false};
    std::mutex mutex_;
    std::string last_;
    std::thread thread_;
};

// Each line in `extra_headers` must end with "\r\n", as the blank line is added right after it.
// "Connection: close" matches the server, which closes after one reply.
inline std::string reply(int status, const std::string& reason, const std::string& body,
                         const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extra_headers + "\r\n" + body;
}

}  // namespace testsupport
