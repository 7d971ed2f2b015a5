#pragma once
// The action host endpoint: other programs of the same user reach a window's published
// resources through a Unix socket, one JSON request and one JSON answer per line.
//
// Socket: $XDG_RUNTIME_DIR/vyrn/actions/<app id>.sock, in directories of mode 0700. The host
// does not start when XDG_RUNTIME_DIR is unset, is not a directory, or is not owned by the
// program's user. Only peers whose SO_PEERCRED uid equals ours are served; others get one
// refusal line, are logged and disconnected.
//
// Protocol. Every request is one JSON object on one line (at most `max_line_bytes`, 1 MiB by
// default). "id" is optional and echoed unchanged in the answer. Answers to one connection come
// in the order of its requests, also when one of them waits for an operation's outcome or the
// person's confirmation (the answers after it wait too), and a request sees what the
// connection's earlier requests changed; requests of different connections are concurrent.
// Every answer is one JSON object with "ok": true and the result members, or "ok": false and
// "error" (a text for people) plus "code" (for scripts):
//
//   {"op":"list"}
//       -> {"ok":true,"resources":[{"id","kind","title","parent","depth","actions":N}, ...]}
//          (the whole published tree, depth first; "parent" is null for a top resource)
//   {"op":"show","resource":ID}            ("describe" is the same request)
//       -> {"ok":true,"resource":{"id","kind","title","parent","children":[ids],
//           "actions":[{"id","title","description","operation_type","effect","destructive",
//                       "privileged","contract":{"tags","scope"}|null,"input":<JSON Schema>}]}}
//   {"op":"invoke","resource":ID,"action":NAME,"args":{name:value,...}}
//       -> settings actions:  {"ok":true,"kind":"dispatched","action_type","summary"}
//       -> operations:        {"ok":true,"kind":"operation","operation":HEX,"outcome":OUTCOME}
//          (answered once the operation has an outcome or its time-out passed)
//   {"op":"operation","type":TYPE,"payload":<JSON>,"effect":0|1|2 (default 1),"wait":true}
//       -> as for an invoked operation; with "wait":false at once
//          {"ok":true,"kind":"operation","operation":HEX,"outcome":{"kind":"pending"}}
//   {"op":"poll","operation":HEX,"cancel":false}
//       -> {"ok":true,"kind":"operation","operation":HEX,"outcome":OUTCOME}
//   {"op":"search","query":TEXT,"limit":N (default 20)}
//       -> {"ok":true,"provider":NAME,"hits":[{"group","title","address","resource","action",
//                                               "icon","score"}, ...]}
//
//   OUTCOME = {"kind":"pending"|"completed"|"failed"|"cancelled","message":TEXT,
//              "code":TEXT (failed only),"outputs":[JSON...],"value":JSON|null}
//
// A key given twice in one object anywhere in the request refuses it with "duplicate field `x`"
// (code "invalid_arguments" inside "args", "operation_refused" inside "payload", else
// "malformed"), so no reader takes one of the two.
//
// Error codes: "malformed" (not one JSON object with a text "op"), "too_long" (line over the
// cap; the rest of the line is skipped), "busy" (every place is taken, or a device-local
// operation could not get its turn: try again shortly), "unknown_request", "bad_request" (a member
// missing or of the wrong kind), "not_found", "invalid_arguments", "refused" (a destructive or
// privileged action without the person's confirmation), "operation_refused", "not_taken",
// "timeout", "unavailable", "failed".
//
// Threads: a small I/O thread serves the socket with epoll; a crowd of clients is shared out
// over a few more (each client stays on one, so its bytes and answers keep their order). Valid
// requests queue per client, each I/O thread in an inbox of its own (no lock is shared between
// I/O threads); the UI thread takes them with `take` (round-robin over clients, so a busy client
// cannot starve others) and answers with `answer` from any thread. A client with
// `max_in_flight_per_client` unanswered requests is not read from until answers go out.
// `list`, `show` and `describe` are answered on the I/O thread from the tree the UI thread
// published (`publish`), unless an earlier request of the same client is still unanswered (it
// may change what the read sees): those, and all reads while nothing is published, go to the
// UI thread like every other request.
//
// Fair service: a client is closed only for idleness (`idle_timeout`) or for misbehaving
// (leaving its answers unread); past `max_clients`, or past its program's share of the places,
// a newcomer gets one "busy" answer and is closed while the served keep their connections.
// The memory all clients hold together (unread input, unsent answers) is bounded; each client
// has a small share of its own, so a crowd of greedy clients cannot stall a steady one. Lines
// about connections are rate-limited.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrn_actions/args.h"

