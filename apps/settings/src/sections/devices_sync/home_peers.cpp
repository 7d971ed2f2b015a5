// Home-server records and the state of this device's relay.
#include "sections/devices_sync/home_peers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "safewrite/read.h"
#include "safewrite/safewrite.h"
#include "vyrn_relay_protocol/metrics.h"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::devices_sync {

namespace fs = std::filesystem;
using records::field;

namespace {

// An endpoint address is handed on as it came; only its outer form is checked.
struct EndpointCodec {
    // Accepts null as "no address" and an object as it stands; any other type is refused. Members
    // inside the object are not looked at, so unknown ones survive being read and written again.
    static records::Status read(const records::json& j, std::optional<records::json>& out) {
        if (j.is_null()) {
            out.reset();
            return {};
        }
        if (!j.is_object()) return std::unexpected(records::invalid_type(j, expecting()));
        out = j;
        return {};
    }
    // The reverse of read: a missing address is written as null, not left out, and reads back as
    // missing.
    static records::json write(const std::optional<records::json>& v) {
        return v ? *v : records::json(nullptr);
    }
    static std::string expecting() { return "an endpoint address"; }
};

// Letters and digits are ASCII ranges, so no locale plays a part. Slashes, spaces and control
// characters are outside the set.
bool node_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
}

// Drops the reason when the identity root cannot be found, which is enough for readers that answer
// with an empty list. save_home_peer_health has to report the reason and therefore asks
// identity_root itself.
std::optional<fs::path> under_identity_root(std::string_view name) {
    auto root = identity_root();
    if (!root) return std::nullopt;
    return *root / name;
}

}  // namespace

// A record without schema_version counts as version 1. Other members that are not listed here
// refuse the record, because it is strict.
const records::Record<HomePeerRegistration>& describe(records::tag<HomePeerRegistration>) {
    static const records::Record<HomePeerRegistration> r{
        "HomePeerRegistration",
        records::strict,
        {
            field("schema_version", &HomePeerRegistration::schema_version).defaults_to(1),
            field("device_node_id", &HomePeerRegistration::device_node_id),
            field("relay_service_node_id", &HomePeerRegistration::relay_service_node_id),
            field<EndpointCodec>("relay_endpoint", &HomePeerRegistration::relay_endpoint),
            field("label", &HomePeerRegistration::label),
            field("user_public_key", &HomePeerRegistration::user_public_key),
            field("device_cert", &HomePeerRegistration::device_cert),
            field("relay_workspace_ids", &HomePeerRegistration::relay_workspace_ids),
        }};
    return r;
}

// Lenient, unlike the stored registration: extra members in a discovery answer do not refuse the
// candidate.
const records::Record<PairCandidate>& describe(records::tag<PairCandidate>) {
    static const records::Record<PairCandidate> r{
        "PairCandidate",
        records::lenient,
        {
            field("device_node_id", &PairCandidate::device_node_id),
            field("relay_service_node_id", &PairCandidate::relay_service_node_id),
            field("label", &PairCandidate::label),
            field("verification_code", &PairCandidate::verification_code),
        }};
    return r;
}

bool valid_node_id(std::string_view id) {
    // A leading '-' could be taken for an option when the id is put on a command line. "node-1"
    // passes and "-node" does not; 128 characters are still accepted, 129 are not.
    if (id.empty() || id.size() > 128 || id.front() == '-') return false;
    for (char c : id)
        if (!node_id_char(c)) return false;
    return true;
}

// Each failure gives the same message, whether the text is no JSON, not an object, lacks what the
// record needs or holds a bad node id. Both ids are checked here, so callers can pass them on
// without checking again.
std::expected<PairCandidate, std::string> parse_pair_candidate(std::string_view text) {
    static const std::string refused = "Nearby discovery returned an invalid identity";
    auto value = records::parse(text);
    if (!value || !value->is_object()) return std::unexpected(refused);
    auto candidate = records::decode<PairCandidate>(*value);
    if (!candidate || !valid_node_id(candidate->device_node_id) ||
        !valid_node_id(candidate->relay_service_node_id))
        return std::unexpected(refused);
    return std::move(*candidate);
}

std::string_view home_peer_state_label(HomePeerState s) {
    switch (s) {
        case HomePeerState::Online:
            return "Online";
        case HomePeerState::Syncing:
            return "Syncing";
        case HomePeerState::Ready:
            return "Ready";
        case HomePeerState::Offline:
            // Offline shares the return after the switch, so a value outside the enumeration also
            // reads as offline. The tone and the explanation below are built the same way and
            // agree with it.
            break;
    }
    return "Offline";
}

int home_peer_state_tone(HomePeerState s) {
    switch (s) {
        case HomePeerState::Online:
        case HomePeerState::Ready:
            return 0;
        case HomePeerState::Syncing:
            return 1;
        case HomePeerState::Offline:
            break;
    }
    return 2;
}

std::string_view home_peer_state_explanation(HomePeerState s) {
    switch (s) {
        case HomePeerState::Online:
            return "This device is reachable by your other devices.";
        case HomePeerState::Syncing:
            return "Keep this device powered and online while file copies finish.";
        case HomePeerState::Ready:
            return "All selected workspace files are available here.";
        case HomePeerState::Offline:
            break;
    }
    return "The sync service is not currently reachable.";
}

