/*
 * Loads the workspace access record and turns its JSON into typed values. load_tree_view finds the
 * path, load_tree_view_from reads the file, and decode_tree_view hands the text to the codec. The
 * codec is driven by the describe tables, from TreeView through WsView and CapOverride down to the
 * variants and enumerations. Each table is a function-local static, built on first use and
 * returned by reference, so callers share one copy. Failures come back as a LoadError value.
 */
#include "sharecaps/sharecaps.hpp"

#include <basedirs/basedirs.h>
#include <safewrite/read.h>

#include <algorithm>
#include <cctype>

namespace sharecaps {
namespace {

// A UUID in text form: 32 hexadecimal digits, either plain or grouped 8-4-4-4-12 with hyphens.
bool is_uuid_text(std::string_view s) {
    // The cast is needed because isxdigit is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (s.size() == 32) return std::all_of(s.begin(), s.end(), hex);
    if (s.size() != 36) return false;
    // The 36 characters are 32 digits and 4 hyphens. The first hyphen is at index 8 and each later
    // one follows 4 digits, at 13, 18 and 23, which leaves 12 digits at the end.
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !hex(s[i])) return false;
    }
    return true;
}

// Codec for a string member that must hold a UUID; the scope table uses it for ResourceInstance. A
// value that is not a string is a type error, a string of the wrong form is a value error, and in
// both cases the output is left untouched.
struct UuidText {
    static records::Status read(const records::json& j, std::string& out) {
        if (!j.is_string()) return std::unexpected(records::invalid_type(j, expecting()));
        const auto& s = j.get_ref<const std::string&>();
        if (!is_uuid_text(s)) return std::unexpected(records::invalid_value(j, expecting()));
        // The text is stored as written. The same UUID in other letter case or without hyphens
        // therefore compares as a different ResourceInstance.
        out = s;
        return {};
    }
    static records::json write(const std::string& v) { return records::json(v); }
    static std::string expecting() { return "UUID"; }
};

}  // namespace

namespace principal {
// The quoted names are the tags found in the JSON. Renaming a C++ type leaves the format alone,
// while changing a string here changes which files can be read.
const records::Tagged<sharecaps::Principal>& describe(records::tag<sharecaps::Principal>) {
    static const records::Tagged<sharecaps::Principal> t{
        "Principal",
        records::newtype<Person>("Person", &Person::id),
        records::newtype<App>("App", &App::id),
        records::newtype<Agent>("Agent", &Agent::id),
        records::newtype<Token>("Token", &Token::id),
        records::newtype<Room>("Room", &Room::id)};
    return t;
}
}  // namespace principal

namespace subject {
// Inside this namespace a bare Principal means the wrapper struct, so the variant is written with
// its full name. The two nest in the JSON, as in {"Principal": {"App": "org.example"}}.
const records::Tagged<sharecaps::Subject>& describe(records::tag<sharecaps::Subject>) {
    static const records::Tagged<sharecaps::Subject> t{
        "Subject", records::newtype<Role>("Role", &Role::role),
        records::newtype<User>("User", &User::key),
        records::newtype<Principal>("Principal", &Principal::principal)};
    return t;
}
}  // namespace subject

namespace scope {
// Workspace carries no value and is written as a bare string. ResourceInstance is the one
// alternative here given its own codec, so its text is checked as a UUID. Action has two named
// members and refuses others, as in {"Action": {"app": "a", "action": "b"}}.
const records::Tagged<sharecaps::Scope>& describe(records::tag<sharecaps::Scope>) {
    static const records::Tagged<sharecaps::Scope> t{
        "Scope",
        records::unit<Workspace>("Workspace"),
        records::newtype<App>("App", &App::id),
        records::newtype<ResourceType>("ResourceType", &ResourceType::kind),
        records::newtype<ResourceInstance, UuidText>("ResourceInstance", &ResourceInstance::uuid),
        records::newtype<FsPath>("FsPath", &FsPath::path),
        records::newtype<Device>("Device", &Device::name),
        records::newtype<NetHost>("NetHost", &NetHost::host),
        records::struct_variant<Action>(
            "Action", records::strict,
            {records::field("app", &Action::app), records::field("action", &Action::action)}),
        records::newtype<Room>("Room", &Room::id),
        records::newtype<FsRecord>("FsRecord", &FsRecord::id)};
    return t;
}
}  // namespace scope

namespace expiry {
// AtUnix alone carries a value, an unsigned number as in {"AtUnix": 60}; the other three are bare
// names.
const records::Tagged<sharecaps::Expiry>& describe(records::tag<sharecaps::Expiry>) {
    static const records::Tagged<sharecaps::Expiry> t{
        "Expiry", records::unit<Never>("Never"), records::newtype<AtUnix>("AtUnix", &AtUnix::at),
        records::unit<EndOfSession>("EndOfSession"), records::unit<AfterUse>("AfterUse")};
    return t;
}
}  // namespace expiry

