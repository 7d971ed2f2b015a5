// CUPS over IPP. Each call opens its own connection with a bounded connect and a bounded wait
// for each answer, so a stopped or stuck scheduler gives an error instead of a hang. Queue
// names and job ids from outside are checked and only ever reach the scheduler as IPP
// attribute values inside URIs that libcups assembles and escapes.

#include "cups.hpp"

#include <cups/cups.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <backends/backends.hpp>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <timedexec/timedexec.hpp>

#include "vyrn_rt/shared_library.h"
#include "vyrn_rt/watchdog.h"

namespace sysbridge::printing::cups {

namespace {

// Mind the units: the connect bound is in milliseconds (2 s), the answer bounds are in seconds. A
// request can therefore take about 2 s to connect plus the wait for its answer.
constexpr int kConnectMillis = 2000;
constexpr double kAnswerSeconds = 10.0;
// Adding a driverless queue asks the printer itself for its capabilities.
constexpr double kAddSeconds = 30.0;
// The scheduler's own search time for network printers, and the wait for its answer.
constexpr int kDiscoverySeconds = 4;
constexpr std::uint64_t kScanimageSeconds = 20;

// libcups and what it brings (GnuTLS, Kerberos, Avahi) are loaded when printing is first used,
// not at the program's start.
// clang-format off
#define VYRN_CUPS_FUNCTIONS(X)                                                                   \
    X(cupsDoRequest) X(cupsEncryption) X(cupsLastError) X(cupsLastErrorString) X(cupsServer)    \
    X(cupsSetServer) X(cupsUser) X(httpAssembleURIf) X(httpClose) X(httpConnect2)              \
    X(httpSetTimeout) X(ippAddBoolean) X(ippAddInteger) X(ippAddString) X(ippAddStrings)       \
    X(ippDelete) X(ippErrorString) X(ippFirstAttribute) X(ippGetBoolean) X(ippGetCount)        \
    X(ippGetGroupTag) X(ippGetInteger) X(ippGetName) X(ippGetString) X(ippGetValueTag)         \
    X(ippNewRequest) X(ippNextAttribute) X(ippPort)
// clang-format on

VYRN_LIBRARY_TABLE(Cups, VYRN_CUPS_FUNCTIONS)

const std::expected<Cups, std::string>& cups_library() {
    // The load runs once, and its result is kept for the life of the process, a failure included.
    // A library installed later counts only after a restart.
    static const auto lib = vyrn_rt::load_library<Cups>("libcups.so.2", Cups::bind_all);
    return lib;
}

// The loaded library: only after cups_library() was checked by the caller.
const Cups& libcups() { return *cups_library(); }

// Why printing cannot work at all (the library is missing), else nothing.
std::optional<std::string> without_library() {
    // Public functions ask this before they build a request, because libcups() dereferences the
    // result without a check, and that is undefined behaviour when the load failed.
    if (cups_library()) return std::nullopt;
    return "the print service cannot be used: " + cups_library().error();
}

// The deleters go through the loaded table as well. A non-null handle can only have come from that
// library, so the table is there whenever one of them runs.
struct HttpClose {
    void operator()(http_t* h) const { libcups().httpClose(h); }
};
struct IppDelete {
    void operator()(ipp_t* i) const { libcups().ippDelete(i); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// The scheduler CUPS_SERVER or client.conf names now (the answer libcups keeps per thread is
// dropped first, so a changed variable counts).
std::string server_name() {
    libcups().cupsSetServer(nullptr);
    // The result is copied into a string, since the pointer belongs to libcups and may change with
    // the next cupsSetServer.
    return libcups().cupsServer();
}

// Opens one blocking connection to the current scheduler. The two bounds are separate:
// connect_millis covers reaching the server, answer_seconds each later wait for data.
std::expected<Http, std::string> connect(double answer_seconds, int connect_millis) {
    vyrn_rt::ServiceCall marker("CUPS", "connect");
    const std::string server = server_name();
    const int port = libcups().ippPort();
    http_t* h = libcups().httpConnect2(server.c_str(), port, nullptr, AF_UNSPEC,
                                       libcups().cupsEncryption(), 1, connect_millis, nullptr);
    if (!h) {
        // A server that starts with '/' is a local socket, and a port would say nothing there; a
        // host is shown with its port, as in "printhost:631".
        const std::string where =
            server.starts_with("/") ? server : fmt::format("{}:{}", server, port);
        return std::unexpected(
            fmt::format("could not reach the print service at {}: {}", where,
                        libcups().cupsLastErrorString() && *libcups().cupsLastErrorString()
                            ? libcups().cupsLastErrorString()
                            : "no answer"));
    }
    // Without a callback libcups gives up once an answer is this late.
    libcups().httpSetTimeout(h, answer_seconds, nullptr, nullptr);
    // From here on the handle closes the connection when it goes out of scope, on every path of
    // the caller.
    return Http(h);
}

// CUPS queue names: printable ASCII without space, '/', '#' or '\', at most 127 bytes.
bool valid_queue_name(std::string_view name) {
    if (name.empty() || name.size() > 127) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Bytes of non-ASCII letters are 0x80 and above and are refused by the upper bound; the
        // cast keeps them from being negative where char is signed.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7f || c == '/' || c == '#' || c == '\\';
    });
}

std::string no_queue(std::string_view name) {
    return fmt::format("printer queue \"{}\" does not exist", name);
}
std::string no_job(std::string_view id) {
    return fmt::format("print job \"{}\" does not exist", id);
}

std::string printer_uri(const std::string& queue) {
    std::array<char, 1024> uri{};
    libcups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri.data(), static_cast<int>(uri.size()), "ipp",
                               nullptr, "localhost", 0, "/printers/%s", queue.c_str());
    return uri.data();
}

// The whole text must be a positive number that fits an int: "12" gives 12, while "", "12a", "
// 12", "0", "-3" and a number too large give nothing.
std::optional<int> job_number(std::string_view id) {
    int n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec != std::errc() || end != id.data() + id.size() || n <= 0) return std::nullopt;
    return n;
}