std::optional<fs::path> home_peers_path() { return under_identity_root("home-peers.json"); }
std::optional<fs::path> home_peer_health_path() {
    return under_identity_root("home-peer-health.json");
}

// A missing file, an unreadable one and any other read error all come back as nullopt. The marker
// carries just the file name, without its directory.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    vyrn_rt::ServiceCall marker("files", path.filename().string());
    auto text = safewrite::read_file(path, limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::vector<HomePeerRegistration> load_home_peers_at(const fs::path& path) {
    auto text = read_small_file(path);
    if (!text) return {};
    // The list is decoded as a whole, so one record that does not fit gives an empty list, the
    // same answer as for a missing file.
    auto list = records::decode<std::vector<HomePeerRegistration>>(std::string_view(*text));
    return list ? std::move(*list) : std::vector<HomePeerRegistration>{};
}

std::vector<HomePeerRegistration> load_home_peers() {
    auto path = home_peers_path();
    return path ? load_home_peers_at(*path) : std::vector<HomePeerRegistration>{};
}

// Falls back to an empty map in the same way as the registrations, so no health record is an
// ordinary state for callers.
HomePeerHealth load_home_peer_health_at(const fs::path& path) {
    auto text = read_small_file(path);
    if (!text) return {};
    auto map = records::decode<HomePeerHealth>(std::string_view(*text));
    return map ? std::move(*map) : HomePeerHealth{};
}

HomePeerHealth load_home_peer_health() {
    auto path = home_peer_health_path();
    return path ? load_home_peer_health_at(*path) : HomePeerHealth{};
}

RecordResult<void> save_home_peer_health(const HomePeerHealth& health) {
    auto root = identity_root();
    if (!root) return std::unexpected(root.error());
    auto text = records::dump(records::encode(health), 2);
    if (!text) return std::unexpected(RecordError::other(text.error().message));
    // This name must stay equal to the one in home_peer_health_path, or saved health would not be
    // found by the next load.
    if (auto w = safewrite::write_with_mode(*root / "home-peer-health.json", *text, 0600); !w)
        return std::unexpected(RecordError::from(w.error()));
    return {};
}

std::optional<std::uint64_t> unix_millis(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    if (since.count() < 0) return std::nullopt;
    // Cuts off parts of a millisecond: 1.9995 s gives 1999.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return static_cast<std::uint64_t>(ms);  // a system_clock in nanoseconds cannot overflow this
}

// Works from the outside in. Metrics that are missing, old or unreadable mean Offline; a relay not
// set up for full copies is Online; otherwise the replication status decides between Syncing and
// Ready.
HomePeerState relay_home_peer_state(const vyrn_relay_protocol::config::RelayConfig& config,
                                    std::chrono::system_clock::time_point now) {
    vyrn_rt::ServiceCall marker("files", "relay state");
    using namespace std::chrono;
    using vyrn_relay_protocol::config::DeviceRole;

    struct stat st {};
    if (::stat((config.state_dir / "metrics.json").c_str(), &st) != 0)
        return HomePeerState::Offline;
    const auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    // The age of the metrics file stands for the relay being alive. Exactly five seconds still
    // counts, six do not. A file time ahead of now gives a negative age and passes.
    if (now - modified > seconds(5)) return HomePeerState::Offline;
    // Just the success of the load matters here; the values are not used.
    if (!vyrn_relay_protocol::load_metrics(config.state_dir)) return HomePeerState::Offline;
    if (config.role != DeviceRole::AlwaysOn || !config.full_replication)
        return HomePeerState::Online;

    auto text = read_small_file(config.replication_status_path());
    // The relay is known to be running at this point, so a missing or unreadable status means that
    // the copy is not confirmed, not that the peer is offline.
    if (!text) return HomePeerState::Syncing;
    auto status = records::parse_value<records::json>(*text);
    if (!status || !status->is_object()) return HomePeerState::Syncing;

    auto state = status->find("state");
    // The type is tested before the value, so a status of another shape leads to Syncing. The same
    // holds for the flag below.
    const bool ready = state != status->end() && state->is_string() && *state == "ready";
    auto full = status->find("full_content_replication");
    const bool full_copy = full != status->end() && full->is_boolean() && full->get<bool>();

    // A missing time counts as the epoch, so the record is as old as the clock; a clock before
    // the epoch cannot tell age and counts as fresh.
    auto updated = status->find("updated_at_ms");
    // A time stored as negative, as a fraction or as text is treated like a missing one.
    const std::uint64_t at = updated != status->end() && updated->is_number_unsigned()
                                 ? updated->get<std::uint64_t>()
                                 : 0;
    const std::uint64_t now_ms = unix_millis(now).value_or(0);
    // The comparison comes before the subtraction because both numbers are unsigned: a record
    // ahead of the clock gets age 0 instead of a huge one. Written at 10000, it is fresh at 15000
    // and stale at 15001.
    const bool fresh = (at >= now_ms ? 0 : now_ms - at) <= 5000;
    // All three must hold. A relay that stopped updating its status falls back from Ready to
    // Syncing after five seconds, even if the last state said "ready".
    return ready && full_copy && fresh ? HomePeerState::Ready : HomePeerState::Syncing;
}

}  // namespace settings::sections::devices_sync
