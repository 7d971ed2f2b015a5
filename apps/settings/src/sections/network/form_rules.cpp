// The Network model's forms: joining a Wi-Fi network (with the continuity service), sharing a
// saved profile, the hotspot with its QR code, IPv4 and connection policy of saved profiles,
// the mobile profile and SIM unlock, enterprise Wi-Fi and its CA chooser. Secrets are copied out
// of their buffers only for one call, into self-wiping texts, and the buffers wiped at once.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "sections/network/model.h"
#include "settings/control_document.h"
#include "settings/overloaded.h"
#include "textutil/textutil.hpp"
#include "vyrn_rt/log.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::network {

namespace doc_write = vyrn_ui::widget::control_doc;
namespace broker = vyrn_ui::collaboration::broker;
using vyrn_ui::widget::SharedTextBuffer;

namespace {

// A copy of the buffer's text for one call; the buffer itself is wiped.
accounts::SecretString take_secret(const SharedTextBuffer& buffer) {
    // A missing buffer gives an empty secret, so a caller that tests for emptiness handles "no
    // buffer" and "nothing typed" alike.
    if (!buffer) return {};
    // The lock covers both the copy and the wipe. Released between them, it would let text typed
    // in that gap be wiped without ever being copied.
    std::lock_guard lock(buffer->mutex);
    accounts::SecretString copy(std::string_view(buffer->text));
    vyrn_ui::widget::secure_wipe(buffer->text);
    return copy;
}

// Presence is sampled before seed_text_field runs, so nothing that call does to the field can
// affect the decision. With `always` the value is written over whatever is there; without it an
// existing text stays, even an empty one.
void seed_text(crdt::Document& doc, std::string_view key, const std::string& value, bool always) {
    const bool present = doc_text(doc, crdt::ROOT, key).has_value();
    seed_text_field(doc, crdt::ROOT, key);
    if (always || !present) doc_write::write_text(doc, key, value);
}

std::optional<std::string> text(const crdt::Document& doc, std::string_view key) {
    return doc_text(doc, crdt::ROOT, key);
}

}  // namespace

// Wipes in place and leaves the buffer object alive, so another holder of the same shared buffer
// sees the cleared text.
void wipe_secret(const SharedTextBuffer& buffer) {
    if (!buffer) return;
    std::lock_guard lock(buffer->mutex);
    vyrn_ui::widget::secure_wipe(buffer->text);
}

// ---- Look-ups ---------------------------------------------------------------------------------

const net::ConnectionProfileSettings* NetworkModel::settings_of(std::string_view id) const {
    // Returns null while no settings are stored for the id. The pointer leads into
    // profile_settings_, so use it before that map changes.
    auto it = profile_settings_.find(std::string(id));
    return it == profile_settings_.end() ? nullptr : &it->second;
}

namespace {
// One pass picks the selected profile if it exists and has the right type, else the first of that
// type, else null. With wired profiles B and C and C selected, B is remembered and C returned;
// once C is gone the answer is B. The pointer leads into the given vector and must not outlive a
// change to it.
const net::SavedNetworkProfile* selected_of(const std::vector<net::SavedNetworkProfile>& all,
                                            const std::optional<std::string>& selected,
                                            std::string_view type) {
    const net::SavedNetworkProfile* first = nullptr;
    for (const auto& p : all) {
        if (p.connection_type != type) continue;
        if (selected && p.connection_id == *selected) return &p;
        if (!first) first = &p;
    }
    return first;
}
}  // namespace

const net::SavedNetworkProfile* NetworkModel::ipv4_profile() const {
    return selected_of(profiles_, selected_ipv4_, net::kEthernetType);
}

const net::SavedNetworkProfile* NetworkModel::policy_profile() const {
    return selected_of(profiles_, selected_policy_, net::kWirelessType);
}

// ---- Seeding ----------------------------------------------------------------------------------