// Starts each request with the name of the current user, which the scheduler uses to tell whose
// jobs and subscriptions are meant. The caller owns the request until send takes it.
Ipp request(ipp_op_t op) {
    Ipp r(libcups().ippNewRequest(op));
    libcups().ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                           nullptr, libcups().cupsUser());
    return r;
}

// Expects a name that passed valid_queue_name; nothing is checked here. ippAddString copies the
// URI, so the temporary string may go right after the call.
Ipp printer_request(ipp_op_t op, const std::string& queue) {
    Ipp r = request(op);
    libcups().ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                           printer_uri(queue).c_str());
    return r;
}

// A job is named by the pair of a printer URI and a job id. The URI is the scheduler's root,
// because the id alone identifies the job across all its queues.
Ipp job_request(ipp_op_t op, int job) {
    Ipp r = request(op);
    libcups().ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                           "ipp://localhost/");
    libcups().ippAddInteger(r.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    return r;
}

// The status is kept beside the text so that callers can treat "not found" in their own way: as an
// empty list, or as a text naming the queue or job.
struct Failure {
    ipp_status_t status;
    std::string text;
};

// Sends the request (libcups frees it) and returns the answer or the scheduler's error.
std::expected<Ipp, Failure> send(Ipp req, double answer_seconds = kAnswerSeconds,
                                 const char* resource = "/admin/") {
    auto http = connect(answer_seconds, kConnectMillis);
    if (!http) {
        // The scheduler went away: the next choice asks whether it is still there.
        backends::recheck("printing");
        // The request has not been released at this point, so `req` frees it on return.
        return std::unexpected(Failure{IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, http.error()});
    }
    // cupsDoRequest frees the request whether it succeeds or not. Releasing it here keeps the
    // smart pointer from freeing it a second time.
    Ipp answer(libcups().cupsDoRequest(http->get(), req.release(), resource));
    const ipp_status_t status = libcups().cupsLastError();
    // IPP success codes are the low numbers up to this one, so an answer with a remark, such as
    // ignored attributes, still counts as a success. Anything above is an error, even if an answer
    // came with it.
    if (!answer || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // libcups's own message comes first; if it has none, the general text for the status is
        // used.
        const char* text = libcups().cupsLastErrorString();
        return std::unexpected(
            Failure{status, fmt::format("the print service refused: {}",
                                        text && *text ? text : libcups().ippErrorString(status))});
    }
    return answer;
}

// Shared by the operations that need nothing but a queue name. An invalid name is reported as a
// queue that does not exist, without asking the scheduler.
std::expected<void, std::string> printer_call(ipp_op_t op, const std::string& queue) {
    if (auto why = without_library()) return std::unexpected(*why);
    if (!valid_queue_name(queue)) return std::unexpected(no_queue(queue));
    auto r = send(printer_request(op, queue));
    if (!r)
        return std::unexpected(r.error().status == IPP_STATUS_ERROR_NOT_FOUND ? no_queue(queue)
                                                                              : r.error().text);
    return {};
}

