// fwupd over sd-bus. Every call opens its own connection (calls come from worker threads); an
// installation keeps one for its whole run on its own thread.

#include "firmware_fwupd.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <backends/backends.hpp>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <timedexec/timedexec.hpp>
#include <variant>
#include <vyrn_net/http.hpp>

#include "system_bus.hpp"

namespace sysbridge::firmware::fwupd {

namespace {

using detail::BusError;
using detail::Msg;
using detail::SystemBus;

constexpr const char* kName = "org.freedesktop.fwupd";
constexpr const char* kPath = "/";
constexpr const char* kIface = "org.freedesktop.fwupd";

// Five seconds, in microseconds; used for the connections of missing(), updates() and history().
constexpr std::uint64_t kReadLimitUsec = 5'000'000;
// Writing a system firmware image takes minutes; polkit may ask for a password first.
constexpr std::uint64_t kInstallLimitUsec = 30ull * 60 * 1'000'000;
// In seconds, unlike the two limits above.
constexpr std::uint64_t kRefreshBoundSecs = 120;
// The largest firmware archive taken into memory.
constexpr std::size_t kMaxArchive = 512u << 20;

// Device flags fwupd documents: power must be connected, a restart finishes the update.
constexpr std::uint64_t kRequireAc = 1ull << 3;
// Read twice: for the sentence shown among the requirements and for Job::restart, which decides
// what Finished reports.
constexpr std::uint64_t kNeedsReboot = 1ull << 8;
// History update states.
constexpr std::uint32_t kStateSuccess = 2, kStateFailed = 3, kStateNeedsReboot = 4,
                        kStateFailedTransient = 5;

// One value of an a{sv} as far as it is read here.
struct Value;
using Dict = std::map<std::string, Value>;
// Integers are widened on reading: u and t land in uint64, i and x in int64. Strings and object
// paths share std::string. A type that is not read leaves monostate, which the lookups below treat
// like a missing key.
struct Value {
    std::variant<std::monostate, std::string, std::uint64_t, std::int64_t, bool,
                 std::vector<std::string>, std::vector<Dict>>
        v;
};

// A missing key, a value of another type and an empty string all give "", so callers test for
// emptiness only.
std::string text(const Dict& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return {};
    if (auto* s = std::get_if<std::string>(&it->second.v)) return *s;
    return {};
}
std::optional<std::string> opt_text(const Dict& d, const char* key) {
    auto s = text(d, key);
    if (s.empty()) return std::nullopt;
    return s;
}
// Accepts either integer form; a negative, missing or non-integer value becomes 0, which reads as
// no flags set and as no known update state.
std::uint64_t number(const Dict& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return 0;
    if (auto* u = std::get_if<std::uint64_t>(&it->second.v)) return *u;
    if (auto* i = std::get_if<std::int64_t>(&it->second.v)) return *i < 0 ? 0 : std::uint64_t(*i);
    return 0;
}
// A single string counts as a list of one, so a key may arrive as s or as as without the callers
// caring.
std::vector<std::string> texts(const Dict& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return {};
    if (auto* l = std::get_if<std::vector<std::string>>(&it->second.v)) return *l;
    if (auto* s = std::get_if<std::string>(&it->second.v)) return {*s};
    return {};
}
std::vector<Dict> dicts(const Dict& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return {};
    if (auto* l = std::get_if<std::vector<Dict>>(&it->second.v)) return *l;
    return {};
}

// Declared ahead because read_value and read_dict call each other: a variant may hold aa{sv},
// whose entries hold variants again.
bool read_dict(sd_bus_message* m, Dict& out);

// The variant the message is at; false when it cannot be read.
bool read_value(sd_bus_message* m, Value& out) {
    // Peeking gives the signature inside the variant without moving on; it is needed both to enter
    // the container and to pick the branch below.
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents) return false;
    const std::string sig = contents;
    if (sd_bus_message_enter_container(m, 'v', contents) < 0) return false;
    bool ok = true;
    if (sig == "s" || sig == "o") {
        const char* s = nullptr;
        ok = sd_bus_message_read_basic(m, sig[0], &s) >= 0;
        if (ok && s) out.v = std::string(s);
    } else if (sig == "u") {
        std::uint32_t u = 0;
        ok = sd_bus_message_read_basic(m, 'u', &u) >= 0;
        out.v = std::uint64_t(u);
    } else if (sig == "t") {
        std::uint64_t t = 0;
        ok = sd_bus_message_read_basic(m, 't', &t) >= 0;
        out.v = t;
    } else if (sig == "i") {
        std::int32_t i = 0;
        ok = sd_bus_message_read_basic(m, 'i', &i) >= 0;
        out.v = std::int64_t(i);
    } else if (sig == "x") {
        std::int64_t x = 0;
        ok = sd_bus_message_read_basic(m, 'x', &x) >= 0;
        out.v = x;
    } else if (sig == "b") {
        // sd-bus writes a boolean as an int, so a C++ bool would be too small a target.
        int b = 0;
        ok = sd_bus_message_read_basic(m, 'b', &b) >= 0;
        out.v = b != 0;
    } else if (sig == "as") {
        std::vector<std::string> list;
        ok = sd_bus_message_enter_container(m, 'a', "s") >= 0;
        const char* s = nullptr;
        while (ok && sd_bus_message_read_basic(m, 's', &s) > 0) list.emplace_back(s ? s : "");
        if (ok) sd_bus_message_exit_container(m);
        out.v = std::move(list);
    } else if (sig == "aa{sv}") {
        std::vector<Dict> list;
        ok = sd_bus_message_enter_container(m, 'a', "a{sv}") >= 0;
        // Stops at the end of the array or at the first dictionary that cannot be read; ok then
        // carries the failure out to the caller.
        while (ok && sd_bus_message_at_end(m, 0) == 0) {
            Dict d;
            ok = read_dict(m, d);
            list.push_back(std::move(d));
        }
        if (ok) sd_bus_message_exit_container(m);
        out.v = std::move(list);
    } else {
        // Skipping the contents keeps the message in step, so the keys after an unhandled type can
        // still be read. That counts as success, with the value left empty.
        ok = sd_bus_message_skip(m, contents) >= 0;
    }
    sd_bus_message_exit_container(m);
    return ok;
}

// On success the message stands just behind the dictionary; after false its position is undefined
// for the caller, who has to give up on it. If a key occurs twice, the later value wins.
bool read_dict(sd_bus_message* m, Dict& out) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read_basic(m, 's', &key) < 0 || !key) return false;
        Value v;
        if (!read_value(m, v)) return false;
        out[key] = std::move(v);
        sd_bus_message_exit_container(m);
    }
    return sd_bus_message_exit_container(m) >= 0;
}

