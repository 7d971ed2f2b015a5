/*
 * Reads the relay's TOML configuration into a RelayConfig and answers small questions about it.
 * Loading has two stages: load fetches the file under a size limit, then hands the text to parse,
 * which starts from the defaults and overwrites the keys it finds. Wrong types are noted in a
 * Reader while parsing goes on and are checked once at the end, so a caller gets either a complete
 * configuration or one error, not a half-filled result.
 */
#include "vyrn_relay_protocol/config.h"

#include <safewrite/read.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vyrn_relay_protocol::config {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

// Typed access to table keys with one shared error. An absent key leaves the caller's default
// untouched, and so does a wrong type, which is also recorded.
struct Reader {
    std::string error;

    // Keeps only the first problem, so the message names the earliest bad key in the order parse
    // checks them, not in file order.
    void bad(std::string_view where, std::string_view want) {
        if (error.empty()) error = std::string(where) + " must be " + std::string(want);
    }

    void boolean(const toml::table& t, std::string_view key, std::string_view where, bool& out) {
        const toml::node* n = t.get(key);
        if (!n) return;
        // value_exact does no conversion: the integer 1 isn't taken for true.
        if (auto v = n->value_exact<bool>())
            out = *v;
        else
            bad(where, "true or false");
    }

    void text(const toml::table& t, std::string_view key, std::string_view where,
              std::string& out) {
        const toml::node* n = t.get(key);
        if (!n) return;
        if (auto v = n->value_exact<std::string>())
            out = *v;
        else
            bad(where, "a string");
    }
};

// Names a nested key for error messages: ("workspaces", 1, "peers") gives "workspaces[1].peers",
// counting from 0.
std::string place(std::string_view key, size_t index, std::string_view member) {
    return std::string(key) + "[" + std::to_string(index) + "]." + std::string(member);
}

}  // namespace

fs::path default_config_path() {
    const char* env = std::getenv("VYRN_RELAY_CONFIG");
    // A variable set to the empty string counts as unset.
    return (env && *env) ? fs::path(env) : fs::path(std::string(kDefaultConfigPath));
}

std::string_view role_text(DeviceRole role) {
    switch (role) {
        case DeviceRole::AlwaysOn:
            return "always-on";
        case DeviceRole::Hybrid:
            return "hybrid";
        case DeviceRole::Interactive:
            break;
    }
    return "interactive";
}

// The match is exact and case-sensitive: "Full" becomes Kind::Other with its text kept, so text()
// gives back the same word.
ReplicationPolicy ReplicationPolicy::parse(std::string_view text) {
    if (text == "workspace-only") return {Kind::WorkspaceOnly, {}};
    if (text == "on-demand") return {Kind::OnDemand, {}};
    if (text == "full") return {Kind::Full, {}};
    return {Kind::Other, std::string(text)};
}

std::string ReplicationPolicy::text() const {
    switch (kind) {
        case Kind::WorkspaceOnly:
            return "workspace-only";
        case Kind::OnDemand:
            return "on-demand";
        case Kind::Full:
            return "full";
        case Kind::Other:
            break;
    }
    return other;
}