void NetworkModel::seed_forms(crdt::Document& doc) {
    // The hotspot name and band come from the model's members and overwrite the document each
    // time. The empty texts below only fill fields that are missing, so what a person has typed
    // survives another seeding.
    seed_text(doc, control::kHotspotSsid, hotspot_ssid_, true);
    doc_write::write_string(doc, control::kHotspotBand, hotspot_band_);
    for (auto key :
         {control::kMobileProfile, control::kMobileApn, control::kEnterpriseProfile,
          control::kEnterpriseSsid, control::kEnterpriseIdentity, control::kEnterpriseAnonymous,
          control::kEnterpriseCa, control::kEnterpriseClientCert, control::kEnterprisePrivateKey})
        seed_text(doc, key, "", false);
    // The handlers act on trigger keys among these through take_doc_flag, so they must start
    // false; a leftover true would start a job nobody asked for.
    for (auto key : {control::kHotspotApply, control::kHotspotQr, control::kMobileCreate,
                     control::kMobileUnlock, control::kEnterpriseConnect,
                     control::kEnterpriseEditor, control::kEnterpriseChooseCa, control::kAdvanced})
        doc_write::write_bool(doc, key, false);
    // Unlike the text fields, the method and phase 2 are written without a presence check, so each
    // seeding puts them back to these values.
    doc_write::write_string(doc, control::kEnterpriseMethod, "PEAP");
    doc_write::write_string(doc, control::kEnterprisePhase2, "MSCHAPv2");
    // The label is stored, not the identifier, because handle_sim_unlock finds the SIM by its
    // label. With no SIMs the key is not written here, and a choice already made is kept.
    if (!sims_.empty() && !text(doc, control::kMobileSim))
        doc_write::write_string(doc, control::kMobileSim, sims_.front().label);
    // The selector starts on the profile policy_profile() picks, so both show the same one.
    // handle_selectors later turns a label back into a connection id.
    if (const auto* p = policy_profile(); p && !text(doc, control::kAdvancedProfile))
        doc_write::write_string(doc, control::kAdvancedProfile, connection_profile_label(*p));
    if (const auto* p = ipv4_profile(); p && !text(doc, control::kIpv4Profile))
        doc_write::write_string(doc, control::kIpv4Profile, connection_profile_label(*p));
    // An empty string stands for "no row open"; handle_wifi_rows ignores it when it reads this key
    // back.
    doc_write::write_string(doc, control::kExpanded, expanded_.value_or(""));
}

// Each profile's editors start from its own values, the first time they are read, so that
// Apply never sends empty fields over real ones.
void NetworkModel::seed_profiles(crdt::Document& doc) {
    for (const auto& p : profiles_) {
        const auto* s = settings_of(p.connection_id);
        // A profile whose settings have not been read is skipped without being marked, so a later
        // call can still seed it once they arrive.
        if (!s || seeded_profiles_.contains(p.connection_id)) continue;
        // From here on the profile's editors belong to the person: while its id stays in this set,
        // newer settings do not replace what the fields hold.
        seeded_profiles_.insert(p.connection_id);
        const std::string& id = p.connection_id;
        if (auto t = metered_text(s->metered); t && !text(doc, keyed(control::kMeteredPrefix, id)))
            doc_write::write_string(doc, keyed(control::kMeteredPrefix, id), std::string(*t));
        if (auto t = mac_text(s->mac_policy); t && !text(doc, keyed(control::kMacPrefix, id)))
            doc_write::write_string(doc, keyed(control::kMacPrefix, id), std::string(*t));
        // An unreadable proxy gets no seeded text, so it is not shown as an empty one. The other
        // kinds that are not a URL seed an empty text.
        if (s->proxy.kind != net::ProxySetting::Kind::Unreadable)
            seed_text(doc, keyed(control::kProxyPrefix, id),
                      s->proxy.kind == net::ProxySetting::Kind::Url ? s->proxy.url : "", false);
        if (const auto& ip = s->ipv4) {
            // doc_bool returns an optional, so this asks whether the flag is missing, not whether
            // it is false. A stored false is kept.
            if (!doc_bool(doc, crdt::ROOT, ipv4_control(id, "automatic")))
                doc_write::write_bool(doc, ipv4_control(id, "automatic"), ip->automatic);
            // A list becomes one editable line: two addresses a and b are shown as "a, b".
            // handle_ipv4 passes the edited line to ipv4_configuration.
            seed_text(doc, ipv4_control(id, "address"),
                      fmt::format("{}", fmt::join(ip->addresses, ", ")), false);
            seed_text(doc, ipv4_control(id, "gateway"), ip->gateway.value_or(""), false);
            seed_text(doc, ipv4_control(id, "dns"), fmt::format("{}", fmt::join(ip->dns, ", ")),
                      false);
        }
    }
}