namespace vyrn_actions {
class PublishedTree;
}

namespace vyrn_actions::host {

// The request names the endpoint accepts. "present" asks the program to bring its window
// forward (a second start of the same program does, instead of opening another window).
inline constexpr std::string_view kRequestNames[] = {"list",      "show", "describe", "invoke",
                                                     "operation", "poll", "search",   "present"};

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Only a peer of our own user is served; the error names the peer.
std::expected<void, std::string> check_peer(const PeerCredentials& peer, uid_t own_uid);

// "vyrn-actions (pid 4242, uid 1000)": the peer's command name when /proc tells it.
std::string describe_peer(const PeerCredentials& peer);

// The socket path of `app_id` under `runtime_dir`, creating vyrn/actions/ with mode 0700.
// Refuses an empty runtime dir, one that is not a directory or not owned by `uid`, an app id
// that is not a plain file name, and a path too long for a Unix socket address.
std::expected<std::filesystem::path, std::string> prepare_socket_path(
    const std::string& runtime_dir, std::string_view app_id, uid_t uid);
// The same under $XDG_RUNTIME_DIR for the current user.
std::expected<std::filesystem::path, std::string> default_socket_path(std::string_view app_id);
// The path a client uses: $XDG_RUNTIME_DIR/vyrn/actions/<app id>.sock (nothing is created).
std::expected<std::filesystem::path, std::string> client_socket_path(std::string_view app_id);

// Parses one request line: the object, or an error answer ({"ok":false,...}) to send back.
std::expected<Json, Json> parse_request_line(std::string_view line);

// An error answer: {"ok":false,"error":message,"code":code}.
Json error_answer(std::string_view code, std::string_view message);

// An answer as it goes on the wire (one line without its newline; text that is not UTF-8 is
// replaced).
std::string answer_text(const Json& answer);

// One request waiting for the UI thread.
struct HostRequest {
    uint64_t client = 0;
    uint64_t serial = 0;
    // The request object as received (has a text "op").
    Json body;
    PeerCredentials peer;
    // describe_peer(peer), for confirmation cards and logs.
    std::string caller;
};

class ActionHost {
  public:
    struct Options {
        std::filesystem::path socket_path;
        size_t max_line_bytes = size_t{1} << 20;
        size_t max_in_flight_per_client = 32;
        size_t max_clients = 512;
        // Connections one program (by process id) may hold; 0: three quarters of max_clients.
        size_t max_clients_per_program = 0;
        // A client is not read further while this many answer bytes wait for it to read them,
        // and is closed when its unread answers grow past max_unsent_bytes.
        size_t backpressure_bytes = size_t{256} << 10;
        size_t max_unsent_bytes = size_t{16} << 20;
        // All clients' unread input and unsent answers together. Half is shared out evenly
        // (every client may always hold its part), the other half is shared by those that need
        // more; when it is used up nobody is read further, and a client that leaves its
        // answers unread is closed.
        size_t max_buffered_bytes = size_t{32} << 20;
        // A client with no request being worked on that makes no progress for this long (sends
        // no whole line, reads none of its answers) is closed, so idle, half-sent and unread
        // connections do not hold memory or places.
        std::chrono::milliseconds idle_timeout{30000};
        // A published tree older than this is not used on the I/O thread (the window may have
        // changed in ways it does not announce).
        std::chrono::milliseconds published_max_age{1000};
        // Called on an I/O thread when a turn queues its first request, and again at the end
        // of the turn when it queued more after that (wakes the UI loop).
        std::function<void()> on_request;
        // I/O threads at most (0: half the processors, at most 4). The first serves every
        // client until it has `clients_per_io_thread` of them; then each newcomer goes to the
        // thread with the fewest, and another starts when each has that many.
        size_t io_threads = 0;
        size_t clients_per_io_thread = 16;
        // Tests replace the peer check to exercise refusals.
        std::function<std::expected<void, std::string>(const PeerCredentials&)> peer_check;
    };

