/*
 * Keeps the list of language-model providers in memory as a ProviderConfig and on disk as one JSON
 * file, with the describe() tables fixing the names used there. Both ways of loading end in
 * load_checked_from(), which reads the file, rescues single profiles from a damaged one and writes
 * them back through save_to(). Callers change the list with upsert() and remove(), and their
 * changes reach the disk only when they save. validation_errors() just reports: save_to() does not
 * call it, so a configuration with mistakes can still be stored.
 */
#include "modelhosts/modelhosts.hpp"

#include <basedirs/basedirs.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <safewrite/safewrite.h>
#include <safewrite/stored.h>
#include <vyrn_rt/log.h>

#include <accounts/ids.hpp>
#include <algorithm>
#include <chrono>
#include <set>
#include <textutil/textutil.hpp>

namespace modelhosts {
namespace {

namespace fs = std::filesystem;

using textutil::trim;

// Four random bytes as eight lower-case hex digits, zero-padded so the length is fixed: 0a ff 00
// 3c gives "0aff003c".
std::string random_suffix() {
    unsigned char bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        auto t =
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        // When the random source fails, the low 32 bits of the clock are used, lowest byte first:
        // 0x12345678 ends up as "78563412".
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Scheme of an absolute URL with a host ("https://host..."), lower-cased; none otherwise.
std::optional<std::string> url_scheme(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme = textutil::ascii_lower(url.substr(0, colon));
    auto rest = url.substr(colon + 3);
    auto host_end = rest.find_first_of("/?#");
    if (rest.substr(0, host_end).empty()) return std::nullopt;
    // A blank anywhere counts, even before the scheme or in the path, so an endpoint pasted with a
    // trailing space is reported as not being an address.
    if (url.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    return scheme;
}

}  // namespace

// The same two texts stand in the describe() table for this enum, so a change to one has to be
// made in the other.
std::string_view wire_text(ProviderProtocol protocol) {
    return protocol == ProviderProtocol::anthropic ? "anthropic" : "openai-compatible";
}

std::string_view label(ProviderProtocol protocol) {
    return protocol == ProviderProtocol::anthropic ? "Anthropic" : "OpenAI-compatible";
}

std::string_view label(ProviderLocality locality) {
    switch (locality) {
        case ProviderLocality::hosted:
            return "Hosted provider";
        case ProviderLocality::this_device:
            return "This device (local)";
        case ProviderLocality::private_network:
            return "Private network";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "Hosted provider";
}

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid. A protocol text not listed here makes the profile holding it fail to decode.
const records::Enum<ProviderProtocol>& describe(records::tag<ProviderProtocol>) {
    static const records::Enum<ProviderProtocol> e{
        "ProviderProtocol",
        {{ProviderProtocol::openai_compatible, "openai-compatible"},
         {ProviderProtocol::anthropic, "anthropic"}}};
    return e;
}

// These are the texts kept in the file, apart from the ones label() shows to people; changing one
// would stop existing files from reading.
const records::Enum<ProviderLocality>& describe(records::tag<ProviderLocality>) {
    static const records::Enum<ProviderLocality> e{
        "ProviderLocality",
        {{ProviderLocality::hosted, "hosted"},
         {ProviderLocality::this_device, "this_device"},
         {ProviderLocality::private_network, "private_network"}}};
    return e;
}

// The quoted names are the keys in the stored file, so a member can be renamed freely but its key
// cannot. The defaults let entries written without those keys still load.
const records::Record<ModelDescriptor>& describe(records::tag<ModelDescriptor>) {
    static const records::Record<ModelDescriptor> r{
        "ModelDescriptor",
        records::lenient,
        {
            records::field("id", &ModelDescriptor::id),
            records::field("label", &ModelDescriptor::label).defaults_to(""),
            records::field("version", &ModelDescriptor::version),
            records::field("vision", &ModelDescriptor::vision).defaults_to(false),
            records::field("face_recognition", &ModelDescriptor::face_recognition)
                .defaults_to(false),
            records::field("context_window", &ModelDescriptor::context_window).defaults_to(0),
            records::field("chat", &ModelDescriptor::chat).defaults_to(false),
        }};
    return r;
}

// Unlike label or endpoint, id and protocol are given no default: neither has a value that could
// stand in for a lost one.
const records::Record<ProviderProfile>& describe(records::tag<ProviderProfile>) {
    static const records::Record<ProviderProfile> r{
        "ProviderProfile",
        records::lenient,
        {
            records::field("id", &ProviderProfile::id),
            records::field("label", &ProviderProfile::label).defaults_to(""),
            records::field("endpoint", &ProviderProfile::endpoint).defaults_to(""),
            records::field("protocol", &ProviderProfile::protocol),
            records::field("enabled", &ProviderProfile::enabled).defaults_to(true),
            records::field("locality", &ProviderProfile::locality)
                .defaults_to(ProviderLocality::hosted),
            records::field("models", &ProviderProfile::models).defaults_to({}),
            records::field("selected_model", &ProviderProfile::selected_model),
        }};
    return r;
}

const records::Record<ProviderConfig>& describe(records::tag<ProviderConfig>) {
    static const records::Record<ProviderConfig> r{
        "ProviderConfig",
        records::lenient,
        {
            records::field("profiles", &ProviderConfig::profiles).defaults_to({}),
            records::field("default_provider", &ProviderConfig::default_provider),
        }};
    return r;
}

// The id is the protocol's wire text, a dash and the random suffix, as in "anthropic-0aff003c". It
// has to differ between calls because upsert() would otherwise replace the earlier provider.
ProviderProfile ProviderProfile::hosted(ProviderProtocol protocol) {
    ProviderProfile p;
    p.protocol = protocol;
    p.locality = ProviderLocality::hosted;
    p.enabled = true;
    if (protocol == ProviderProtocol::anthropic) {
        p.id = "anthropic-" + random_suffix();
        p.label = "Anthropic";
        p.endpoint = "https://api.anthropic.com/v1";
    } else {
        p.id = "openai-compatible-" + random_suffix();
        p.label = "OpenAI-compatible";
        p.endpoint = "https://api.openai.com/v1";
    }
    return p;
}

// The id is fixed, so passing this profile to upsert() again replaces the entry instead of adding
// a second. Its plain http endpoint passes validation_errors() only because the locality is
// this_device.
ProviderProfile ProviderProfile::local_vllm() {
    ProviderProfile p;
    p.id = "local-vllm";
    p.label = "Local models";
    p.endpoint = "http://127.0.0.1:8000/v1";
    p.protocol = ProviderProtocol::openai_compatible;
    p.enabled = false;
    p.locality = ProviderLocality::this_device;
    return p;
}

// Neither the id nor enabled matters here, so a profile a person added for this device qualifies
// too.
bool ProviderProfile::is_local_vllm_candidate() const {
    return locality == ProviderLocality::this_device &&
           protocol == ProviderProtocol::openai_compatible;
}

std::string ProviderProfile::display_label() const {
    auto t = trim(label);
    if (!t.empty()) return std::string(t);
    // The namespace is spelled out because the member named label hides the free function inside
    // this class.
    return std::string(modelhosts::label(protocol));
}

std::optional<fs::path> ProviderConfig::path() {
    auto dir = basedirs::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "vyrn" / "model-providers.json";
}

ProviderConfig ProviderConfig::load() {
    auto file = path();
    // Without a configuration directory there is nothing to read, so this is an ordinary empty
    // start and is not logged.
    if (!file) return {};
    return load_from(*file);
}

namespace {

// Strict reading: one profile that does not decode fails the whole text, which is then treated as
// damage and goes to salvaged_providers(). Only the message of the error is passed on, as it ends
// up in the log.
std::expected<ProviderConfig, std::string> decode_file(std::string_view text) {
    auto decoded = records::decode<ProviderConfig>(text);
    if (!decoded) return std::unexpected(decoded.error().message);
    return std::move(*decoded);
}

// The providers a damaged file still holds: each profile that reads whole on its own, once
// per id, and the default when it names one of them.
ProviderConfig salvaged_providers(std::string_view text) {
    ProviderConfig config;
    // Works on text that may be cut off or malformed; when not even an object comes out of it, the
    // result is empty.
    const auto doc = records::salvage(text);
    if (!doc.is_object()) return config;
    // Each entry is decoded alone, so a bad one costs only itself. The find() check makes the
    // first of two equal ids win, since upsert() would let the later one replace it. An id that
    // upsert() refuses is dropped silently.
    if (auto it = doc.find("profiles"); it != doc.end() && it->is_array())
        for (const auto& entry : *it)
            if (auto profile = records::decode<ProviderProfile>(entry);
                profile && !config.find(profile->id))
                (void)config.upsert(std::move(*profile));
    // Has to follow the profiles: the default is kept only if the provider it names was rescued,
    // so the result never points at a missing one.
    if (auto it = doc.find("default_provider"); it != doc.end() && it->is_string())
        if (config.find(it->get_ref<const std::string&>()))
            config.default_provider = it->get<std::string>();
    return config;
}

}  // namespace

// Turns an error into an empty configuration plus a log entry. Saving that result would replace a
// file that was merely unreadable for the moment, which is why code that saves uses
// load_checked_from().
ProviderConfig ProviderConfig::load_from(const fs::path& file) {
    auto loaded = load_checked_from(file);
    if (loaded) return std::move(*loaded);
    vyrn_rt::log::warn("vyrn::modelhosts", "could not read the provider file; using no providers",
                       {{"path", file.string()}, {"error", loaded.error().message}});
    return {};
}

std::expected<ProviderConfig, Error> ProviderConfig::load_checked() {
    auto file = path();
    if (!file) return ProviderConfig{};
    return load_checked_from(*file);
}

std::expected<ProviderConfig, Error> ProviderConfig::load_checked_from(const fs::path& file) {
    // Kept aside, so nothing writes over it, and what it still holds is written back in its
    // place: the next change goes ahead instead of being refused until the file is removed.
    const safewrite::Recovery<ProviderConfig> recovery{
        .salvage = [](std::string_view text) -> std::optional<ProviderConfig> {
            auto kept = salvaged_providers(text);
            // With no profile rescued there is nothing to write back, so the file's place stays
            // empty until the next save.
            if (kept.profiles.empty()) return std::nullopt;
            return kept;
        },
        .write_back = [&](const ProviderConfig& config) -> std::expected<void, std::string> {
            // Goes through save_to() so the restored file gets the same format and mode as a
            // normal save.
            if (auto saved = save_to(config, file); !saved)
                return std::unexpected(saved.error().message);
            return {};
        },
    };
    // Three outcomes come back: an error when the file cannot be read for now, a value, or a
    // damage record with or without a rescued value.
    auto found = safewrite::read_stored<ProviderConfig>(file, decode_file, recovery);
    if (!found)
        return std::unexpected(
            Error{"the provider file could not be read: " + found.error().code.message()});
    // Logged before the write-back is checked, so the name of the kept file is on record even when
    // this call then fails.
    if (const auto& damage = found->damage)
        vyrn_rt::log::warn("vyrn::modelhosts",
                           found->value ? "the provider file is damaged; kept aside and went on "
                                          "with the providers it still holds"
                                        : "the provider file is damaged; kept aside and started "
                                          "with no providers",
                           {{"path", file.string()},
                            {"error", damage->reason},
                            {"kept_as", damage->kept_as.filename().string()},
                            {"providers_read", found->value ? found->value->profiles.size() : 0}});
    // The damaged file has already been moved, and its rescued providers are not in its place.
    // Returning them as a success would hide that the disk no longer holds them.
    if (found->damage && !found->damage->write_back_error.empty())
        return std::unexpected(
            Error{"the provider file was damaged and what it still holds "
                  "could not be written back: " +
                  found->damage->write_back_error});
    // No value means there was no file, or a damaged one with nothing left to rescue; both start
    // empty.
    return found->value.value_or(ProviderConfig{});
}

std::expected<void, Error> ProviderConfig::save(const ProviderConfig& config) {
    auto file = path();
    // An error here, although load() accepts the same situation: the caller's changes would
    // otherwise vanish unnoticed.
    if (!file) return std::unexpected(Error{"no configuration directory"});
    return save_to(config, *file);
}

std::expected<void, Error> ProviderConfig::save_to(const ProviderConfig& config,
                                                   const fs::path& file) {
    auto text = records::encode_text(config, 2);
    // Encoding is finished before the file is touched, so a failure here leaves the stored one as
    // it was.
    if (!text) return std::unexpected(Error{text.error().message});
    *text += '\n';
    auto w = safewrite::write_creating_parent_with_mode(file, *text, 0600);
    if (!w) return std::unexpected(Error{w.error().what()});
    return {};
}

// The id is checked first, and a refusal leaves the list unchanged. A replaced profile keeps its
// position; a new one goes last, which may move the others in memory and make pointers from find()
// stale. Label, endpoint and models are not examined here.
std::expected<void, std::string> ProviderConfig::upsert(ProviderProfile profile) {
    if (auto ok = accounts::check_id(profile.id, "provider id"); !ok) return ok;
    if (auto* existing = find(profile.id))
        *existing = std::move(profile);
    else
        profiles.push_back(std::move(profile));
    return {};
}

// An id that is not in the list changes nothing there. Clearing the default keeps it from naming a
// provider that is gone.
void ProviderConfig::remove(std::string_view id) {
    std::erase_if(profiles, [&](const ProviderProfile& p) { return p.id == id; });
    if (default_provider && *default_provider == id) default_provider.reset();
}

// Returns the first match, or null. The pointer leads into profiles and holds only until that
// vector is changed.
const ProviderProfile* ProviderConfig::find(std::string_view id) const {
    for (const auto& p : profiles)
        if (p.id == id) return &p;
    return nullptr;
}

// The writable twin, which upsert() uses to replace a profile in place. An id changed through it
// does not pass check_id().
ProviderProfile* ProviderConfig::find(std::string_view id) {
    for (auto& p : profiles)
        if (p.id == id) return &p;
    return nullptr;
}

// Collects all findings instead of stopping at the first: profile by profile in list order, then
// the default. Disabled profiles are checked as well.
std::vector<ValidationError> ProviderConfig::validation_errors() const {
    std::vector<ValidationError> out;
    std::set<std::string> seen;
    for (const auto& p : profiles) {
        auto name = p.display_label();
        if (auto ok = accounts::check_id(p.id, "provider id"); !ok) out.push_back({ok.error()});
        // Each repeat after the first is reported, so an id used three times gives two messages.
        if (!seen.insert(p.id).second)
            out.push_back({fmt::format("provider id \"{}\" is used more than once", p.id)});
        if (trim(p.label).empty()) out.push_back({fmt::format("\"{}\" has no name", name)});
        auto scheme = url_scheme(p.endpoint);
        // Tested before the scheme, because url_scheme() also returns none for a blank endpoint
        // and the vaguer message would appear.
        if (trim(p.endpoint).empty()) {
            out.push_back({fmt::format("\"{}\" has no endpoint", name)});
        } else if (!scheme || (*scheme != "https" && *scheme != "http")) {
            out.push_back(
                {fmt::format("the endpoint of \"{}\" is not an http or https address", name)});
        } else if (*scheme == "http" && p.locality == ProviderLocality::hosted) {
            out.push_back({fmt::format("the endpoint of \"{}\" must use HTTPS", name)});
        }
        // Having no selected model is fine at this point; only the default provider needs one.
        // With an empty model list, any selection is reported.
        if (p.selected_model &&
            std::none_of(p.models.begin(), p.models.end(),
                         [&](const ModelDescriptor& m) { return m.id == *p.selected_model; }))
            out.push_back({fmt::format("the model \"{}\" of \"{}\" is not in its model list",
                                       *p.selected_model, name)});
    }
    if (default_provider) {
        const ProviderProfile* d = find(*default_provider);
        // Only the first problem of the default is given: one naming a fresh local_vllm() profile
        // is reported as disabled, not also as lacking a model.
        if (d == nullptr)
            out.push_back(
                {fmt::format("the default provider \"{}\" does not exist", *default_provider)});
        else if (!d->enabled)
            out.push_back(
                {fmt::format("the default provider \"{}\" is disabled", d->display_label())});
        else if (!d->selected_model)
            out.push_back(
                {fmt::format("the default provider \"{}\" has no model", d->display_label())});
    }
    return out;
}

}  // namespace modelhosts