// The answer's objects of one group (printers, jobs, devices), each by attribute name.
using Object = std::map<std::string, ipp_attribute_t*, std::less<>>;
// Splits the flat attribute list of an answer into objects. The pointers in them belong to
// `answer`, so the objects must not be used after it is freed.
std::vector<Object> objects_of(ipp_t* answer, ipp_tag_t group) {
    std::vector<Object> out;
    bool open = false;
    for (ipp_attribute_t* a = libcups().ippFirstAttribute(answer); a;
         a = libcups().ippNextAttribute(answer)) {
        const char* name = libcups().ippGetName(a);
        // libcups puts an attribute without a name between two groups of the same kind. It closes
        // the current object, so printers A and B become two entries instead of one merged one.
        if (!name || libcups().ippGetGroupTag(a) != group) {
            open = false;
            continue;
        }
        if (!open) out.emplace_back();
        open = true;
        // If a name occurs twice within an object, emplace keeps the first.
        out.back().emplace(name, a);
    }
    return out;
}

ipp_attribute_t* attr(const Object& o, std::string_view name) {
    auto it = o.find(name);
    return it == o.end() ? nullptr : it->second;
}
// A missing attribute, an index past the last value and a value that is not text all give an empty
// string, so callers test only for that.
std::string text(const Object& o, std::string_view name, int i = 0) {
    ipp_attribute_t* a = attr(o, name);
    const char* s =
        a && i < libcups().ippGetCount(a) ? libcups().ippGetString(a, i, nullptr) : nullptr;
    return s ? s : "";
}
std::optional<int> integer(const Object& o, std::string_view name, int i = 0) {
    ipp_attribute_t* a = attr(o, name);
    if (!a || i >= libcups().ippGetCount(a)) return std::nullopt;
    // States are sent as enums and counts as integers, so both are accepted. Other tags, such as
    // "no value" or "unknown", give nothing instead of a misleading 0.
    const ipp_tag_t t = libcups().ippGetValueTag(a);
    if (t != IPP_TAG_INTEGER && t != IPP_TAG_ENUM) return std::nullopt;
    return libcups().ippGetInteger(a, i);
}
// Values that are not text are left out, so the result can be shorter than the attribute's count.
std::vector<std::string> texts(const Object& o, std::string_view name) {
    std::vector<std::string> out;
    if (ipp_attribute_t* a = attr(o, name))
        for (int i = 0; i < libcups().ippGetCount(a); ++i)
            if (const char* s = libcups().ippGetString(a, i, nullptr)) out.emplace_back(s);
    return out;
}

void add_keywords(ipp_t* r, const char* name, std::initializer_list<const char*> words) {
    std::vector<const char*> v(words);
    libcups().ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, name, static_cast<int>(v.size()),
                            nullptr, v.data());
}

std::string queue_of_uri(std::string_view uri) {
    const auto slash = uri.rfind('/');
    return std::string(slash == std::string_view::npos ? uri : uri.substr(slash + 1));
}

// Copies all it needs out of the answer, so the result stays valid after the answer is freed. A
// missing attribute leaves an empty text, an unset value or a cautious default, never an error.
PrintQueue queue_from(const Object& p) {
    PrintQueue q;
    q.name = text(p, "printer-name");
    // The description is kept only when it says more than the name, so the same text does not
    // appear twice.
    if (auto info = text(p, "printer-info"); !info.empty() && info != q.name) q.detail = info;
    for (const char* key : {"printer-location", "printer-make-and-model", "printer-state-message"})
        if (auto t = text(p, key); !t.empty()) q.other_texts.push_back(std::move(t));
    // Names and levels are parallel lists matched by position. Without names `supplies` stays
    // unset, which is different from a list that is empty.
    const auto names = texts(p, "marker-names");
    if (!names.empty()) {
        q.supplies.emplace();
        // With the names "Black" and "Cyan" and the levels 80 and -1, Black gets 80 and Cyan is
        // listed without a level. A level list that is shorter than the names also leaves the rest
        // without one.
        for (std::size_t i = 0; i < names.size(); ++i) {
            PrinterSupply s{names[i], std::nullopt};
            // Negative levels mean unknown or not measurable.
            if (auto l = integer(p, "marker-levels", static_cast<int>(i));
                l && *l >= 0 && *l <= 100)
                s.level = static_cast<std::uint8_t>(*l);
            q.supplies->push_back(std::move(s));
        }
        q.live_details = true;
    }
    // The type is a set of bits, and one of them marks the default queue; a missing type counts as
    // no bits set.
    q.is_default = (integer(p, "printer-type").value_or(0) & CUPS_PRINTER_DEFAULT) != 0;
    // A queue that does not report this is taken as not accepting jobs.
    ipp_attribute_t* accepting = attr(p, "printer-is-accepting-jobs");
    q.accepting_jobs = accepting && libcups().ippGetBoolean(accepting, 0);
    // A missing state becomes 0, which is no IPP printer state, so queue_state_of reports Offline
    // for it unless a case above applies.
    q.state =
        queue_state_of(integer(p, "printer-state").value_or(0), texts(p, "printer-state-reasons"));
    return q;
}