// ---- Workers ----------------------------------------------------------------------------------

void NetworkModel::start_worker(WorkerSubject subject, std::function<WorkerOutcome()> job) {
    // The second function builds a result from an error text, so a job that stops still reports
    // back under its subject. handle_worker relies on that to release a network name from
    // connecting_. Both functions hold their own copy of the subject.
    workers_.push_back(panes::Worker<NetworkWorkerResult>::start(
        [subject, job = std::move(job)] {
            return NetworkWorkerResult{subject, job()};
        },
        [subject](const char* what) {
            return NetworkWorkerResult{
                subject, worker::Failed{std::string("the network job stopped: ") + what}};
        }));
}

void NetworkModel::poll_workers(crdt::Document& doc) {
    // An answer may start another job; the list stays stable meanwhile.
    auto running = std::exchange(workers_, {});
    for (auto& w : running) {
        // A finished worker is taken once and dropped along with `running`. The others go back
        // into workers_, next to any that a handler has just added.
        if (w.ready())
            handle_worker(doc, w.take());
        else
            workers_.push_back(std::move(w));
    }
}

// A typed password is tried directly. Without one, `lookup` asks the continuity service first, and
// with neither the connection is tried with no password at all. `share` counts only together with
// a typed password. Progress and result arrive later through poll_workers.
void NetworkModel::connect_wifi_network(const net::WifiNetwork& network,
                                        std::optional<accounts::SecretString> password, bool lookup,
                                        bool share) {
    const std::string name = network.name;
    // One attempt per network name at a time: a second request is dropped, along with its
    // password, until handle_worker removes the name.
    if (std::ranges::find(connecting_, name) != connecting_.end()) return;
    connecting_.push_back(name);
    set_status_line("Connecting to " + name + "…");
    // The job runs after this call has returned, so it owns copies of the platform, the name and
    // the security kind, and takes over the password. Capturing `network` by reference would leave
    // it pointing into the caller's list.
    auto job = [p = platform_, name, password = std::move(password), kind = network.security_kind,
                lookup, share]() -> WorkerOutcome {
        auto connect = [&](std::optional<std::string_view> pw) {
            return p.dispatcher->connect_wifi(name, pw);
        };
        if (lookup && !password) {
            // A lookup needs the security kind. Without it the person is simply asked, with no
            // reason given, as when the service finds no password.
            if (!kind) return worker::PasswordNeeded{};
            // An unavailable service does not fail the connection: its reason travels with
            // PasswordNeeded, and handle_worker shows it beside the request to type the password.
            if (!p.continuity)
                return worker::PasswordNeeded{std::string(broker::kServiceNotRunning)};
            auto reply = p.continuity(broker::Lookup{name, *kind});
            if (!reply) return worker::PasswordNeeded{reply.error()};
            return std::visit(
                overloaded{
                    [&](const broker::reply::Password& r) -> WorkerOutcome {
                        // A shared password that does not connect ends as Failed, not
                        // PasswordNeeded, so the row is not opened for typing.
                        if (auto c = connect(r.password.text); !c) return worker::Failed{c.error()};
                        return worker::Connected{
                            "Used the sealed password from your certified devices."};
                    },
                    [](const broker::reply::NotFound&) -> WorkerOutcome {
                        return worker::PasswordNeeded{};
                    },
                    [](const broker::reply::Error& e) -> WorkerOutcome {
                        return worker::PasswordNeeded{e.message};
                    },
                    [](const auto&) -> WorkerOutcome {
                        return worker::PasswordNeeded{
                            "the Wi-Fi continuity service returned an invalid lookup reply"};
                    },
                },
                *reply);
        }
        // This is only a view into `password`, which the job owns, so it stays valid throughout
        // the connect call. It stays empty when no password was given.
        std::optional<std::string_view> pw;
        if (password) pw = password->view();
        // Connecting comes before sharing, so a password that did not connect is never sealed for
        // other devices.
        if (auto c = connect(pw); !c) return worker::Failed{c.error()};
        // A typed password reaches the person's other devices only when they asked for it.
        if (!password || !kind || !share) return worker::Connected{};
        // The network is already connected from here on, so a sharing problem is reported as a
        // detail of Connected. Returning Failed would tell the person that the connection itself
        // had failed.
        if (!p.continuity)
            return worker::Connected{"Password could not be shared: " +
                                     std::string(broker::kServiceNotRunning)};
        auto reply = p.continuity(
            broker::Share{name, broker::WipedText(std::string(password->view())), *kind});
        if (!reply) return worker::Connected{"Password could not be shared: " + reply.error()};
        return std::visit(
            overloaded{
                [](const broker::reply::Sealed&) -> WorkerOutcome {
                    return worker::Connected{"Password sealed for your certified devices."};
                },
                [](const broker::reply::Error& e) -> WorkerOutcome {
                    return worker::Connected{"Password could not be shared: " + e.message};
                },
                [](const auto&) -> WorkerOutcome {
                    return worker::Connected{
                        "Password could not be shared: the continuity service returned an "
                        "invalid reply."};
                },
            },
            *reply);
    };
    // The subject is the plain name, not a FixedSubject; handle_worker recognises a Wi-Fi job by
    // that.
    start_worker(name, std::move(job));
}