// One unreadable dictionary fails the whole answer, so callers do not take a shortened list for a
// complete one.
std::expected<std::vector<Dict>, std::string> read_dicts(sd_bus_message* m) {
    std::vector<Dict> out;
    if (sd_bus_message_enter_container(m, 'a', "a{sv}") < 0)
        return std::unexpected(std::string("fwupd gave an unreadable answer"));
    while (sd_bus_message_at_end(m, 0) == 0) {
        Dict d;
        if (!read_dict(m, d))
            return std::unexpected(std::string("fwupd gave an unreadable answer"));
        out.push_back(std::move(d));
    }
    sd_bus_message_exit_container(m);
    return out;
}

// fwupd answers "nothing to do" (and "not found", "not supported") where there is simply none.
bool none_there(std::string_view name) {
    return name == "org.freedesktop.fwupd.NothingToDo" ||
           name == "org.freedesktop.fwupd.NotFound" || name == "org.freedesktop.fwupd.NotSupported";
}

std::expected<SystemBus, std::string> open(std::uint64_t limit) {
    return SystemBus::open({kName, "the firmware update service (fwupd)"}, limit);
}

// A method answering aa{sv}; an empty list when fwupd says there is nothing.
std::expected<std::vector<Dict>, std::string> list_call(SystemBus& bus, const char* method,
                                                        const char* device = nullptr) {
    // The device id is appended only when given: GetUpgrades takes one, GetDevices and GetHistory
    // are called without arguments.
    auto m = bus.new_call(kPath, kIface, method);
    if (!m) return std::unexpected(m.error());
    if (device && sd_bus_message_append(m->get(), "s", device) < 0)
        return std::unexpected(std::string("cannot build a call"));
    BusError err;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call(bus.get(), m->get(), 0, &err.e, &reply);
    if (r < 0) {
        // The name is null when the failure carries no D-Bus error, and none_there must not get a
        // null pointer for its string_view.
        if (err.e.name && none_there(err.e.name)) return std::vector<Dict>{};
        return std::unexpected(bus.describe(err.e, r));
    }
    // Holds the reply while read_dicts copies it; the returned dictionaries own their strings and
    // do not point into the message.
    Msg owned(reply);
    return read_dicts(reply);
}