    // Binds the socket (replacing a stale one nobody answers on) and starts the I/O thread.
    static std::expected<std::unique_ptr<ActionHost>, std::string> start(Options options);
    ~ActionHost();
    ActionHost(const ActionHost&) = delete;
    ActionHost& operator=(const ActionHost&) = delete;

    // Up to `max` queued requests, one per client per round.
    std::vector<HostRequest> take(size_t max = 64);
    // Sends the answer for `request` (adds its "id"); dropped when the client is gone.
    void answer(const HostRequest& request, Json answer);
    // The same for an answer already made text by `answer_text` (one answer sent to many).
    void answer_prepared(const HostRequest& request, std::string_view text);
    // Sends many answers at once: the I/O thread is woken once for them all (a crowd's answers
    // after one save), and answers written alike are encoded once.
    void answer_all(std::vector<std::pair<HostRequest, Json>> answers);

    const std::filesystem::path& socket_path() const;
    size_t client_count() const;
    // Requests waiting for the UI thread to take them.
    size_t queued() const;
    // Bytes held for clients (unparsed input and unsent answers) after the last I/O turn.
    size_t buffered_bytes() const;
    // The tree `list`, `show` and `describe` are answered from on the I/O thread; null takes
    // it back (the UI thread answers them again). The last reference to a tree is always
    // dropped by the thread that publishes.
    void publish(std::shared_ptr<const PublishedTree> tree);

    // Clients closed for not reading their answers or for idleness.
    uint64_t dropped_clients() const;
    // Peers refused by the credential check since start.
    uint64_t refused_peers() const;
    // Newcomers answered "busy" because every place, or their program's share, was taken.
    uint64_t turned_away() const;
    // Reads answered on the I/O thread from the published tree.
    uint64_t answered_here() const;
    // I/O threads started so far (they run until the host ends).
    size_t io_threads_running() const;

  private:
    struct Impl;
    explicit ActionHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A blocking client for one connection: the vyrn-actions tool, tests and benchmarks.
class ActionClient {
  public:
    static std::expected<ActionClient, std::string> connect(
        const std::filesystem::path& socket_path);
    ActionClient(ActionClient&&) noexcept;
    ActionClient& operator=(ActionClient&&) noexcept;
    ~ActionClient();

    // Sends one raw line (a newline is added) and waits for one answer line.
    std::expected<Json, std::string> call_raw(std::string_view line, int timeout_ms = 10000);
    std::expected<Json, std::string> call(const Json& request, int timeout_ms = 10000);
    // Sends a line without waiting (pipelining); read answers with `read_answer`.
    std::expected<void, std::string> send_line(std::string_view line, int timeout_ms = 10000);
    std::expected<Json, std::string> read_answer(int timeout_ms = 10000);

  private:
    explicit ActionClient(int fd) : fd_(fd) {}
    std::expected<void, std::string> send_all(std::string_view data, int timeout_ms);
    // Sets the socket's receive time-out unless it is that already; false when it cannot.
    bool wait_timeout(int timeout_ms);
    int fd_ = -1;
    // The receive time-out the socket has (0: none set, reads wait for ever).
    int receive_timeout_ms_ = 0;
    std::string buffer_;
    // Bytes at the front of buffer_ known to hold no newline.
    size_t scanned_ = 0;
};

}  // namespace vyrn_actions::host