// Opens the named row, or closes the open one for an empty optional. At most one row is open, and
// leaving a row wipes and forgets the password typed there.
void NetworkModel::set_expanded_network(crdt::Document& doc, std::optional<std::string> name) {
    // Opening the row that is already open must do nothing, or a late PasswordNeeded would clear
    // the sharing choice. It also guarantees below that `previous` and the new name differ, so the
    // new row's buffer is not the one erased.
    if (name == expanded_) return;
    std::optional<std::string> previous = std::move(expanded_);
    expanded_ = std::move(name);
    doc_write::write_string(doc, control::kExpanded, expanded_.value_or(""));
    if (expanded_) {
        network_password(*expanded_);
        // Sharing starts off on every newly opened row.
        doc_write::write_bool(doc, keyed(control::kJoinSharePrefix, *expanded_), false);
    }
    if (previous) {
        if (auto it = network_passwords_.find(*previous); it != network_passwords_.end()) {
            // Erasing the map entry drops only this reference to the shared buffer, so the text is
            // wiped first in case something else still holds it.
            wipe_secret(it->second);
            network_passwords_.erase(it);
        }
    }
}

void NetworkModel::handle_worker(crdt::Document& doc, NetworkWorkerResult r) {
    const std::string subject = subject_text(r.subject);
    const auto* network = std::get_if<std::string>(&r.subject);
    // The name is released whatever the outcome, so the network can be tried again after a
    // failure.
    if (network) std::erase(connecting_, *network);
    // Jobs named after a network report in the Wi-Fi section; a FixedSubject moves the message to
    // its own section below.
    StatusPlace place = StatusPlace::Wifi;
    if (const auto* fixed = std::get_if<FixedSubject>(&r.subject)) {
        switch (*fixed) {
            case FixedSubject::SavedProfile:
                place = StatusPlace::Profiles;
                break;
            case FixedSubject::MobileProfile:
            case FixedSubject::Sim:
                place = StatusPlace::Mobile;
                break;
            case FixedSubject::Enterprise:
                place = StatusPlace::Enterprise;
                break;
        }
    }
    // This hides the member function of the same name, so every branch below writes to the section
    // chosen above.
    auto set_status_line = [&](std::string text) { this->set_status_line(std::move(text), place); };
    std::visit(overloaded{
                   [&](const worker::Failed& f) {
                       set_status_line("Could not configure " + subject + ": " + f.error);
                       vyrn_rt::log::warn(
                           "vyrn::settings", "network pane operation failed",
                           {{"op", "network_job"}, {"subject", subject}, {"error", f.error}});
                   },
                   [&](const worker::Connected& c) {
                       set_status_line(c.detail ? "Connected to " + subject + ". " + *c.detail
                                                : "Connected to " + subject + ".");
                       start_snapshot();
                       if (network) set_expanded_network(doc, std::nullopt);
                   },
                   [&](const worker::PasswordNeeded& p) {
                       // A secured row opens here, not when Connect is pressed: the person is
                       // asked only after the lookup has brought no password.
                       if (network) set_expanded_network(doc, *network);
                       set_status_line(p.reason ? "Enter the password for " + subject +
                                                      ". Shared password unavailable: " + *p.reason
                                                : "Enter the password for " + subject + ".");
                   },
                   [&](const worker::Sealed& s) {
                       set_status_line(s.name +
                                       " is sealed for your certified devices. Device-specific "
                                       "profile settings were not shared.");
                   },
                   [&](const worker::Done& d) {
                       // Mobile profiles, SIM unlock and enterprise Wi-Fi all end here on success,
                       // but only the enterprise job starts a new snapshot.
                       set_status_line(d.message);
                       // A new connection shows in the lists.
                       if (std::holds_alternative<FixedSubject>(r.subject) &&
                           std::get<FixedSubject>(r.subject) == FixedSubject::Enterprise)
                           start_snapshot();
                   },
               },
               r.outcome);
}