// Roles are matched by name, not by number, so reordering the enumerators does not change what a
// stored file means. A new enumerator needs a row here to be readable.
const records::Enum<WorkspaceRole>& describe(records::tag<WorkspaceRole>) {
    static const records::Enum<WorkspaceRole> e{"WorkspaceRole",
                                                {{WorkspaceRole::Owner, "Owner"},
                                                 {WorkspaceRole::Editor, "Editor"},
                                                 {WorkspaceRole::Commenter, "Commenter"},
                                                 {WorkspaceRole::Viewer, "Viewer"},
                                                 {WorkspaceRole::Denied, "Denied"}}};
    return e;
}

// These names appear as the value of a ResourceType scope, as in {"ResourceType": "Note"}.
const records::Enum<ResourceKind>& describe(records::tag<ResourceKind>) {
    static const records::Enum<ResourceKind> e{"ResourceKind",
                                               {{ResourceKind::Note, "Note"},
                                                {ResourceKind::File, "File"},
                                                {ResourceKind::Cluster, "Cluster"},
                                                {ResourceKind::Kanban, "Kanban"},
                                                {ResourceKind::ChatLog, "ChatLog"}}};
    return e;
}

const records::Enum<Effect>& describe(records::tag<Effect>) {
    static const records::Enum<Effect> e{
        "Effect", {{Effect::Grant, "Grant"}, {Effect::Restrict, "Restrict"}}};
    return e;
}

const records::Enum<Verb>& describe(records::tag<Verb>) {
    static const records::Enum<Verb> e{"Verb",
                                       {{Verb::Read, "Read"},
                                        {Verb::Comment, "Comment"},
                                        {Verb::Write, "Write"},
                                        {Verb::Invite, "Invite"},
                                        {Verb::Admin, "Admin"}}};
    return e;
}

// An unknown field is an error, because skipping it could misread what the entry grants or
// restricts. The error ends the whole load, not just this entry. Subject, scope, effect and verb
// have no default. The order of the fields is part of the format, since a record may also be an
// array of values; inserting one in the middle would shift those after it.
const records::Record<CapOverride>& describe(records::tag<CapOverride>) {
    static const records::Record<CapOverride> r{
        "CapOverride",
        records::strict,
        {
            records::field("subject", &CapOverride::subject),
            records::field("scope", &CapOverride::scope),
            records::field("effect", &CapOverride::effect),
            records::field("verb", &CapOverride::verb),
            records::field("id", &CapOverride::id).defaults_to(""),
            records::field("expiry", &CapOverride::expiry).defaults_to(expiry::Never{}),
            records::field("granted_by", &CapOverride::granted_by),
        }};
    return r;
}

// Both fields have defaults, so an empty object is a workspace with an empty name and no
// capabilities.
const records::Record<WsView>& describe(records::tag<WsView>) {
    static const records::Record<WsView> r{
        "WsView",
        records::lenient,
        {
            records::field("name", &WsView::name).defaults_to(""),
            records::field("capabilities", &WsView::capabilities).defaults_to({}),
        }};
    return r;
}

// An empty object decodes to a tree without workspaces. That is a success, unlike a file that
// cannot be read.
const records::Record<TreeView>& describe(records::tag<TreeView>) {
    static const records::Record<TreeView> r{
        "TreeView",
        records::lenient,
        {records::field("workspaces", &TreeView::workspaces).defaults_to({})}};
    return r;
}

// Only builds the path; whether the file exists shows when it is read.
std::optional<std::filesystem::path> state_path() {
    auto dir = basedirs::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "vyrn" / "state.json";
}

records::Result<TreeView> decode_tree_view(std::string_view text) {
    return records::decode<TreeView>(text);
}

std::expected<TreeView, LoadError> load_tree_view_from(const std::filesystem::path& file) {
    auto text = safewrite::read_file(file);
    // Any failed read is reported as missing, whatever its cause, so invalid is kept for text that
    // was read but did not decode.
    if (!text)
        return std::unexpected(
            LoadError{LoadError::Kind::missing, "could not read " + file.string()});
    auto decoded = decode_tree_view(*text);
    if (!decoded)
        return std::unexpected(LoadError{LoadError::Kind::invalid, decoded.error().message});
    // The decoder's result has its own type, so the tree is moved out of it instead of being
    // copied.
    return std::move(*decoded);
}

// Without a configuration directory there is no path to try, and the caller gets the same kind of
// error as for an absent file, with a different message.
std::expected<TreeView, LoadError> load_tree_view() {
    auto path = state_path();
    if (!path)
        return std::unexpected(LoadError{LoadError::Kind::missing, "no configuration directory"});
    return load_tree_view_from(*path);
}

}  // namespace sharecaps