PrintJob job_from(const Object& j) {
    PrintJob out;
    // A missing id would read "0", which job_number refuses; jobs() drops such entries before they
    // get here.
    out.id = std::to_string(integer(j, "job-id").value_or(0));
    out.destination = queue_of_uri(text(j, "job-printer-uri"));
    out.first_detail = text(j, "job-name");
    out.second_detail = text(j, "job-originating-user-name");
    out.note = text(j, "job-printer-state-message");
    // Negative counts are left out, because the cast would turn -1 into 4294967295.
    if (auto n = integer(j, "job-impressions-completed"); n && *n >= 0)
        out.impressions_completed = static_cast<std::uint32_t>(*n);
    if (auto n = integer(j, "job-impressions"); n && *n >= 0)
        out.impressions_total = static_cast<std::uint32_t>(*n);
    // The size comes in units of 1024 bytes. It is widened before the multiplication: 3000000
    // units are 3072000000 bytes, more than an int holds.
    if (auto k = integer(j, "job-k-octets"); k && *k > 0)
        out.size = static_cast<std::uint64_t>(*k) * 1024;
    if (auto s = integer(j, "job-state")) out.state = job_state_of(*s);
    return out;
}

}  // namespace

// The order of the tests decides. A stopped queue is Paused even when its reasons say offline,
// while an idle queue with "offline-report" is Offline. The prefix test is there because reasons
// can carry a severity such as "-report" or "-error" at the end.
QueueState queue_state_of(int ipp_state, const std::vector<std::string>& reasons) {
    if (ipp_state == IPP_PSTATE_STOPPED) return QueueState::Paused;
    const bool offline = std::any_of(reasons.begin(), reasons.end(),
                                     [](const std::string& r) { return r.starts_with("offline"); });
    if (offline) return QueueState::Offline;
    switch (ipp_state) {
        case IPP_PSTATE_IDLE:
            return QueueState::Ready;
        case IPP_PSTATE_PROCESSING:
            return QueueState::Printing;
        default:
            // A state outside the three known ones is not claimed to be ready.
            return QueueState::Offline;
    }
}

JobState job_state_of(int ipp_state) {
    switch (ipp_state) {
        case IPP_JSTATE_PENDING:
            return JobState::Waiting;
        case IPP_JSTATE_HELD:
            return JobState::Held;
        case IPP_JSTATE_PROCESSING:
            return JobState::Printing;
        case IPP_JSTATE_STOPPED:
            return JobState::Stopped;
        case IPP_JSTATE_CANCELED:
            return JobState::Canceled;
        case IPP_JSTATE_ABORTED:
            return JobState::Failed;
        case IPP_JSTATE_COMPLETED:
            return JobState::Completed;
        // A number outside the IPP job states is shown as Unknown instead of being forced into one
        // of the others.
        default:
            return JobState::Unknown;
    }
}

// Where a scanner is, from its SANE device name, for the line under its title: the name itself
// ("escl:http://192.168.1.5:80", "genesys:libusb:001:004") says it to a driver, not a person.
// A name that tells neither a host nor a USB port is shown as it is.
namespace {
std::string scanner_place(std::string_view device) {
    auto host_after = [&](std::string_view mark) -> std::string_view {
        const auto at = device.find(mark);
        if (at == std::string_view::npos) return {};
        auto rest = device.substr(at + mark.size());
        // An IPv6 host contains colons itself, so it is taken from between its brackets; a bracket
        // that is never closed gives no host.
        if (rest.starts_with('[')) {
            const auto close = rest.find(']');
            return close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
        }
        return rest.substr(0, rest.find_first_of(":/?&"));
    };
    auto host = host_after("://");
    // Some drivers put the host into a parameter instead of a URL; that form is tried only when
    // the first one found nothing.
    if (host.empty()) host = host_after("?ip=");
    if (!host.empty()) return fmt::format("On the network at {}", host);
    if (device.find(":libusb:") != std::string_view::npos) return "Connected by USB";
    return std::string(device);
}
}  // namespace

// Turns the output of `scanimage -L` into a list. Lines of another form, such as hints and blank
// lines, are skipped, so output without any device gives an empty list.
std::vector<Scanner> scanners_from(std::string_view out) {
    // device `test:0' is a Noname frontend-tester virtual device
    std::vector<Scanner> list;
    while (!out.empty()) {
        const auto nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        // The rest is moved forward before the line is examined, because the `continue`s below
        // would otherwise read the same line forever. A last line without a newline empties the
        // rest.
        out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
        constexpr std::string_view kHead = "device `";
        if (!line.starts_with(kHead)) continue;
        line.remove_prefix(kHead.size());
        // The device name ends at this phrase rather than at the first quote, so a quote inside
        // the name does no harm. An empty name is skipped, as no scanner could be opened by it.
        const auto close = line.find("' is a ");
        if (close == std::string_view::npos || close == 0) continue;
        // 7 is the length of "' is a ". The example line above gives the device "test:0" and the
        // title "Noname frontend-tester virtual device".
        std::string title(line.substr(close + 7));
        while (!title.empty() && (title.back() == '\r' || title.back() == ' ')) title.pop_back();
        // A device without a description is listed under its device name.
        list.push_back({title.empty() ? std::string(line.substr(0, close)) : title,
                        scanner_place(line.substr(0, close))});
    }
    return list;
}