void NetworkModel::poll_ca_chooser(crdt::Document& doc) {
    // The answer has three layers: whether the chooser has finished, whether it failed, and
    // whether a file was picked. Finishing without a pick leaves the field and the status line as
    // they were, which is why the path below takes three dereferences.
    auto answer = ca_chooser_.poll();
    if (!answer) return;
    if (!*answer) {
        set_status_line("Could not choose certificate: " + answer->error(),
                        StatusPlace::Enterprise);
    } else if (**answer) {
        seed_text_field(doc, crdt::ROOT, control::kEnterpriseCa);
        doc_write::write_text(doc, control::kEnterpriseCa, ***answer);
        set_status_line("CA certificate selected.", StatusPlace::Enterprise);
    }
}

// ---- Triggers ---------------------------------------------------------------------------------

void NetworkModel::handle_shares(crdt::Document& doc) {
    for (const auto& p : profiles_) {
        if (p.connection_type != net::kWirelessType) continue;
        // The flag carries the connection id, so several profiles can be shared in one pass, each
        // with its own job.
        if (!take_doc_flag(doc, crdt::ROOT, keyed(control::kSharePrefix, p.connection_id)))
            continue;
        set_status_line("Sealing " + p.name + " for your devices…", StatusPlace::Profiles);
        // The job keeps its own copy of the id, as profiles_ may be replaced while it runs.
        start_worker(FixedSubject::SavedProfile,
                     [continuity = platform_.continuity, id = p.connection_id]() -> WorkerOutcome {
                         if (!continuity)
                             return worker::Failed{std::string(broker::kServiceNotRunning)};
                         auto reply = continuity(broker::ShareProfile{id});
                         if (!reply) return worker::Failed{reply.error()};
                         if (auto* s = std::get_if<broker::reply::Sealed>(&*reply))
                             return worker::Sealed{s->name};
                         if (auto* e = std::get_if<broker::reply::Error>(&*reply))
                             return worker::Failed{e->message};
                         return worker::Failed{
                             "the Wi-Fi continuity service returned an invalid profile reply"};
                     });
    }
}

std::expected<net::HotspotConfiguration, std::string> NetworkModel::build_hotspot_configuration()
    const {
    net::HotspotConfiguration c;
    c.ssid = hotspot_ssid_;
    {
        // The password is copied and the buffer left intact, unlike take_secret, so the same text
        // serves both Apply and the QR code. The lock is held only for the copy.
        std::lock_guard lock(hotspot_password_->mutex);
        c.password = hotspot_password_->text;
    }
    c.band = band_code(hotspot_band_);
    // An empty password is ambiguous: it may be what is stored, or the stored one may not have
    // been readable. Only the second case is refused here; otherwise validate() decides.
    if (c.password.empty() && hotspot_password_unread_)
        return std::unexpected(
            std::string("Type the hotspot password: the stored one could not be read, and an empty "
                        "password would open the hotspot to anyone."));
    if (auto v = c.validate(); !v) {
        // The rejected copy ends here, so it is wiped here. On success the copy passes to the
        // caller, who must hand it on or wipe it.
        vyrn_ui::widget::secure_wipe(c.password);
        return std::unexpected(v.error());
    }
    return c;
}