// The conditions of installing `release` on `device`, as a person reads them.
std::vector<std::string> conditions(const Dict& device, const Dict& release) {
    // Flags is a bit set: 0x108 has bits 3 and 8 set and gives both sentences, 0x100 only the one
    // about the restart. The release's own message, if there is one, comes last.
    std::vector<std::string> out;
    const auto flags = number(device, "Flags");
    if (flags & kRequireAc) out.push_back("the power adapter is connected");
    if (flags & kNeedsReboot) out.push_back("a restart finishes the update");
    if (auto message = text(release, "UpdateMessage"); !message.empty()) out.push_back(message);
    return out;
}

// A device with its newest upgrade.
struct Offer {
    Dict device;
    Dict release;
};

// Makes one GetUpgrades call per device. A device that fwupd has nothing for yields an empty list
// and drops out, while another error on a single device fails the whole query.
std::expected<std::vector<Offer>, std::string> offers(SystemBus& bus) {
    auto devices = list_call(bus, "GetDevices");
    if (!devices) return std::unexpected(devices.error());
    std::vector<Offer> out;
    for (auto& d : *devices) {
        const std::string id = text(d, "DeviceId");
        // The id is needed for the next call, and the name is what jobs_for later finds the update
        // by.
        if (id.empty() || text(d, "Name").empty()) continue;
        auto releases = list_call(bus, "GetUpgrades", id.c_str());
        if (!releases) return std::unexpected(releases.error());
        // fwupd lists the newest first.
        if (!releases->empty()) out.push_back({std::move(d), std::move(releases->front())});
    }
    return out;
}

// Also the basis for matching in jobs_for, so a change to how the name or new version is formed
// here must hold for lists already handed to callers.
FirmwareUpdate update_of(const Offer& o) {
    std::optional<std::string> notes;
    if (auto d = text(o.release, "Description"); !d.empty()) notes = plain_notes(d);
    // Covers a missing description and one made of markup alone: "<p></p>" turns into an empty
    // text, and the summary is used in its place.
    if (!notes || notes->empty()) notes = opt_text(o.release, "Summary");
    return FirmwareUpdate{text(o.device, "Name"), conditions(o.device, o.release),
                          opt_text(o.device, "Version"), opt_text(o.release, "Version"), notes};
}

// ---- Installation ----

std::atomic<bool> g_installing{false};

