// The Updates section's commands (bootc, systemctl, journalctl), the policy file, the boot
// image probes and the restart command, and the readers of what they print.

#include "sections/updates/backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "backends/backends.hpp"
#include "records/records.h"
#include "safewrite/read.h"
#include "sysbridge/os_release.hpp"
#include "textutil/textutil.hpp"

namespace settings::sections::updates {

namespace {

using nlohmann::json;

// Drops the reason of a failed read, so an unreadable policy file and one that is not there look
// alike. policy() then parses empty text, which gives "System schedule" and metered downloads off.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    auto text = safewrite::read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The text is decoded first, then trimmed. The std::string is built in the same expression because
// trim may hand back a view into the decoded temporary, which is gone once the statement ends.
std::string trimmed(std::string_view bytes) {
    return std::string(textutil::trim(textutil::lossy_utf8(bytes)));
}

// Follows `keys` step by step; none at a missing key or a value that is not an object on the
// way.
const json* lookup(const json& doc, std::initializer_list<const char*> keys) {
    // Walks by pointer without copying, so the result points into `doc` and is valid only as long
    // as the caller keeps the parsed document.
    const json* at = &doc;
    for (const char* k : keys) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(k);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    // A key that is present with a JSON null still gives a pointer, not none: rollback_image_in
    // and staged_in test is_null themselves for that reason.
    return at;
}

// A value of another type reads as absent, so a numeric version lets the caller go on to its next
// candidate instead of throwing.
std::optional<std::string> string_at(const json& doc, std::initializer_list<const char*> keys) {
    const json* v = lookup(doc, keys);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// The parse error is dropped. To the three readers of the status, output that is not JSON is the
// same as a status without the entry they look for.
std::optional<json> parse_status(std::string_view text) {
    // Another program's output: read within the bounds of every outside JSON text.
    auto doc = records::parse_value<json>(text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// bootc status as JSON, or none when it did not run or did not exit successfully.
std::optional<std::string> bootc_status() {
    // Nothing is cached: each caller starts bootc again and may wait up to kReadBound seconds for
    // it.
    auto r = run_system_command("bootc", {"status", "--format", "json"}, kReadBound);
    if (!r || !r->success()) return std::nullopt;
    return r->stdout;
}

// The exit status is left untested on purpose: systemctl is-enabled exits non-zero for a disabled
// unit while still printing "disabled". Testing success() here would turn a known "off" into
// "unknown".
std::optional<std::string> is_enabled_output(std::string_view unit) {
    auto r = run_system_command("systemctl", {"is-enabled", std::string(unit)}, kReadBound);
    if (!r) return std::nullopt;
    return r->stdout;
}

// The scheme is compared exactly, so an upper-case one or plain http is refused. The limit of 512
// counts the bytes of the whole string, scheme included.
bool accepted_url(const json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    auto at = s.find("://");
    return at != std::string::npos && s.substr(0, at) == "https" && s.size() <= 512;
}

// Depth-first search in which an object's own keys, in the order of kKeys, win over anything
// nested in it. An object with its own "releaseNotes" and a child holding "documentation" gives
// the releaseNotes value.
std::optional<std::string> search_url(const json& v) {
    static constexpr std::array<const char*, 5> kKeys = {
        "org.opencontainers.image.documentation", "org.opencontainers.image.url",
        "org.opencontainers.image.source", "documentation", "releaseNotes"};
    if (v.is_array()) {
        for (const auto& e : v)
            if (auto found = search_url(e)) return found;
        return std::nullopt;
    }
    if (!v.is_object()) return std::nullopt;
    for (const char* k : kKeys) {
        auto it = v.find(k);
        // A key whose value is refused does not end the search: the next key is tried, then the
        // children.
        if (it != v.end() && accepted_url(*it)) return it->get<std::string>();
    }
    // nlohmann::json keeps object members sorted by key, so children are visited in that order and
    // the same document gives the same answer each time. Strings and numbers met here end at the
    // is_object test above.
    for (const auto& [k, child] : v.items())
        if (auto found = search_url(child)) return found;
    return std::nullopt;
}

// Holds nothing but file paths. Each answer is read anew from systemctl, bootc or the policy file,
// so a change made outside Settings shows at the next read. The methods block until their command
// ends or its bound passes, so they do not belong on the UI thread.
class SystemBackend final : public UpdatesBackend {
  public:
    explicit SystemBackend(SystemFiles files) : files_(std::move(files)) {}

    // None covers two cases: systemctl could not be run, or it printed a word that is neither on
    // nor off, such as "masked".
    std::optional<bool> automatic_timer_enabled() override {
        auto out = is_enabled_output(kAutomaticTimer);
        if (!out) return std::nullopt;
        return automatic_timer_state(*out);
    }
    Status set_automatic_timer(bool enabled) override {
        const char* verb = enabled ? "enable" : "disable";
        // --now also starts or stops the timer at once; without it the change would only count
        // from the next boot.
        auto r = run_system_command("systemctl", {verb, "--now", std::string(kAutomaticTimer)},
                                    kChangeBound);
        return command_outcome(r, fmt::format("systemctl {} {} failed", verb, kAutomaticTimer));
    }
    std::optional<std::string> rollback_image() override {
        auto status = bootc_status();
        if (!status) return std::nullopt;
        return rollback_image_in(*status);
    }
    Status rollback() override {
        // --wait holds systemctl until the unit has finished, so the exit status tells how the
        // rollback went and not merely that it was started.
        auto r = run_system_command("systemctl", {"start", "--wait", std::string(kRollbackUnit)},
                                    kRollbackBound);
        return command_outcome(
            r, fmt::format("{} failed; see journalctl -u {}", kRollbackUnit, kRollbackUnit));
    }
    std::string schedule() override { return schedule_label(policy()); }
    Status set_schedule(std::string_view label) override {
        // The label is checked before any command runs, so an unknown one starts no unit.
        auto action = schedule_action(label);
        if (!action) return std::unexpected(std::string("unknown update schedule"));
        return apply_policy_action(*action);
    }
    bool metered_allowed() override { return metered_allowed_in(policy()); }
    Status set_metered_allowed(bool allowed) override {
        return apply_policy_action(allowed ? "metered-allow" : "metered-avoid");
    }
    Status run_deployment_update() override {
        // This can hold its thread for kUpdateBound, 1800 seconds, by far the longest call of the
        // class.
        auto r = run_system_command("systemctl", {"start", "--wait", std::string(kUpdateUnit)},
                                    kUpdateBound);
        return command_outcome(r, "update service failed; see its system journal");
    }
    std::expected<FirmwareLists, std::string> refresh_firmware() override {
        return refresh_firmware_lists();
    }

  private:
    std::map<std::string, std::string> policy() const {
        return parse_update_policy(read_file(files_.policy).value_or(""));
    }
    // Settings only reads the policy file; changes go through a unit instance named after the
    // action. The fixed list keeps other text out of the unit name. A new schedule needs an entry
    // here as well as in schedule_action and schedule_label.
    static Status apply_policy_action(std::string_view action) {
        static constexpr std::array<std::string_view, 5> kActions = {
            "schedule-system", "schedule-daily", "schedule-weekly", "metered-allow",
            "metered-avoid"};
        if (std::find(kActions.begin(), kActions.end(), action) == kActions.end())
            return std::unexpected(std::string("invalid update policy action"));
        // "metered-allow" becomes "vyrn-update-policy@metered-allow.service".
        const std::string unit = fmt::format("vyrn-update-policy@{}.service", action);
        auto r = run_system_command("systemctl", {"start", "--wait", unit}, kChangeBound);
        return command_outcome(r, unit + " failed");
    }

    SystemFiles files_;
};

class SystemReboot final : public SystemPower {
  public:
    Status reboot() override {
        auto r = run_system_command("systemctl", {"reboot"}, kRebootBound);
        // With no fallback, a failure that printed nothing carries an empty message. Callers must
        // test the Status itself, not whether it has text.
        return command_outcome(r, "");
    }
};

}  // namespace

SystemFiles SystemFiles::from_environment() {
    SystemFiles files;
    // A variable that is set but empty counts as unset, so the default path stays.
    if (const char* policy = std::getenv("VYRN_UPDATE_POLICY_FILE"); policy && *policy)
        files.policy = policy;
    return files;
}

std::shared_ptr<UpdatesBackend> system_updates_backend(SystemFiles files) {
    return std::make_shared<SystemBackend>(std::move(files));
}

std::shared_ptr<SystemPower> system_power() { return std::make_shared<SystemReboot>(); }

backends::Choice system_updates_chosen() {
    // systemd runs the machine when its runtime folder is there; the units need systemctl too.
    return backends::choose("updates", "systemd", []() -> std::optional<std::string> {
        // The error_code overload makes a folder that cannot be examined count as absent instead
        // of throwing.
        std::error_code ec;
        if (!std::filesystem::is_directory("/run/systemd/system", ec))
            return "this machine is not running systemd";
        if (!timedexec::find_program("systemctl")) return "systemctl is not installed";
        return std::nullopt;
    });
}

// Decides in order: simulated, no systemd, no bootc. Only the first missing thing is reported. The
// program lookup is a parameter, so the rule can be run without depending on what is on PATH.
ImageUpdates choose_image_updates(const backends::Choice& choice,
                                  const std::function<bool(std::string_view)>& find_program) {
    using Source = ImageUpdates::Source;
    // The simulated device only by choice, never in place of a machine without systemd or bootc.
    if (choice.simulated()) return {Source::Simulated, {}};
    if (choice.unavailable()) return {Source::Unavailable, choice.missing()};
    if (!find_program("bootc")) return {Source::Unavailable, "bootc is not installed"};
    return {Source::System, {}};
}

ImageUpdates choose_image_updates() {
    return choose_image_updates(system_updates_chosen(), [](std::string_view program) {
        return timedexec::find_program(std::string(program)).has_value();
    });
}

std::expected<FirmwareLists, std::string> refresh_firmware_lists() {
    // The metadata is refreshed before the lists are read, so that the updates reflect it. A
    // failure at any of the three steps returns that error alone: updates already read are dropped
    // when the history fails.
    if (auto r = sysbridge::firmware::refresh_firmware_metadata(); !r)
        return std::unexpected(r.error());
    auto updates = sysbridge::firmware::get_firmware_updates();
    if (!updates) return std::unexpected(updates.error());
    auto history = sysbridge::firmware::get_firmware_history();
    if (!history) return std::unexpected(history.error());
    return FirmwareLists{std::move(*updates), std::move(*history)};
}

std::string machine_os_name(const SystemFiles& files) {
    const auto file =
        files.os_release.empty() ? sysbridge::os_release::system_file() : files.os_release;
    return sysbridge::os_release::read_pretty_name(file).value_or(std::string(kUnknownOsName));
}

OsImageStatus read_os_image_status(const SystemFiles& files) {
    OsImageStatus status;
    status.os_name = machine_os_name(files);
    // `staged` stays none both when bootc gave no answer and when nothing is staged. The name
    // comes from another file, so it is filled in without bootc too.
    if (auto text = bootc_status()) status.staged = staged_in(*text);
    return status;
}

// Each part stands alone: a failed journal leaves the history empty without touching the rest, and
// `protection` is set on every path, since protection_text has a sentence for each case.
UpdateHealth probe_update_health(const std::optional<std::string>& rollback_image) {
    UpdateHealth health;
    if (auto text = bootc_status()) health.release_notes = release_notes_url_in(*text);
    auto journal = run_system_command(
        "journalctl",
        {"-u", std::string(kUpdateServiceLog), "-n", "6", "--output=short-iso", "--no-pager"},
        kReadBound);
    if (journal && journal->success()) health.history = journal_history(journal->stdout);
    auto confirm = is_enabled_output(kConfirmTimer);
    // A systemctl that could not be run counts as a timer that is not enabled.
    health.protection = protection_text(confirm && unit_enabled(*confirm), rollback_image);
    return health;
}

// The error side is for a run that timedexec itself reports as failed. Callers that care about the
// exit status must test success(), as bootc_status does and is_enabled_output does not.
std::expected<timedexec::CommandOutput, std::string> run_system_command(
    std::string_view program, const std::vector<std::string>& args, std::uint64_t bound_secs) {
    auto r = timedexec::run(program, args, std::nullopt, kOutputCap, bound_secs);
    if (!r) return std::unexpected(fmt::format("{} command failed: {}", program, r.error().text()));
    return std::move(*r);
}

// Decoding comes before the cut so that 512 counts characters, not bytes, and a multi-byte
// character is not split.
std::string stderr_excerpt(std::string_view stderr_bytes) {
    return std::string(
        textutil::trim(textutil::first_chars(textutil::lossy_utf8(stderr_bytes), 512)));
}

Status command_outcome(const std::expected<timedexec::CommandOutput, std::string>& run,
                       std::string_view fallback) {
    if (!run) return std::unexpected(run.error());
    if (run->success()) return {};
    // An exit status of 1 with only a newline on standard error trims to nothing, so the fallback
    // is told instead.
    std::string excerpt = stderr_excerpt(run->stderr);
    return std::unexpected(excerpt.empty() ? std::string(fallback) : std::move(excerpt));
}

std::map<std::string, std::string> parse_update_policy(std::string_view text) {
    std::map<std::string, std::string> policy;
    for (const auto& line : textutil::split(text, '\n')) {
        // Splits at the first "=": "a = b=c" stores "b=c" under "a". There is no comment syntax;
        // "#metered=allow" is stored under "#metered", which none of the readers asks for.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        policy[std::string(textutil::trim(std::string_view(line).substr(0, eq)))] =
            std::string(textutil::trim(std::string_view(line).substr(eq + 1)));
    }
    return policy;
}

// A missing key or an unknown value reads as the system schedule. The three labels must stay the
// ones schedule_action accepts, since the label shown is also the one sent back.
std::string schedule_label(const std::map<std::string, std::string>& policy) {
    auto it = policy.find("schedule");
    if (it != policy.end() && it->second == "daily") return "Daily";
    if (it != policy.end() && it->second == "weekly") return "Weekly";
    return "System schedule";
}

// Anything but exactly "allow" means no, so an absent policy does not permit metered downloads.
bool metered_allowed_in(const std::map<std::string, std::string>& policy) {
    auto it = policy.find("metered");
    return it != policy.end() && it->second == "allow";
}

// The views point at string literals, so they outlive the call.
std::optional<std::string_view> schedule_action(std::string_view label) {
    if (label == "System schedule") return "schedule-system";
    if (label == "Daily") return "schedule-daily";
    if (label == "Weekly") return "schedule-weekly";
    return std::nullopt;
}

std::optional<bool> automatic_timer_state(std::string_view stdout_bytes) {
    const std::string word = trimmed(stdout_bytes);
    if (word == "enabled" || word == "enabled-runtime") return true;
    if (word == "disabled") return false;
    // Words such as "static" or "masked" are neither on nor off; none keeps them apart from a
    // timer that was disabled.
    return std::nullopt;
}

bool unit_enabled(std::string_view stdout_bytes) {
    // Comparing the optional with true makes both none and false read as not enabled.
    return automatic_timer_state(stdout_bytes) == true;
}

std::optional<std::string> rollback_image_in(std::string_view status_json) {
    auto doc = parse_status(status_json);
    if (!doc) return std::nullopt;
    const json* rollback = lookup(*doc, {"status", "rollback"});
    if (!rollback || rollback->is_null()) return std::nullopt;
    if (auto image = string_at(*rollback, {"image", "image", "image"})) return image;
    if (auto version = string_at(*rollback, {"image", "version"})) return version;
    // An entry that names itself nowhere still gives a text, so having a value means that there is
    // an image to go back to.
    return std::string("the previous image");
}

std::optional<std::string> staged_in(std::string_view status_json) {
    auto doc = parse_status(status_json);
    if (!doc) return std::nullopt;
    const json* staged = lookup(*doc, {"status", "staged"});
    if (!staged || staged->is_null()) return std::nullopt;
    if (auto version = string_at(*staged, {"version"})) return version;
    if (auto image = string_at(*staged, {"image", "image", "image"})) return image;
    // The cards take a value here as "an image is staged", so an entry without a usable name must
    // not read as none.
    return std::string("Update staged for next boot");
}

std::optional<std::string> release_notes_url_in(std::string_view status_json) {
    auto doc = parse_status(status_json);
    if (!doc) return std::nullopt;
    return search_url(*doc);
}

std::vector<std::string> journal_history(std::string_view stdout_bytes) {
    std::vector<std::string> lines;
    for (const auto& line : textutil::split(textutil::lossy_utf8(stdout_bytes), '\n')) {
        std::string cut = textutil::first_chars(line, 220);
        // Tests the cut text, not the full line. This also drops any empty piece left after the
        // final newline.
        if (textutil::is_blank(cut) || cut.find("-- No entries --") != std::string::npos) continue;
        lines.push_back(std::move(cut));
    }
    return lines;
}

// "Protected" needs both halves: a previous image to return to and the timer that confirms a boot.
// With only one of them, the sentence names the half that is there.
std::string protection_text(bool confirm_timer_enabled, const std::optional<std::string>& image) {
    if (confirm_timer_enabled && image)
        return fmt::format("Protected · fallback available: {}", *image);
    if (confirm_timer_enabled) return "Boot confirmation active · no previous image retained yet";
    if (image)
        return fmt::format("Fallback available ({}); automatic confirmation not reported", *image);
    return "Rollback protection state is not reported";
}

}  // namespace settings::sections::updates