std::expected<net::HotspotConfiguration, std::string> NetworkModel::hotspot_form(
    crdt::Document& doc) {
    auto ssid = text(doc, control::kHotspotSsid);
    // Surrounding blanks are dropped: "  Cafe " becomes "Cafe", and a missing or blank name
    // becomes the default. The members are updated before validation, so they follow the form even
    // when it is refused.
    std::string trimmed = ssid ? std::string(textutil::trim(*ssid)) : std::string();
    hotspot_ssid_ = trimmed.empty() ? std::string(kDefaultHotspotSsid) : trimmed;
    hotspot_band_ = text(doc, control::kHotspotBand).value_or(std::string(kAutomaticBand));
    return build_hotspot_configuration();
}

void NetworkModel::handle_hotspot(crdt::Document& doc) {
    if (take_doc_flag(doc, crdt::ROOT, control::kHotspotApply)) {
        auto c = hotspot_form(doc);
        if (c) {
            set_status_line("Starting the hotspot…", StatusPlace::Hotspot);
            // A QR code on screen follows the configuration being started.
            if (qr_payload_)
                if (auto qr = c->qr_payload()) qr_payload_.emplace(std::move(*qr));
            // The configuration is moved away with its password, so the QR payload has to be
            // derived before this line, and there is no copy left to wipe.
            queue({action::ConfigureHotspot{std::move(*c)}, std::nullopt});
        } else {
            set_status_line(c.error(), StatusPlace::Hotspot);
        }
    }
    // The button is a toggle: a code on screen is removed, otherwise one is made from the current
    // form. The form is checked first in both cases, so an invalid one shows its error and leaves
    // the code as it is.
    if (take_doc_flag(doc, crdt::ROOT, control::kHotspotQr)) {
        auto c = hotspot_form(doc);
        if (!c) {
            set_status_line(c.error(), StatusPlace::Hotspot);
        } else if (qr_payload_) {
            qr_payload_.reset();
        } else if (auto qr = c->qr_payload()) {
            qr_payload_.emplace(std::move(*qr));
        }
        // Nothing is queued on this path, so the password copy made for the payload is wiped here.
        if (c) vyrn_ui::widget::secure_wipe(c->password);
        ++qr_version_;
    }
}

void NetworkModel::handle_selectors(crdt::Document& doc) {
    // Turns the chosen label into a connection id of the matching type. A label that fits no
    // profile keeps the earlier selection, so the choice is not lost while the list lacks that
    // profile.
    auto select = [&](std::string_view key, std::string_view type,
                      std::optional<std::string>& selected) {
        auto label = text(doc, key);
        if (!label) return;
        for (const auto& p : profiles_)
            if (p.connection_type == type && connection_profile_label(p) == *label &&
                selected != p.connection_id)
                selected = p.connection_id;
    };
    select(control::kAdvancedProfile, net::kWirelessType, selected_policy_);
    select(control::kIpv4Profile, net::kEthernetType, selected_ipv4_);
}

void NetworkModel::handle_ipv4(crdt::Document& doc) {
    for (const auto& p : profiles_) {
        if (p.connection_type != net::kEthernetType) continue;
        const std::string& id = p.connection_id;
        // The flag is keyed by id and each wired profile is checked, not just the selected one, so
        // the settings go to the profile whose button was pressed.
        if (!take_doc_flag(doc, crdt::ROOT, ipv4_control(id, "apply"))) continue;
        const auto* s = settings_of(id);
        // Without settings that were read, seed_profiles never filled the editors, and applying
        // them could replace real addresses with empty fields.
        if (!s || !s->ipv4) {
            set_status_line(
                "IP settings were not applied because the profile could not be read safely.",
                StatusPlace::Wired);
            continue;
        }
        auto config = ipv4_configuration(doc_bool(doc, crdt::ROOT, ipv4_control(id, "automatic")),
                                         text(doc, ipv4_control(id, "address")),
                                         text(doc, ipv4_control(id, "gateway")),
                                         text(doc, ipv4_control(id, "dns")));
        set_status_line("Applying IP settings to " + p.name + "…", StatusPlace::Wired);
        queue({action::ConfigureIpv4{id, p.name, std::move(config)}, std::nullopt});
    }
}