// The archive's bytes in a sealed memory file (for a download) or the local file itself.
struct Archive {
    // -1 means nothing is open. The destructor closes the descriptor, so an Archive is filled
    // through a reference and has to stay alive until install_one is through with it.
    int fd = -1;
    ~Archive() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<void, std::string> load_archive(const std::string& location, Archive& out) {
    std::string path = location;
    if (path.starts_with("file://")) path.erase(0, 7);
    if (path.starts_with("/")) {
        out.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (out.fd < 0)
            return std::unexpected(fmt::format("the firmware archive {} cannot be read: {}", path,
                                               std::strerror(errno)));
        return {};
    }
    if (!location.starts_with("https://"))
        return std::unexpected(
            std::string("the firmware archive is not offered over a secure connection"));
    // The body is held in memory in one piece, hence the cap of 512 MiB. Ten minutes bound the
    // request, twenty seconds the connecting.
    auto client = vyrn_net::http::blocking_client()
                      .timeout(std::chrono::minutes(10))
                      .connect_timeout(std::chrono::seconds(20))
                      .redirects(true)
                      .max_body_bytes(kMaxArchive)
                      .user_agent("vyrn-settings")
                      .build();
    if (!client) return std::unexpected(client.error().message);
    auto response = client->get(location).send();
    if (!response)
        return std::unexpected("the firmware could not be downloaded: " + response.error().message);
    if (response->status != 200)
        return std::unexpected(
            fmt::format("the firmware could not be downloaded (HTTP {})", response->status));
    // fwupd takes a file descriptor, and a memory file provides one without a file on disk to
    // clean up; it is gone once its last descriptor is closed.
    out.fd = ::memfd_create("vyrn-firmware", MFD_CLOEXEC);
    if (out.fd < 0) return std::unexpected(std::string("no memory for the firmware archive"));
    const std::string& body = response->body;
    // write() may take fewer bytes than offered, so at advances by what was accepted. Zero counts
    // as a failure, or the loop could spin. Writing leaves the offset at the end, hence the seek
    // back to the start.
    for (std::size_t at = 0; at < body.size();) {
        ssize_t n = ::write(out.fd, body.data() + at, body.size() - at);
        if (n <= 0) return std::unexpected(std::string("no memory for the firmware archive"));
        at += static_cast<std::size_t>(n);
    }
    ::lseek(out.fd, 0, SEEK_SET);
    return {};
}

// Two lowercase digits per byte, 0x0a as "0a"; check_archive lowercases the expected sum to
// compare like with like.
std::string hex(const unsigned char* bytes, unsigned n) {
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

// Whether the archive matches one of the release's checksums (SHA-256 preferred, SHA-1 where
// that is all it gives); a release without a checksum is refused.
std::expected<void, std::string> check_archive(int fd, const std::vector<std::string>& sums) {
    // An entry may hold several sums joined by commas. For "ab,cd" the first round takes "ab" and
    // sets start to 3; the second finds no comma, takes the rest, "cd", and stops. The length
    // tells the kind: 64 hex digits are SHA-256, 40 are SHA-1, and other lengths are ignored.
    std::string sha256, sha1;
    for (const auto& joined : sums) {
        std::size_t start = 0;
        while (start <= joined.size()) {
            auto end = joined.find(',', start);
            std::string s = joined.substr(start, end - start);
            std::transform(s.begin(), s.end(), s.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (s.size() == 64) sha256 = s;
            if (s.size() == 40) sha1 = s;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (sha256.empty() && sha1.empty())
        return std::unexpected(std::string("the release gives no checksum to check the firmware"));
    // Exactly one algorithm is used: when a SHA-256 sum is there, SHA-1 is not consulted.
    const EVP_MD* md = sha256.empty() ? EVP_sha1() : EVP_sha256();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return std::unexpected(std::string("the firmware cannot be checked"));
    ::lseek(fd, 0, SEEK_SET);
    // Hashed in pieces of 64 KiB, so a local archive need not fit into memory. The offset is set
    // to 0 before reading and again afterwards, because the same descriptor is handed to fwupd
    // next and would otherwise stand at the end of the file.
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) EVP_DigestUpdate(ctx.get(), buf, std::size_t(n));
    // read() gives 0 at the end and a negative value on failure; without this test a read error
    // would be reported as a checksum mismatch.
    if (n < 0) return std::unexpected(std::string("the firmware archive cannot be read"));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    ::lseek(fd, 0, SEEK_SET);
    if (hex(digest, len) != (sha256.empty() ? sha1 : sha256))
        return std::unexpected(std::string("the firmware archive does not match its checksum"));
    return {};
}

// The result of one Install call, filled by on_install_reply and polled by install_one. Once done
// is set, an empty error means success.
struct Pending {
    bool done = false;
    std::string error;
};

// Runs inside sd_bus_process on the thread that called install_one, so Pending needs no lock.
int on_install_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* p = static_cast<Pending*>(userdata);
    p->done = true;
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        // The fallback text matters: an empty error would be taken for a successful installation.
        p->error = e && e->message && *e->message ? e->message : "fwupd could not install it";
        // sd-bus itself answers with NoReply when the call's time limit runs out, so that case
        // gets a clearer text in place of the one just set.
        if (e && e->name && std::string_view(e->name) == SD_BUS_ERROR_NO_REPLY)
            p->error = "fwupd did not finish the installation in time";
    }
    return 1;
}

// Runs one Install on `bus`, reporting fwupd's percentage as it moves.
std::expected<void, std::string> install_one(SystemBus& bus, const std::string& device_id, int fd,
                                             const std::function<void(std::uint32_t)>& progress) {
    auto m = bus.new_call(kPath, kIface, "Install");
    if (!m) return std::unexpected(m.error());
    // s is the device, h the archive and a{sv} the options, where the 0 stands for no entries.
    // sd-bus duplicates the descriptor on appending, so the caller's Archive still owns and closes
    // its own.
    if (sd_bus_message_append(m->get(), "sha{sv}", device_id.c_str(), fd, 0) < 0)
        return std::unexpected(std::string("cannot build the installation call"));
    sd_bus_message_set_allow_interactive_authorization(m->get(), 1);
    Pending pending;
    sd_bus_slot* slot = nullptr;
    // Asynchronous, so that the loop below can ask for the percentage on the same connection while
    // fwupd works. The time limit also ends the loop, since it arrives as an error reply.
    int r = sd_bus_call_async(bus.get(), &slot, m->get(), on_install_reply, &pending,
                              kInstallLimitUsec);
    if (r < 0)
        return std::unexpected(
            fmt::format("the installation could not start: {}", std::strerror(-r)));
    // Declared after pending and therefore destroyed before it. On an early return, dropping the
    // slot cancels the call, so no later reply can write to a Pending that is gone.
    std::unique_ptr<sd_bus_slot, sd_bus_slot* (*)(sd_bus_slot*)> own(slot, sd_bus_slot_unref);
    std::uint32_t last = 0;
    while (!pending.done) {
        // Handles the queued messages until none is left; the reply callback may run in here,
        // which is why done is tested right after.
        while ((r = sd_bus_process(bus.get(), nullptr)) > 0) {
        }
        if (r < 0) return std::unexpected(std::string("the connection to fwupd was lost"));
        if (pending.done) break;
        // Reported only when it differs from the last value and is no more than 100. A first
        // reading of 0 is not sent because last starts at 0, and a value lower than the last one
        // is passed on as it is.
        if (auto pct = bus.trivial<std::uint32_t>(kPath, kIface, "Percentage", 'u');
            pct && *pct != last && *pct <= 100) {
            last = *pct;
            progress(last);
        }
        if (pending.done) break;
        // Waits for traffic, but 0.2 s at most, since the percentage is polled and would otherwise
        // go stale while the bus is quiet.
        sd_bus_wait(bus.get(), 200'000);
    }
    if (!pending.error.empty()) return std::unexpected(pending.error);
    return {};
}

// A wanted update with what installing it needs.
struct Job {
    // Built by jobs_for before the first download, so the installation loop needs no further
    // lookups.
    FirmwareUpdate update;
    std::string device_id;
    std::vector<std::string> locations;
    std::vector<std::string> checksums;
    bool restart = false;
};

// What installing each wanted update needs, from fwupd's offers of now.
std::expected<std::vector<Job>, std::string> jobs_for(SystemBus& bus,
                                                      const std::vector<FirmwareUpdate>& wanted) {
    // The offers are fetched anew because a FirmwareUpdate carries neither device id nor locations
    // nor checksums, and the caller's list may be out of date. One wanted update that is no longer
    // offered fails the whole run before anything is installed.
    auto o = offers(bus);
    if (!o) return std::unexpected(o.error());
    std::vector<Job> jobs;
    for (const auto& u : wanted) {
        auto it = std::find_if(o->begin(), o->end(), [&](const Offer& offer) {
            const auto now = update_of(offer);
            return now.name == u.name && now.new_version == u.new_version;
        });
        if (it == o->end())
            return std::unexpected(
                fmt::format("the update for \"{}\" is no longer available", u.name));
        // The order matters: run_install tries the locations from the front, so Uri is the last
        // resort.
        auto locations = texts(it->release, "Locations");
        if (auto uri = text(it->release, "Uri"); !uri.empty()) locations.push_back(uri);
        jobs.push_back({u, text(it->device, "DeviceId"), std::move(locations),
                        texts(it->release, "Checksum"),
                        (number(it->device, "Flags") & kNeedsReboot) != 0});
    }
    return jobs;
}

// Owns the sending end. The order of events is Preparing, then Progress for each job, then one
// Failed or Finished. It writes no history itself; history() asks fwupd for that.
void run_install(std::vector<FirmwareUpdate> wanted, InstallSender tx) {
    auto fail = [&](std::string why) {
        // Free first: whoever sees the final event may start the next installation.
        g_installing = false;
        tx.send(Failed{std::move(why)});
        tx.close();
    };
    tx.send(Preparing{static_cast<std::uint32_t>(wanted.size())});
    auto bus = open(kInstallLimitUsec);
    if (!bus) return fail(bus.error());
    auto found = jobs_for(*bus, wanted);
    if (!found) return fail(found.error());
    const auto& jobs = *found;
    sd_bus_set_allow_interactive_authorization(bus->get(), 1);
    bool restart = false;
    const std::size_t n = jobs.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& j = jobs[i];
        const std::string version = j.update.new_version.value_or("");
        // Each update gets an equal share of the bar, and downloading stays at the start of that
        // share: the second of three shows 100 / 3 = 33.
        tx.send(Progress{fmt::format("Downloading {} {}…", j.update.name, version),
                         static_cast<std::uint32_t>(i * 100 / n)});
        // Lives for one round of the loop, so its descriptor is closed before the next archive is
        // loaded.
        Archive archive;
        // Reported as it stands when the release lists no location; otherwise it is replaced by
        // the error of the location tried last.
        std::string why = "the release gives no place to get the firmware from";
        bool loaded = false;
        for (const auto& l : j.locations) {
            auto r = load_archive(l, archive);
            if (r) {
                loaded = true;
                break;
            }
            why = r.error();
        }
        if (!loaded) return fail(why);
        // Has to come before install_one, which passes the descriptor on without looking at the
        // contents. A mismatch ends the run; the remaining locations are not tried.
        if (auto ok = check_archive(archive.fd, j.checksums); !ok) return fail(ok.error());
        const std::string label = fmt::format("Installing {} {}…", j.update.name, version);
        tx.send(Progress{label, static_cast<std::uint32_t>(i * 100 / n)});
        // Maps one update's percentage onto the whole run: the second of two at 40 gives (100 +
        // 40) / 2 = 70.
        auto done = install_one(*bus, j.device_id, archive.fd, [&](std::uint32_t pct) {
            tx.send(Progress{label, static_cast<std::uint32_t>((i * 100 + pct) / n)});
        });
        // The first failure ends the run: later jobs are not started, and earlier ones are not
        // undone here.
        if (!done) return fail(done.error());
        restart = restart || j.restart;
    }
    g_installing = false;
    tx.send(Finished{restart});
    tx.close();
}

}  // namespace

// Turns release markup into one line of text in a single pass. "<p>Fixes A &amp;
// B</p><ul><li>One</li></ul>" becomes "Fixes A & B • One": the closing p leaves a space, li adds
// the bullet, and the trailing space is trimmed at the end.
std::string plain_notes(std::string_view markup) {
    std::string out;
    bool in_tag = false;
    std::string tag;
    // Adds a space unless the text is empty or already ends in one, so runs of tags and whitespace
    // shrink to a single space.
    auto gap = [&] {
        if (!out.empty() && out.back() != ' ') out += ' ';
    };
    for (std::size_t i = 0; i < markup.size(); ++i) {
        const char c = markup[i];
        if (in_tag) {
            if (c == '>') {
                in_tag = false;
                if (tag == "li") {
                    gap();
                    out += "• ";
                } else if (tag == "/p" || tag == "/li" || tag == "br" || tag == "br/") {
                    gap();
                }
            } else if (!std::isspace(static_cast<unsigned char>(c)) || tag.empty()) {
                if (!std::isspace(static_cast<unsigned char>(c))) tag += c;
            } else {
                tag += '\x01';  // attributes follow: the name is complete
            }
            continue;
        }
        // From here to the next '>' nothing is copied; a tag that is not closed therefore swallows
        // the rest of the text.
        if (c == '<') {
            in_tag = true;
            tag.clear();
            continue;
        }
        if (c == '&') {
            // Each entity is decoded once: "&amp;lt;" gives "&lt;" and not "<", because the output
            // is not scanned again. An unlisted entity stays as written.
            static const std::pair<std::string_view, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool matched = false;
            for (const auto& [e, ch] : kEntities)
                if (markup.substr(i, e.size()) == e) {
                    out += ch;
                    // One less than the length, as the loop's own ++i takes the last character.
                    i += e.size() - 1;
                    matched = true;
                    break;
                }
            if (matched) continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            gap();
            continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::optional<std::string> missing() {
    auto bus = open(kReadLimitUsec);
    if (!bus) return "the firmware update service (fwupd) is not running (" + bus.error() + ")";
    // Either is enough: a service that is not running but can be activated is started by the bus
    // on the first call.
    if (bus->name_has_owner(kName) || bus->name_activatable(kName)) return std::nullopt;
    return std::string("the firmware update service (fwupd) is not running");
}

std::expected<void, std::string> refresh() {
    // Without fwupdmgr the call ends as a success and nothing is refreshed.
    if (!timedexec::find_program("fwupdmgr")) return {};
    const std::vector<std::string> args{"refresh"};
    auto r = timedexec::run("fwupdmgr", args, std::nullopt, 1u << 20, kRefreshBoundSecs);
    if (!r)
        return std::unexpected("the firmware metadata could not be refreshed: " +
                               r.error().message);
    // 2: the metadata was already fresh.
    if (r->success() || r->status.code == 2) return {};
    // Only the last line is kept for the message, from stderr if it has text and from stdout
    // otherwise. Trailing whitespace goes first, or the final newline would be found and nothing
    // left: "a\nb\n" becomes "a\nb" and then "b".
    std::string why = r->stderr.empty() ? r->stdout : r->stderr;
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
    if (auto nl = why.rfind('\n'); nl != std::string::npos) why.erase(0, nl + 1);
    return std::unexpected("the firmware metadata could not be refreshed: " +
                           (why.empty() ? std::string("fwupdmgr failed") : why));
}

std::expected<std::vector<FirmwareUpdate>, std::string> updates() {
    auto bus = open(kReadLimitUsec);
    if (!bus) return std::unexpected(bus.error());
    auto o = offers(*bus);
    if (!o) return std::unexpected(o.error());
    std::vector<FirmwareUpdate> out;
    for (const auto& offer : *o) out.push_back(update_of(offer));
    return out;
}

std::expected<std::vector<FirmwareHistoryEntry>, std::string> history() {
    auto bus = open(kReadLimitUsec);
    if (!bus) return std::unexpected(bus.error());
    auto list = list_call(*bus, "GetHistory");
    if (!list) return std::unexpected(list.error());
    std::vector<FirmwareHistoryEntry> out;
    for (const auto& d : *list) {
        const std::string name = text(d, "Name");
        if (name.empty()) continue;
        // States 2 and 4 count as success, the latter although a restart is still due; 3 and 5
        // count as failed. Other values, and a missing one read as 0, show as pending.
        const auto state = number(d, "UpdateState");
        // May be empty, so front() is used below only after a check; the new version is then left
        // out.
        const auto releases = dicts(d, "Release");
        FirmwareHistoryEntry h{
            name,
            state == kStateSuccess || state == kStateNeedsReboot      ? "success"
            : state == kStateFailed || state == kStateFailedTransient ? "failed"
                                                                      : "pending",
            opt_text(d, "Version"),
            releases.empty() ? std::nullopt : opt_text(releases.front(), "Version"),
            opt_text(d, "UpdateError")};
        out.push_back(std::move(h));
    }
    return out;
}

// Matching the wanted updates with fwupd's offers asks fwupd, so it runs on the installer's
// thread: the caller may be the window's.
std::expected<InstallReceiver, std::string> start_install(
    const std::vector<FirmwareUpdate>& wanted) {
    // Tested before the flag is claimed, so this way out has nothing to release.
    if (wanted.empty())
        return std::unexpected(std::string("there are no firmware updates to install"));
    bool expected = false;
    if (!g_installing.compare_exchange_strong(expected, true))
        return std::unexpected(std::string("a firmware installation is already running"));
    auto channel = install_channel();
    try {
        // The thread gets a copy of wanted, as it outlives this call, and takes over the sender,
        // so the channel closes at the latest when the thread is done with it.
        std::thread(run_install, wanted, std::move(channel.first)).detach();
    } catch (const std::system_error& e) {
        // run_install did not start, so the flag has to be cleared here or later installations
        // would be refused.
        g_installing = false;
        return std::unexpected(fmt::format("the installation could not start: {}", e.what()));
    }
    // The move is spelled out because a member of a local pair is not moved implicitly on return.
    return std::move(channel.second);
}

}  // namespace sysbridge::firmware::fwupd
