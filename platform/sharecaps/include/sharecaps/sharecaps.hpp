#pragma once
// The workspace access record: which extra capabilities principals hold in each workspace, as
// the collaboration session writes it to "<config dir>/vyrn/state.json". Read-only here.
//
// JSON: enumerations are externally tagged ("Grant", {"App": "org.example"}); records may also
// be arrays of their values in field order. `TreeView` and `WsView` skip unknown keys;
// `CapOverride` and the `Action` scope refuse them ("unknown field ...").

#include <records/records.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sharecaps {

enum class WorkspaceRole { Owner, Editor, Commenter, Viewer, Denied };
enum class ResourceKind { Note, File, Cluster, Kanban, ChatLog };
enum class Effect { Grant, Restrict };
enum class Verb { Read, Comment, Write, Invite, Admin };

namespace principal {
struct Person {
    std::string id;
    bool operator==(const Person&) const = default;
};
struct App {
    std::string id;
    bool operator==(const App&) const = default;
};
struct Agent {
    std::string id;
    bool operator==(const Agent&) const = default;
};
struct Token {
    std::string id;
    bool operator==(const Token&) const = default;
};
struct Room {
    std::string id;
    bool operator==(const Room&) const = default;
};
}  // namespace principal
using Principal = std::variant<principal::Person, principal::App, principal::Agent,
                               principal::Token, principal::Room>;

namespace subject {
struct Role {
    WorkspaceRole role = WorkspaceRole::Viewer;
    bool operator==(const Role&) const = default;
};
struct User {
    std::array<std::uint8_t, 32> key{};
    bool operator==(const User&) const = default;
};
struct Principal {
    sharecaps::Principal principal;
    bool operator==(const Principal&) const = default;
};
}  // namespace subject
using Subject = std::variant<subject::Role, subject::User, subject::Principal>;

namespace scope {
struct Workspace {
    bool operator==(const Workspace&) const = default;
};
struct App {
    std::string id;
    bool operator==(const App&) const = default;
};
struct ResourceType {
    ResourceKind kind = ResourceKind::Note;
    bool operator==(const ResourceType&) const = default;
};
struct ResourceInstance {
    std::string uuid;
    bool operator==(const ResourceInstance&) const = default;
};
struct FsPath {
    std::string path;
    bool operator==(const FsPath&) const = default;
};
struct Device {
    std::string name;
    bool operator==(const Device&) const = default;
};
struct NetHost {
    std::string host;
    bool operator==(const NetHost&) const = default;
};
struct Action {
    std::string app;
    std::string action;
    bool operator==(const Action&) const = default;
};
struct Room {
    std::string id;
    bool operator==(const Room&) const = default;
};
struct FsRecord {
    std::string id;
    bool operator==(const FsRecord&) const = default;
};
}  // namespace scope
using Scope = std::variant<scope::Workspace, scope::App, scope::ResourceType,
                           scope::ResourceInstance, scope::FsPath, scope::Device, scope::NetHost,
                           scope::Action, scope::Room, scope::FsRecord>;

namespace expiry {
struct Never {
    bool operator==(const Never&) const = default;
};
struct AtUnix {
    std::uint64_t at = 0;
    bool operator==(const AtUnix&) const = default;
};
struct EndOfSession {
    bool operator==(const EndOfSession&) const = default;
};
struct AfterUse {
    bool operator==(const AfterUse&) const = default;
};
}  // namespace expiry
using Expiry = std::variant<expiry::Never, expiry::AtUnix, expiry::EndOfSession, expiry::AfterUse>;

struct CapOverride {
    Subject subject;
    Scope scope;
    Effect effect = Effect::Grant;
    Verb verb = Verb::Read;
    std::string id;
    Expiry expiry;  // Never when absent
    std::optional<Principal> granted_by;
    bool operator==(const CapOverride&) const = default;
};

struct WsView {
    std::string name;
    std::vector<CapOverride> capabilities;
    bool operator==(const WsView&) const = default;
};

struct TreeView {
    std::vector<WsView> workspaces;
    bool operator==(const TreeView&) const = default;
};

// Why the record could not be had: no file (or no configuration directory), or text that is
// not a valid record. Both mean "unavailable" to a reader; the message says which.
struct LoadError {
    enum class Kind { missing, invalid } kind;
    std::string message;
};

// "<config dir>/vyrn/state.json", or none without a configuration directory.
std::optional<std::filesystem::path> state_path();
std::expected<TreeView, LoadError> load_tree_view();
std::expected<TreeView, LoadError> load_tree_view_from(const std::filesystem::path& file);
// Decodes the record from JSON text; the error is the decoder's message.
records::Result<TreeView> decode_tree_view(std::string_view text);

// The variants' descriptions sit in the namespaces of their alternatives, where the codec's
// argument-dependent lookup finds them.
namespace principal {
const records::Tagged<sharecaps::Principal>& describe(records::tag<sharecaps::Principal>);
}
namespace subject {
const records::Tagged<sharecaps::Subject>& describe(records::tag<sharecaps::Subject>);
}
namespace scope {
const records::Tagged<sharecaps::Scope>& describe(records::tag<sharecaps::Scope>);
}
namespace expiry {
const records::Tagged<sharecaps::Expiry>& describe(records::tag<sharecaps::Expiry>);
}

const records::Enum<WorkspaceRole>& describe(records::tag<WorkspaceRole>);
const records::Enum<ResourceKind>& describe(records::tag<ResourceKind>);
const records::Enum<Effect>& describe(records::tag<Effect>);
const records::Enum<Verb>& describe(records::tag<Verb>);
const records::Record<CapOverride>& describe(records::tag<CapOverride>);
const records::Record<WsView>& describe(records::tag<WsView>);
const records::Record<TreeView>& describe(records::tag<TreeView>);

}  // namespace sharecaps
