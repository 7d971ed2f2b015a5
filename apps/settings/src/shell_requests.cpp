// The requests the root widget carries out itself: opening a section, account form requests
// and the account connection test, the model-provider configuration and the update review.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "modelhosts/modelhosts.hpp"
#include "settings/prefs/utility.h"
#include "settings/resources/device_sections.h"
#include "settings/sections/updates/pane.h"
#include "settings/settings_app.h"
#include "vyrn_model_gateway/gateway.hpp"
#include "vyrn_rt/detached.h"
#include "vyrn_rt/log.h"

namespace settings {

using namespace vyrn_ui;

// One answer from the connection-test worker. Shared by the worker and the widget only; when
// the widget drops its end, the worker's answer simply goes nowhere.
struct SettingsApp::AccountCheckSlot {
    std::mutex mutex;
    std::optional<std::expected<std::string, std::string>> answer;
};

namespace {

constexpr std::string_view kAccountMismatch = "operation kind does not match account operation";
constexpr std::string_view kEndpointRefused =
    "provider endpoint must use https, or http on this device";

// Where an endpoint sends its requests: scheme, host and port as the connection would use
// them. Only the plain forms are accepted: no user part, a host of letters, digits, dots,
// dashes and underscores or a bracketed IPv6 address, and a numeric port.
struct EndpointOrigin {
    std::string scheme;
    std::string host;  // lower case; an IPv6 address without its brackets
    bool ipv6 = false;
    unsigned port = 0;
    bool operator==(const EndpointOrigin&) const = default;
};

std::optional<EndpointOrigin> parse_endpoint(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    EndpointOrigin o;
    o.scheme = ascii_lower(url.substr(0, sep));
    if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        o.host = ascii_lower(authority.substr(1, close - 1));
        o.ipv6 = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
        in6_addr a{};
        if (::inet_pton(AF_INET6, o.host.c_str(), &a) != 1) return std::nullopt;
    } else {
        auto colon = authority.find(':');
        o.host = ascii_lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
        bool plain = std::all_of(o.host.begin(), o.host.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_';
        });
        if (!plain) return std::nullopt;
    }
    if (o.host.empty()) return std::nullopt;
    if (port_text.empty()) {
        o.port = o.scheme == "https" ? 443 : 80;
    } else {
        if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(),
                                                 [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        o.port = static_cast<unsigned>(std::stoul(std::string(port_text)));
        if (o.port == 0 || o.port > 65535) return std::nullopt;
    }
    return o;
}

// The host is this device: "localhost", an IPv4 address in 127.0.0.0/8, or ::1 (also as an
// IPv4-mapped 127 address). Checked on the parsed address, so "127.0.0.1.example.com" is not.
bool is_loopback(const EndpointOrigin& o) {
    if (o.ipv6) {
        in6_addr a{};
        if (::inet_pton(AF_INET6, o.host.c_str(), &a) != 1) return false;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    if (o.host == "localhost") return true;
    in_addr a{};
    if (::inet_pton(AF_INET, o.host.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

// An API key goes to the endpoint, so one set from outside must be encrypted or stay on
// this device.
bool endpoint_allowed(const EndpointOrigin& o) {
    return o.scheme == "https" || (o.scheme == "http" && is_loopback(o));
}

bool same_host(const EndpointOrigin& a, const EndpointOrigin& b) {
    return a.host == b.host && a.port == b.port;
}

// Applies one provider change to `config`. Answers the provider whose stored API key must go
// once the configuration is saved, or none.
std::expected<std::optional<std::string>, std::string> apply_provider_change(
    modelhosts::ProviderConfig& config, const AgentProviderOperation& op) {
    using Result = std::expected<std::optional<std::string>, std::string>;
    const auto unavailable = [] {
        return Result(std::unexpected(std::string("provider is no longer available")));
    };

    if (auto* add = std::get_if<AgentProviderOperation::Add>(&op.value)) {
        std::string error;
        auto protocol = live::parse_provider_protocol(add->protocol, &error);
        if (!protocol) return std::unexpected(error);
        if (auto ok = config.upsert(modelhosts::ProviderProfile::hosted(*protocol)); !ok)
            return std::unexpected(ok.error());
        return std::nullopt;
    }
    if (auto* set = std::get_if<AgentProviderOperation::SetProtocol>(&op.value)) {
        auto* profile = config.find(set->id);
        if (!profile) return unavailable();
        std::string error;
        auto protocol = live::parse_provider_protocol(set->protocol, &error);
        if (!protocol) return std::unexpected(error);
        profile->protocol = *protocol;
        return std::nullopt;
    }
    if (auto* set = std::get_if<AgentProviderOperation::SetEnabled>(&op.value)) {
        auto* profile = config.find(set->id);
        if (!profile) return unavailable();
        profile->enabled = set->enabled;
        return std::nullopt;
    }
    if (auto* remove = std::get_if<AgentProviderOperation::Remove>(&op.value)) {
        if (!config.find(remove->id)) return unavailable();
        config.remove(remove->id);
        // The key goes only after the configuration without the profile is saved: a failed
        // save then leaves both the profile and its key.
        return remove->id;
    }
    if (auto* set = std::get_if<AgentProviderOperation::SetDefault>(&op.value)) {
        bool selectable =
            std::any_of(config.profiles.begin(), config.profiles.end(), [&](const auto& p) {
                return p.id == set->id && p.enabled && p.selected_model.has_value();
            });
        if (!selectable)
            return std::unexpected(std::string("provider cannot currently be selected as default"));
        config.default_provider = set->id;
        return std::nullopt;
    }
    const auto& details = std::get<AgentProviderOperation::SetDetails>(op.value);
    if (trim(details.label).empty() || trim(details.endpoint).empty())
        return std::unexpected(std::string("provider name and endpoint are required"));
    auto* profile = config.find(details.id);
    if (!profile) return unavailable();
    std::optional<std::string> drop_key;
    if (details.endpoint != profile->endpoint) {
        auto next = parse_endpoint(trim(details.endpoint));
        if (!next || !endpoint_allowed(*next))
            return std::unexpected(std::string(kEndpointRefused));
        // The stored key was given for the old host; it must never reach a new one.
        auto previous = parse_endpoint(trim(profile->endpoint));
        if (!previous || !same_host(*previous, *next)) drop_key = details.id;
    }
    profile->label = details.label;
    profile->endpoint = details.endpoint;
    if (details.model && !trim(*details.model).empty()) {
        const std::string& model = *details.model;
        bool listed =
            std::any_of(profile->models.begin(), profile->models.end(),
                        [&](const modelhosts::ModelDescriptor& m) { return m.id == model; });
        if (!listed) {
            profile->models.push_back(live::model_descriptor_for(model));
        }
        profile->selected_model = model;
    }
    return drop_key;
}

std::expected<void, std::string> run_provider_operation(const AgentProviderOperation& op) {
    modelhosts::ProviderConfig config = modelhosts::ProviderConfig::load();
    const modelhosts::ProviderConfig before = config;
    auto change = apply_provider_change(config, op);
    if (!change) return std::unexpected(change.error());
    if (auto saved = modelhosts::ProviderConfig::save(config); !saved)
        return std::unexpected("provider settings were not saved: " + saved.error().text());
    if (const auto& provider = *change) {
        if (auto removed = vyrn_model_gateway::remove_api_key(*provider); !removed) {
            // Without the key removed, the change must not stand: a removed provider stays
            // with its key, and an endpoint does not move away from a key it would receive.
            if (auto restored = modelhosts::ProviderConfig::save(before); !restored)
                vyrn_rt::log::error(
                    "vyrn::settings",
                    "could not restore the provider settings after a failed key removal",
                    {{"error", restored.error().text()}});
            return std::unexpected("provider vault key was not removed: " + removed.error().text());
        }
    }
    return {};
}

std::optional<AccountKind> account_kind_for_add(std::string_view kind) {
    if (kind == "mail") return AccountKind::Mail;
    if (kind == "caldav") return AccountKind::CalDav;
    if (kind == "webdav") return AccountKind::WebDav;
    if (kind == "nextcloud") return AccountKind::Nextcloud;
    return std::nullopt;
}

std::optional<AccountKind> account_kind_for_type(std::string_view type_id) {
    if (type_id == accounts::AccountTypeId::email) return AccountKind::Mail;
    if (type_id == accounts::AccountTypeId::caldav) return AccountKind::CalDav;
    if (type_id == accounts::AccountTypeId::webdav) return AccountKind::WebDav;
    if (type_id == accounts::AccountTypeId::nextcloud) return AccountKind::Nextcloud;
    return std::nullopt;
}

// The form request an account operation makes of the accounts pane: code 1 submits the open
// form, code 2 and above open or cancel forms; the rest is not a form request.
std::expected<AccountsPaneRequest, std::string> pane_request_for(EffectCode effect,
                                                                 const AccountOperation& op) {
    using R = AccountsPaneRequest;
    const auto mismatch = [] {
        return std::expected<R, std::string>(std::unexpected(std::string(kAccountMismatch)));
    };
    if (effect == 0) return mismatch();
    if (effect == 1) {
        if (std::holds_alternative<AccountOperation::SubmitForm>(op.value))
            return R{R::SubmitForm{}};
        if (std::holds_alternative<AccountOperation::SubmitReauthentication>(op.value))
            return R{R::SubmitReauthentication{}};
        return mismatch();
    }
    if (auto* add = std::get_if<AccountOperation::Add>(&op.value)) {
        auto kind = account_kind_for_add(add->kind);
        if (!kind) return std::unexpected(std::string("unknown account kind"));
        return R{R::Add{*kind}};
    }
    if (auto* open = std::get_if<AccountOperation::Open>(&op.value)) return R{R::Open{open->id}};
    if (auto* edit = std::get_if<AccountOperation::Edit>(&op.value)) return R{R::Open{edit->id}};
    if (auto* re = std::get_if<AccountOperation::Reauthenticate>(&op.value))
        return R{R::Reauthenticate{re->id}};
    if (std::holds_alternative<AccountOperation::CancelForm>(op.value)) return R{R::CancelForm{}};
    if (std::holds_alternative<AccountOperation::CancelReauthentication>(op.value))
        return R{R::CancelReauthentication{}};
    return mismatch();
}

}  // namespace

// Every branch checks the request before it changes the selected section, so a refused
// request leaves the pane on screen as it was.
ExecuteResult SettingsApp::execute_resource_operation(const ResourceOperationRequest& req) {
    const std::string& type = req.operation_type;
    if (type == "settings.update-operation" && req.effect == 2) {
        auto op = decode_operation<UpdateOperation>(req.payload);
        if (!op) return std::unexpected(op.error());
        if (!std::holds_alternative<UpdateOperation::ReviewRollback>(op->value))
            return std::unexpected(std::string("operation kind does not match update operation"));
        select_section(Section::Updates);
        // The review opens in the pane, which the selection has just put on screen.
        if (auto* pane = shown_pane<sections::updates::UpdatesPane>(Section::Updates))
            pane->model().review_rollback();
        return true;
    }
    if (type == "settings.agent-provider-operation") {
        if (req.effect != 1)
            return std::unexpected(
                std::string("provider configuration requires an effect operation"));
        auto op = decode_operation<AgentProviderOperation>(req.payload);
        if (!op) return std::unexpected(op.error());
        if (auto done = run_provider_operation(*op); !done) return std::unexpected(done.error());
        select_section(Section::AgentModels);
        return true;
    }
    if (type == "settings.account-operation") {
        auto op = decode_operation<AccountOperation>(req.payload);
        if (!op) return std::unexpected(op.error());
        auto request = pane_request_for(req.effect, *op);
        if (!request) return std::unexpected(request.error());
        // Handled whatever the cell answers: the pane shows its form either way.
        accounts_request_.publish(std::move(*request));
        select_section(Section::ExternalAccounts);
        return true;
    }
    if (type == "settings.open-pane" && req.effect == 2) {
        nlohmann::json payload = nlohmann::json::parse(req.payload, nullptr, false);
        if (payload.is_discarded() || !payload.is_string()) {
            return std::unexpected(
                std::string("invalid type: expected a section id as a JSON string"));
        }
        auto section = Section::from_id(payload.get<std::string>());
        if (!section) return std::unexpected(std::string("Settings pane is no longer available"));
        select_section(*section);
        return true;
    }
    return Widget::execute_resource_operation(req);
}

StartResult SettingsApp::start_account_operation(const OperationId& id,
                                                 const ResourceOperationRequest& req) {
    auto op = decode_operation<AccountOperation>(req.payload);
    if (!op) return StartError{op.error()};
    if (req.effect == 1) {
        if (auto* test = std::get_if<AccountOperation::Test>(&op->value))
            return start_account_check(id, test->id);
        if (auto* remove = std::get_if<AccountOperation::Remove>(&op->value))
            return remove_account_request(remove->id);
    }
    // Form requests take the same path as a direct request, which also refuses the rest.
    auto json = operation_json(*op);
    if (!json) return StartError{json.error()};
    ResourceOperationRequest form{req.effect, req.operation_type, std::move(*json), req.context};
    if (auto done = execute_resource_operation(form); !done) return StartError{done.error()};
    return OperationOutcome::completed();
}

StartResult SettingsApp::start_account_check(const OperationId& id, const std::string& account_id) {
    if (account_check_) return StartError{"an account connection check is already running"};
    auto account = load_account_store(accounts_dir_).get(account_id);
    if (!account) return StartError{"account no longer exists"};
    auto credential = open_secret_vault(accounts_dir_).get(account_id);
    if (!credential) return StartError{"this account has no saved credential; sign in again first"};

    auto slot = std::make_shared<AccountCheckSlot>();
    // The worker owns copies of everything it uses and never sees the widget, so it may
    // outlive both the request and the window; it is detached rather than joined so that
    // closing Settings never waits for a network sign-in.
    try {
        vyrn_rt::start_detached([slot, prober = account_prober_, account = std::move(*account),
                                 credential = std::move(*credential)] {
            std::expected<std::string, std::string> answer;
            try {
                answer = prober->probe(account, credential);
            } catch (const std::exception& e) {
                answer = std::unexpected(std::string(e.what()));
            } catch (...) {
                answer = std::unexpected(std::string("the connection check failed"));
            }
            std::lock_guard lock(slot->mutex);
            slot->answer = std::move(answer);
        });
    } catch (const std::system_error& e) {
        return StartError{std::string("could not start the connection check: ") + e.what()};
    }
    account_check_ = AccountCheck{id, std::move(slot)};
    select_section(Section::ExternalAccounts);
    return OperationOutcome::pending();
}

StartResult SettingsApp::remove_account_request(const std::string& account_id) {
    auto account = load_account_store(accounts_dir_).get(account_id);
    if (!account) return StartError{"account no longer exists"};
    auto kind = account_kind_for_type(account->type_id);
    if (!kind) return StartError{"unsupported account type"};
    if (auto removed = remove_account(accounts_dir_, *kind, account_id); !removed)
        return StartError{removed.error()};
    reload_accounts();
    if (selected_ == Section::ExternalAccounts)
        rebuild_shell();
    else
        select_section(Section::ExternalAccounts);
    return OperationOutcome::completed();
}

std::optional<OperationOutcome> SettingsApp::poll_account_check(const OperationId& id,
                                                                bool cancel) {
    if (!account_check_ || account_check_->id != id) return std::nullopt;
    if (cancel) {
        account_check_.reset();
        return OperationOutcome::cancelled("connection check cancelled");
    }
    std::optional<std::expected<std::string, std::string>> answer;
    {
        // Never wait on the worker: when it is just storing its answer, look again next poll.
        std::unique_lock lock(account_check_->slot->mutex, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        answer = std::move(account_check_->slot->answer);
    }
    if (!answer) return std::nullopt;
    account_check_.reset();
    if (*answer) return OperationOutcome::completed(std::move(**answer));
    return OperationOutcome::failed("account_connection_failed", std::move(answer->error()));
}

SettingsApp& SettingsApp::with_account_prober(std::shared_ptr<AccountProber> prober) {
    account_prober_ = prober ? std::move(prober) : default_account_prober();
    return *this;
}

}  // namespace settings