void NetworkModel::handle_policy(crdt::Document& doc) {
    // There is no type filter here, unlike in handle_ipv4 and handle_shares: a policy can be
    // applied to a saved profile of any type.
    for (const auto& p : profiles_) {
        const std::string& id = p.connection_id;
        if (!take_doc_flag(doc, crdt::ROOT, keyed(control::kPolicyPrefix, id))) continue;
        const auto* s = settings_of(id);
        if (!s) {
            set_status_line(
                "Policy was not applied because NetworkManager's current values could not be "
                "read.",
                StatusPlace::Profiles);
            continue;
        }
        // The patch is built from the current settings and the three fields. A field that was
        // never seeded arrives as an empty optional, which policy_patch can tell from a text that
        // was cleared.
        auto patch = policy_patch(*s, text(doc, keyed(control::kMeteredPrefix, id)),
                                  text(doc, keyed(control::kMacPrefix, id)),
                                  text(doc, keyed(control::kProxyPrefix, id)));
        set_status_line("Applying advanced policy to " + p.name + "…", StatusPlace::Profiles);
        queue({action::ConfigurePolicy{id, p.name, std::move(patch)}, std::nullopt});
    }
}

void NetworkModel::handle_mobile(crdt::Document& doc) {
    if (take_doc_flag(doc, crdt::ROOT, control::kMobileCreate)) {
        set_status_line("Creating mobile profile…", StatusPlace::Mobile);
        // The fields are read now and captured as strings, so the job never touches the document.
        // Missing fields go on as empty texts without a check here.
        start_worker(FixedSubject::MobileProfile,
                     [fn = platform_.create_mobile_profile,
                      name = text(doc, control::kMobileProfile).value_or(""),
                      apn = text(doc, control::kMobileApn).value_or("")]() -> WorkerOutcome {
                         if (!fn) return worker::Failed{"mobile profiles are not available"};
                         if (auto r = fn(name, apn); !r) return worker::Failed{r.error()};
                         return worker::Done{"Mobile profile created."};
                     });
    }
}

void NetworkModel::handle_sim_unlock(crdt::Document& doc) {
    if (!take_doc_flag(doc, crdt::ROOT, control::kMobileUnlock)) return;
    // The PIN leaves its buffer before the SIM is looked up, so it is wiped there even when the
    // request is refused.
    accounts::SecretString pin = take_secret(mobile_pin_);
    // The SIM the person chose, by its label; never another one in its place.
    std::optional<std::string> identifier;
    std::optional<std::string> refusal;
    if (sims_.empty()) {
        refusal = "No SIM is available";
    } else if (auto label = text(doc, control::kMobileSim)) {
        // If "SIM 2" was chosen and only "SIM 1" is left, the request is refused, because a PIN
        // tried on the wrong card uses up one of its attempts. Only when no choice is stored does
        // the first SIM serve, the same one seed_forms would pick.
        auto it = std::ranges::find(sims_, *label, &sysbridge::modem::MobileSim::label);
        if (it == sims_.end())
            refusal = "the chosen SIM (" + *label + ") is no longer available";
        else
            identifier = it->identifier;
    } else {
        identifier = sims_.front().identifier;
    }
    set_status_line("Unlocking SIM…", StatusPlace::Mobile);
    start_worker(
        FixedSubject::Sim,
        [fn = platform_.unlock_sim, pin = std::move(pin), identifier, refusal]() -> WorkerOutcome {
            // A refusal also goes through the job, so handle_worker words and logs it like any
            // other failure. Past this line `identifier` is set, since each branch above sets one
            // of the two.
            if (refusal) return worker::Failed{*refusal};
            if (!fn) return worker::Failed{"SIM unlock is not available"};
            if (auto r = fn(*identifier, pin.view()); !r) return worker::Failed{r.error()};
            return worker::Done{"SIM unlocked."};
        });
}