std::expected<RelayConfig, ConfigError> RelayConfig::parse(std::string_view toml_text) {
    toml::table root;
    try {
        root = toml::parse(toml_text);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << e.description() << " (line " << e.source().begin.line << ", column "
            << e.source().begin.column << ")";
        return std::unexpected(ConfigError{ConfigError::Kind::Parse, msg.str()});
    }

    RelayConfig c;
    Reader r;
    if (const toml::node* n = root.get("role")) {
        auto v = n->value_exact<std::string>();
        if (v && *v == "interactive")
            c.role = DeviceRole::Interactive;
        else if (v && *v == "always-on")
            c.role = DeviceRole::AlwaysOn;
        else if (v && *v == "hybrid")
            c.role = DeviceRole::Hybrid;
        else
            r.bad("role", "\"interactive\", \"always-on\" or \"hybrid\"");
    }
    r.boolean(root, "inbound_relay", "inbound_relay", c.inbound_relay);
    r.boolean(root, "remote_control_relay", "remote_control_relay", c.remote_control_relay);
    r.boolean(root, "app_serving", "app_serving", c.app_serving);
    r.boolean(root, "compute", "compute", c.compute);
    r.boolean(root, "home_peer", "home_peer", c.home_peer);
    r.boolean(root, "full_replication", "full_replication", c.full_replication);
    std::string state_dir = c.state_dir.string();
    r.text(root, "state_dir", "state_dir", state_dir);
    // The default isn't empty, so only an explicit empty string in the file triggers this error.
    if (state_dir.empty()) r.bad("state_dir", "a non-empty path");
    c.state_dir = state_dir;
    std::string status_file;
    r.text(root, "replication_status_file", "replication_status_file", status_file);
    c.replication_status_file = status_file;

    if (const toml::node* n = root.get("workspaces")) {
        const toml::array* arr = n->as_array();
        if (!arr) r.bad("workspaces", "an array of tables");
        // A null arr makes the condition false at once, so a wrong type for workspaces skips the
        // loop.
        for (size_t i = 0; arr && i < arr->size(); ++i) {
            const toml::table* t = (*arr)[i].as_table();
            if (!t) {
                r.bad(place("workspaces", i, ""), "a table");
                break;
            }
            WorkspaceBinding b;
            const toml::node* id = t->get("workspace_id");
            // An absent id leaves idv empty and is refused like a negative one. The sign check
            // must come before the cast, which would turn -1 into 18446744073709551615.
            auto idv = id ? id->value_exact<int64_t>() : std::nullopt;
            if (!idv || *idv < 0)
                r.bad(place("workspaces", i, "workspace_id"), "a non-negative integer");
            else
                b.workspace_id = static_cast<std::uint64_t>(*idv);
            // Starting from the default text lets an absent key go through the same policy parsing
            // as a written one.
            std::string repl = "on-demand";
            r.text(*t, "replication", place("workspaces", i, "replication"), repl);
            b.replication = ReplicationPolicy::parse(repl);
            r.boolean(*t, "keep_available", place("workspaces", i, "keep_available"),
                      b.keep_available);
            if (const toml::node* p = t->get("peers")) {
                const toml::array* peers = p->as_array();
                bool ok = peers != nullptr;
                // Stops at the first entry that isn't a string. The peers gathered so far don't
                // matter, since the recorded error discards the whole configuration.
                for (size_t k = 0; ok && k < peers->size(); ++k) {
                    auto s = (*peers)[k].value_exact<std::string>();
                    if (s)
                        b.peers.push_back(*s);
                    else
                        ok = false;
                }
                if (!ok) r.bad(place("workspaces", i, "peers"), "an array of strings");
            }
            c.workspaces.push_back(std::move(b));
        }
    }
    if (!r.error.empty()) return std::unexpected(ConfigError{ConfigError::Kind::Parse, r.error});
    return c;
}

std::expected<RelayConfig, ConfigError> RelayConfig::load(const fs::path& path) {
    auto text = safewrite::read_file(path, kMaxConfigBytes);
    if (!text) {
        if (text.error().code == safewrite::Refusal::TooLarge)
            return std::unexpected(ConfigError{ConfigError::Kind::Parse,
                                               path.string() + ": file is larger than 1 MiB"});
        // Separate kinds let a caller tell a file that doesn't exist from one that can't be read,
        // through is_not_found().
        auto kind = safewrite::is_missing(text.error()) ? ConfigError::Kind::NotFound
                                                        : ConfigError::Kind::Io;
        return std::unexpected(
            ConfigError{kind, path.string() + ": " + text.error().code.message()});
    }
    auto c = parse(*text);
    // parse doesn't know the file name, so the path is put in front of its message here.
    if (!c) c.error().message = path.string() + ": " + c.error().message;
    return c;
}

fs::path RelayConfig::replication_status_path() const {
    // The fallback is worked out on each call, so a later change to state_dir moves the status
    // file with it.
    if (!replication_status_file.empty()) return replication_status_file;
    return state_dir / "replication-status.json";
}

// Several bindings can share an id, as parse doesn't refuse duplicates. An unknown id changes
// nothing, and only this object is edited, not the file.
void RelayConfig::remove_workspace(std::uint64_t workspace_id) {
    std::erase_if(workspaces,
                  [&](const WorkspaceBinding& b) { return b.workspace_id == workspace_id; });
}

}  // namespace vyrn_relay_protocol::config