// The library has to be tested first, since connect() calls into it. The second test only opens a
// connection and drops it again; no request is sent, and 500 ms bound the connect.
std::optional<std::string> scheduler_missing() {
    if (!cups_library()) return "the CUPS client library (libcups2) is not installed";
    if (!connect(0.5, 500)) return "the print service (CUPS) is not running";
    return std::nullopt;
}

backends::Choice chosen() {
    // A scheduler on a local socket is announced by the socket's coming and going; one on a
    // host is asked again while it is missing.
    backends::Announce announce;
    // Three cases: unset or empty means the usual socket, a value starting with '/' is the socket
    // to watch, and a host name leaves the file list empty.
    const char* server = std::getenv("CUPS_SERVER");
    if (!server || !*server)
        announce.files.emplace_back("/run/cups/cups.sock");
    else if (*server == '/')
        announce.files.emplace_back(server);
    return backends::choose("printing", "cups", scheduler_missing, {"CUPS_SERVER"}, announce);
}

std::expected<std::vector<PrintQueue>, std::string> queues() {
    if (auto why = without_library()) return std::unexpected(*why);
    Ipp r = request(IPP_OP_CUPS_GET_PRINTERS);
    // Only the attributes queue_from reads are asked for. One that is newly read there has to be
    // added here too, or it will be missing from the answer.
    add_keywords(r.get(), "requested-attributes",
                 {"printer-name", "printer-info", "printer-location", "printer-make-and-model",
                  "printer-state", "printer-state-reasons", "printer-state-message",
                  "printer-is-accepting-jobs", "printer-type", "marker-names", "marker-levels"});
    auto a = send(std::move(r));
    if (!a) {
        // No queue at all is an empty list, not an error.
        if (a.error().status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<PrintQueue>{};
        return std::unexpected(a.error().text);
    }
    std::vector<PrintQueue> out;
    // An entry without a name is dropped, since no later call could address it.
    for (const auto& p : objects_of(a->get(), IPP_TAG_PRINTER))
        if (auto q = queue_from(p); !q.name.empty()) out.push_back(std::move(q));
    return out;
}

// Lists the unfinished jobs of all queues: the URI names the scheduler's root instead of one
// queue, and "not-completed" leaves out those that have ended.
std::expected<std::vector<PrintJob>, std::string> jobs() {
    if (auto why = without_library()) return std::unexpected(*why);
    Ipp r = request(IPP_OP_GET_JOBS);
    libcups().ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                           "ipp://localhost/");
    libcups().ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                           "not-completed");
    // This list has to match what job_from reads.
    add_keywords(r.get(), "requested-attributes",
                 {"job-id", "job-printer-uri", "job-name", "job-originating-user-name",
                  "job-printer-state-message", "job-impressions-completed", "job-impressions",
                  "job-k-octets", "job-state"});
    auto a = send(std::move(r));
    if (!a) {
        if (a.error().status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<PrintJob>{};
        return std::unexpected(a.error().text);
    }
    std::vector<PrintJob> out;
    // The id is what cancel_job and retry_job work with, so a job without one is left out.
    for (const auto& j : objects_of(a->get(), IPP_TAG_JOB))
        if (integer(j, "job-id")) out.push_back(job_from(j));
    return out;
}

// The URIs are compared as exact texts. A printer queued under another form of its address
// therefore stays in the list.
std::vector<DriverlessPrinter> not_queued(std::vector<DriverlessPrinter> found,
                                          const std::vector<std::string>& queue_uris) {
    std::erase_if(found, [&](const DriverlessPrinter& p) {
        return std::find(queue_uris.begin(), queue_uris.end(), p.identifier) != queue_uris.end();
    });
    return found;
}