void NetworkModel::handle_enterprise(crdt::Document& doc) {
    if (take_doc_flag(doc, crdt::ROOT, control::kEnterpriseConnect)) {
        // The values are matched to the form's members by position and all have the same type, so
        // swapping two of them would still compile.
        EnterpriseForm form{
            text(doc, control::kEnterpriseProfile),   text(doc, control::kEnterpriseSsid),
            text(doc, control::kEnterpriseIdentity),  text(doc, control::kEnterpriseAnonymous),
            text(doc, control::kEnterpriseCa),        text(doc, control::kEnterpriseMethod),
            text(doc, control::kEnterprisePhase2),    text(doc, control::kEnterpriseClientCert),
            text(doc, control::kEnterprisePrivateKey)};
        net::EnterpriseWifiConfig config = enterprise_configuration(form);
        // The password is taken before the check, so a refused form also empties the buffer and
        // the password has to be typed again.
        accounts::SecretString password = take_secret(enterprise_password_);
        if (auto why = enterprise_refusal(config)) {
            set_status_line("Could not configure enterprise Wi-Fi: " + *why,
                            StatusPlace::Enterprise);
        } else {
            set_status_line("Connecting to enterprise Wi-Fi…", StatusPlace::Enterprise);
            start_worker(FixedSubject::Enterprise,
                         [fn = platform_.connect_enterprise, config = std::move(config),
                          password = std::move(password)]() -> WorkerOutcome {
                             if (!fn) return worker::Failed{"enterprise Wi-Fi is not available"};
                             if (auto r = fn(config, password.view()); !r)
                                 return worker::Failed{r.error()};
                             return worker::Done{"Enterprise Wi-Fi connected."};
                         });
        }
    }
    // The flag is taken before the running check, so a press while the chooser is open is used up
    // instead of opening a second one afterwards.
    if (take_doc_flag(doc, crdt::ROOT, control::kEnterpriseChooseCa) && !ca_chooser_.running())
        ca_chooser_.start(
            [fn = platform_.choose_ca]() -> CaChoice {
                if (!fn) return std::unexpected(std::string("no file chooser is available"));
                return fn();
            },
            [](const char* what) -> CaChoice { return std::unexpected(std::string(what)); });
}

void NetworkModel::handle_wifi_rows(crdt::Document& doc) {
    // Takes over a row opened through the document. An empty name does not close the open row;
    // that happens through the calls below and in handle_worker.
    if (auto name = text(doc, control::kExpanded); name && !name->empty() && name != expanded_)
        set_expanded_network(doc, *name);
    // Connecting changes no list; the rows are read as they are.
    const std::vector<net::WifiNetwork> networks = wifi_;
    for (const auto& n : networks) {
        if (!take_doc_flag(doc, crdt::ROOT, keyed(control::kConnectPrefix, n.name))) continue;
        // An open network is joined at once without a password. For a secured one, Connect closes
        // its row if it is open, and otherwise starts a lookup that may open it.
        if (!n.secured) {
            connect_wifi_network(n, std::nullopt, false, false);
            set_expanded_network(doc, std::nullopt);
        } else if (expanded_ == n.name) {
            set_expanded_network(doc, std::nullopt);
        } else {
            connect_wifi_network(n, std::nullopt, true, false);
        }
    }
    for (const auto& n : networks) {
        if (!take_doc_flag(doc, crdt::ROOT, keyed(control::kJoinPrefix, n.name))) continue;
        std::optional<accounts::SecretString> password;
        if (auto it = network_passwords_.find(n.name); it != network_passwords_.end()) {
            accounts::SecretString typed = take_secret(it->second);
            // An empty text counts as no password, so connect_wifi receives an empty optional
            // instead of an empty string.
            if (!typed.empty()) password = std::move(typed);
        }
        const bool share =
            doc_bool(doc, crdt::ROOT, keyed(control::kJoinSharePrefix, n.name)).value_or(false);
        connect_wifi_network(n, std::move(password), false, share);
        // The row closes last, because closing erases its password buffer, which must have been
        // taken by then.
        set_expanded_network(doc, std::nullopt);
    }
}

}  // namespace settings::sections::network