// Reads only what the comparison with discovered printers needs. Queues without a device URI are
// left out, and a scheduler without queues gives an empty list.
std::expected<std::vector<std::string>, std::string> queue_uris() {
    if (auto why = without_library()) return std::unexpected(*why);
    Ipp r = request(IPP_OP_CUPS_GET_PRINTERS);
    add_keywords(r.get(), "requested-attributes", {"printer-name", "device-uri"});
    auto a = send(std::move(r));
    if (!a) {
        if (a.error().status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<std::string>{};
        return std::unexpected(a.error().text);
    }
    std::vector<std::string> out;
    for (const auto& p : objects_of(a->get(), IPP_TAG_PRINTER))
        if (auto uri = text(p, "device-uri"); !uri.empty()) out.push_back(std::move(uri));
    return out;
}

std::expected<std::vector<DriverlessPrinter>, std::string> discover_driverless() {
    if (auto why = without_library()) return std::unexpected(*why);
    Ipp r = request(IPP_OP_CUPS_GET_DEVICES);
    libcups().ippAddInteger(r.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "timeout",
                            kDiscoverySeconds);
    // The scheduler reads the schemes as names: sent as keywords they are ignored and every
    // backend answers, serial ports and bare schemes such as "socket" among the "printers".
    const char* const schemes[] = {"dnssd"};
    libcups().ippAddStrings(r.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "include-schemes", 1, nullptr,
                            schemes);
    // The scheduler may use its full search time before it answers, so the wait is 4 s for the
    // search plus the usual 10 s. With the plain bound a slow search would leave only 6 s of
    // margin.
    auto a = send(std::move(r), kDiscoverySeconds + kAnswerSeconds);
    if (!a) return std::unexpected("could not search the network for printers: " + a.error().text);
    std::vector<DriverlessPrinter> out;
    // The scheduler returns found devices in the printer group, although they are not queues yet.
    for (const auto& d : objects_of(a->get(), IPP_TAG_PRINTER)) {
        DriverlessPrinter p{text(d, "device-uri"), text(d, "device-info"), std::nullopt};
        if (p.identifier.empty()) continue;
        // The scheduler writes "Unknown" when a device does not tell its model; that is no detail
        // worth showing.
        if (auto m = text(d, "device-make-and-model"); !m.empty() && m != "Unknown") p.detail = m;
        if (p.name.empty()) p.name = p.identifier;
        out.push_back(std::move(p));
    }
    // A printer that already has a queue is not offered again.
    auto queued = queue_uris();
    // Without the queue list, printers already set up would be offered again, so the whole search
    // fails instead of giving a list that was not filtered.
    if (!queued) return std::unexpected("could not read the printer queues: " + queued.error());
    return not_queued(std::move(out), *queued);
}

std::expected<std::vector<Scanner>, std::string> scanners() {
    const std::vector<std::string> args{"-L"};
    auto r = timedexec::run("scanimage", args, std::nullopt, 64 * 1024, kScanimageSeconds);
    if (!r) return std::unexpected("could not list scanners: " + r.error().text());
    // Only the first line of scanimage's error output goes into the message; if there is no line
    // break, the whole of it does.
    if (!r->success())
        return std::unexpected(fmt::format("could not list scanners: scanimage failed ({})",
                                           r->stderr.substr(0, r->stderr.find('\n'))));
    return scanners_from(r->stdout);
}

// Creates a queue for a printer found on the network. `queue` is the wished name and may get a
// number, while `shown` is the description people see and goes in unchanged.
std::expected<void, std::string> add_driverless(const std::string& uri, const std::string& queue,
                                                const std::string& shown) {
    // queues() also checks that the library is loaded, so no separate test is needed before the
    // request is built.
    auto existing = queues();
    if (!existing) return std::unexpected(existing.error());
    auto taken = [&](const std::string& n) {
        return std::any_of(existing->begin(), existing->end(), [&](const PrintQueue& q) {
            // The scheduler treats queue names without regard to case.
            return strcasecmp(q.name.c_str(), n.c_str()) == 0;
        });
    };
    std::string name = queue;
    // The number starts at 2. If "office" and "Office_2" exist, the wish "Office" becomes
    // "Office_3". A free name is essential, because the operation below modifies a queue that
    // already has the name.
    for (int n = 2; taken(name); ++n) name = fmt::format("{}_{}", queue, n);
    // Checked after the number is added, since that can break the length limit: a wish of 126
    // characters that is taken becomes 128 and is refused.
    if (!valid_queue_name(name))
        return std::unexpected(fmt::format("\"{}\" is not a usable queue name", name));
    Ipp r = printer_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
    // "everywhere" asks for a queue without a driver file of its own, built from what the printer
    // says about itself. Operation attributes have to come before the printer attributes below, as
    // IPP expects the groups in that order.
    libcups().ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "ppd-name", nullptr,
                           "everywhere");
    libcups().ippAddString(r.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
                           uri.c_str());
    libcups().ippAddString(r.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
                           shown.c_str());
    // The new queue is started and accepts jobs at once; these are the same two switches that
    // set_enabled turns on.
    libcups().ippAddInteger(r.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state",
                            IPP_PSTATE_IDLE);
    libcups().ippAddBoolean(r.get(), IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    auto a = send(std::move(r), kAddSeconds);
    if (!a)
        return std::unexpected(
            fmt::format("could not add printer \"{}\": {}", shown, a.error().text));
    return {};
}

std::expected<void, std::string> set_default(const std::string& queue) {
    return printer_call(IPP_OP_CUPS_SET_DEFAULT, queue);
}

// A queue has two separate switches, printing and accepting jobs. Pausing stops only the printing,
// so new jobs can still line up. Enabling sets both, and if the second request fails the queue has
// already been resumed.
std::expected<void, std::string> set_enabled(const std::string& queue, bool enabled) {
    if (!enabled) return printer_call(IPP_OP_PAUSE_PRINTER, queue);
    if (auto r = printer_call(IPP_OP_RESUME_PRINTER, queue); !r) return r;
    return printer_call(IPP_OP_CUPS_ACCEPT_JOBS, queue);
}

std::expected<void, std::string> remove_queue(const std::string& queue) {
    return printer_call(IPP_OP_CUPS_DELETE_PRINTER, queue);
}

namespace {

// The number goes into the request, while the original text of the id is used only for the error
// message.
std::expected<void, std::string> job_call(ipp_op_t op, const std::string& id, int job) {
    if (auto why = without_library()) return std::unexpected(*why);
    auto r = send(job_request(op, job));
    if (!r)
        return std::unexpected(r.error().status == IPP_STATUS_ERROR_NOT_FOUND ? no_job(id)
                                                                              : r.error().text);
    return {};
}

}  // namespace

std::expected<void, std::string> cancel_job(const std::string& job_id) {
    auto job = job_number(job_id);
    // An id that is not a positive number cannot belong to a job, so it gets the "does not exist"
    // answer without a request.
    if (!job) return std::unexpected(no_job(job_id));
    return job_call(IPP_OP_CANCEL_JOB, job_id, *job);
}

// Asks for the job's state first, because IPP has different operations for a held job and for one
// that ended, and neither fits a job that is waiting or printing.
std::expected<void, std::string> retry_job(const std::string& job_id) {
    if (auto why = without_library()) return std::unexpected(*why);
    auto job = job_number(job_id);
    if (!job) return std::unexpected(no_job(job_id));
    Ipp r = job_request(IPP_OP_GET_JOB_ATTRIBUTES, *job);
    add_keywords(r.get(), "requested-attributes", {"job-state"});
    auto a = send(std::move(r));
    if (!a)
        return std::unexpected(a.error().status == IPP_STATUS_ERROR_NOT_FOUND ? no_job(job_id)
                                                                              : a.error().text);
    auto objs = objects_of(a->get(), IPP_TAG_JOB);
    // If the answer holds no state, the comparisons below are all false and the job goes on to the
    // restart, where the scheduler decides.
    const auto state = objs.empty() ? std::nullopt : integer(objs.front(), "job-state");
    // A held job is released; one that stopped or ended is printed again.
    if (state == IPP_JSTATE_HELD) return job_call(IPP_OP_RELEASE_JOB, job_id, *job);
    if (state == IPP_JSTATE_PENDING || state == IPP_JSTATE_PROCESSING)
        return std::unexpected(fmt::format("print job \"{}\" cannot be retried while it is {}",
                                           job_id,
                                           state == IPP_JSTATE_PENDING ? "waiting" : "printing"));
    // Reached by stopped, canceled, aborted and completed jobs. The state may have changed since
    // it was read; the scheduler's refusal then comes back as the error.
    return job_call(IPP_OP_RESTART_JOB, job_id, *job);
}

// ---- Following the scheduler ------------------------------------------------------------------

namespace {

// Events of the queues and jobs the Printers section shows.
constexpr std::array<const char*, 8> kFollowedEvents = {
    "printer-added",         "printer-deleted", "printer-modified", "printer-config-changed",
    "printer-state-changed", "job-created",     "job-completed",    "job-state-changed"};
// A subscription nobody renews (its follower was killed) ends by itself after this.
constexpr int kLeaseSeconds = 120;
constexpr double kFollowAnswerSeconds = 5.0;

// The id is given only for operations on one existing subscription. Creating, listing and fetching
// events go without it.
Ipp subscription_request(ipp_op_t op, std::optional<int> id) {
    Ipp r = request(op);
    libcups().ippAddString(r.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                           "ipp://localhost/");
    if (id)
        libcups().ippAddInteger(r.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER,
                                "notify-subscription-id", *id);
    return r;
}

}  // namespace

// Decides from the server's name alone, without a connection. A missing library counts as not
// local.
bool scheduler_is_local() {
    if (without_library()) return false;
    std::string server = server_name();
    if (server.starts_with('/')) return true;
    // Three forms are reduced to the bare host: brackets are removed together with what follows
    // them, "localhost:631" loses its port because it has exactly one colon, and a text with
    // several colons is an IPv6 address that must stay whole.
    if (server.starts_with('['))
        server = server.substr(1, server.find(']') - 1);
    else if (std::count(server.begin(), server.end(), ':') == 1)
        server.resize(server.find(':'));
    return server == "localhost" || server == "::1" || server.starts_with("127.");
}

// Creates one subscription for all followed events and returns its id, or nothing for any failure.
// The id is what events_since, renew and unsubscribe need. It has to be renewed within the lease
// of 120 s.
std::optional<int> subscribe(Delivery delivery) {
    if (without_library()) return std::nullopt;
    Ipp r = subscription_request(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, std::nullopt);
    libcups().ippAddStrings(r.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                            static_cast<int>(kFollowedEvents.size()), nullptr,
                            kFollowedEvents.data());
    // Push has the scheduler hand events to its D-Bus notifier; otherwise it keeps them until
    // events_since fetches them.
    if (delivery == Delivery::Push)
        libcups().ippAddString(r.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri",
                               nullptr, "dbus://");
    else
        libcups().ippAddString(r.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method",
                               nullptr, "ippget");
    libcups().ippAddInteger(r.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                            kLeaseSeconds);
    auto a = send(std::move(r), kFollowAnswerSeconds, "/");
    if (!a) return std::nullopt;
    // One subscription was asked for, so the first id in the answer is the one.
    for (const auto& o : objects_of(a->get(), IPP_TAG_SUBSCRIPTION))
        if (auto id = integer(o, "notify-subscription-id")) return id;
    return std::nullopt;
}

// Fetches the events from `sequence` on and moves `sequence` past them. Nothing means the
// subscription can no longer be followed; 0 means that it lives and nothing new happened. The
// library is not checked here, because a valid id can only come from subscribe(), which needed it.
std::optional<int> events_since(int id, int& sequence) {
    Ipp r = subscription_request(IPP_OP_GET_NOTIFICATIONS, std::nullopt);
    libcups().ippAddInteger(r.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                            id);
    libcups().ippAddInteger(r.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                            sequence);
    // The status tested below belongs to this very request: libcups keeps only the last one per
    // thread, so no other CUPS call may come in between.
    auto a = send(std::move(r), kFollowAnswerSeconds, "/");
    // Gone (the scheduler restarted, or the lease ran out) or not reached.
    if (!a || libcups().cupsLastError() == IPP_STATUS_OK_EVENTS_COMPLETE) return std::nullopt;
    int count = 0;
    for (const auto& o : objects_of(a->get(), IPP_TAG_EVENT_NOTIFICATION)) {
        // An event that does not name its subscription is counted as belonging to this one, as
        // only one was asked for.
        if (integer(o, "notify-subscription-id").value_or(id) != id) continue;
        // With `sequence` at 5 and the events 5, 6 and 7, the count becomes 3 and `sequence` 8. An
        // event below the expected number was counted before and is passed over.
        if (auto n = integer(o, "notify-sequence-number"); n && *n >= sequence) {
            sequence = *n + 1;
            ++count;
        }
    }
    return count;
}

// Starts a new lease of the full 120 s. False can mean that the subscription is gone or that the
// scheduler was not reached. Like events_since, it expects an id from subscribe().
bool renew(int id) {
    Ipp r = subscription_request(IPP_OP_RENEW_SUBSCRIPTION, id);
    libcups().ippAddInteger(r.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                            kLeaseSeconds);
    return send(std::move(r), kFollowAnswerSeconds, "/").has_value();
}

void unsubscribe(int id) {
    // Best effort: a subscription left behind ends with its lease.
    (void)send(subscription_request(IPP_OP_CANCEL_SUBSCRIPTION, id), 2.0, "/");
}

// Half the lease, 60 s, so a renewal that fails or comes late still leaves time for another before
// the subscription ends.
std::chrono::seconds renew_every() { return std::chrono::seconds(kLeaseSeconds / 2); }

// Counts the current user's subscriptions, including those made by other programs of that user.
// "Not found" means there are none and gives 0; nothing means the scheduler could not be asked.
std::optional<int> subscriptions_held() {
    if (without_library()) return std::nullopt;
    Ipp r = subscription_request(IPP_OP_GET_SUBSCRIPTIONS, std::nullopt);
    libcups().ippAddBoolean(r.get(), IPP_TAG_OPERATION, "my-subscriptions", 1);
    auto a = send(std::move(r), kFollowAnswerSeconds, "/");
    if (!a) {
        if (a.error().status == IPP_STATUS_ERROR_NOT_FOUND) return 0;
        return std::nullopt;
    }
    return static_cast<int>(objects_of(a->get(), IPP_TAG_SUBSCRIPTION).size());
}

}  // namespace sysbridge::printing::cups
