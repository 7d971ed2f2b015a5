// The local model service: its snapshot, its commands, and the provider profile of a running
// local endpoint.
#include "sections/agent_models/local_models.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "records/records.h"
#include "sections/agent_models/endpoint.h"
#include "sections/agent_models/providers.h"
#include "settings/panes/control_keys.h"
#include "textutil/textutil.hpp"
#include "timedexec/timedexec.hpp"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::agent_models {

namespace {

using Json = nlohmann::json;
// Turns the local model manager's JSON into typed snapshots, runs its commands, and keeps a local
// provider profile in step with the installed models. The small readers each return a value or an
// error text, and parse_local_model_snapshot stops at the first error, so a caller gets a whole
// snapshot or a message. CommandBackend feeds that parser from a command's output; the functions
// between them derive labels, actions and progress from the result. register_local_endpoints takes
// a list of installed models and loads, edits and saves the provider configuration under one lock.
template <class T>
using Read = std::expected<T, std::string>;

// Shared wording for required members; `where` names the enclosing object, as in "package: missing
// field `id`".
std::string missing(std::string_view where, std::string_view key) {
    return fmt::format("{}: missing field `{}`", where, key);
}

// A present, non-null member.
const Json* member(const Json& j, std::string_view key) {
    // A JSON null counts as absent, so the readers built on this treat {"percent": null} and {}
    // alike. The pointer refers into `j` and is good only while that document lives.
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

// Reads a required string. An empty string is accepted; only a missing, null or non-string member
// is an error.
Read<std::string> text(const Json& j, std::string_view where, std::string_view key) {
    const Json* m = member(j, key);
    if (!m) return std::unexpected(missing(where, key));
    if (!m->is_string())
        return std::unexpected(fmt::format("{}: `{}` is not a string", where, key));
    return m->get<std::string>();
}

// Reads a required integer into U without narrowing. The value is compared as 64 bits before the
// cast, so 70000 for a 16-bit field is an error and does not wrap to 4464. Negative numbers and
// fractions such as 5.0 are refused by the type test.
template <class U>
Read<U> unsigned_number(const Json& j, std::string_view where, std::string_view key) {
    const Json* m = member(j, key);
    if (!m) return std::unexpected(missing(where, key));
    if (!m->is_number_unsigned() || m->get<std::uint64_t>() > std::numeric_limits<U>::max())
        return std::unexpected(
            fmt::format("{}: `{}` is not an unsigned {}-bit integer", where, key, sizeof(U) * 8));
    return static_cast<U>(m->get<std::uint64_t>());
}

// An optional unsigned member: absent or null is none.
template <class U>
Read<std::optional<U>> optional_number(const Json& j, std::string_view where,
                                       std::string_view key) {
    // Absence is settled before unsigned_number is called, because that reader reports a missing
    // member as an error. A member that is present but malformed still fails.
    if (!member(j, key)) return std::optional<U>();
    auto n = unsigned_number<U>(j, where, key);
    if (!n) return std::unexpected(n.error());
    return std::optional<U>(*n);
}

// `required` decides only what absence means: an error, or false. A present member of another type
// is an error either way.
Read<bool> flag(const Json& j, std::string_view where, std::string_view key, bool required) {
    const Json* m = member(j, key);
    if (!m) {
        if (required) return std::unexpected(missing(where, key));
        return false;
    }
    if (!m->is_boolean())
        return std::unexpected(fmt::format("{}: `{}` is not a boolean", where, key));
    return m->get<bool>();
}

// Looks a name up in a table of spellings by exact, case-sensitive match. An unknown name is an
// error and not a default, so a state added to the service needs a table entry here before its
// snapshots are read.
template <class E, std::size_t N>
Read<E> variant_of(const std::string& name,
                   const std::array<std::pair<std::string_view, E>, N>& t) {
    for (const auto& [text, value] : t)
        if (text == name) return value;
    return std::unexpected(fmt::format("unknown variant `{}`", name));
}

// Reads the hardware verdict. The fit, memory, accelerator name and reason are required;
// accelerator memory and free storage may be absent and then stay empty.
Read<HardwareRecommendation> read_hardware(const Json& j) {
    constexpr std::string_view w = "hardware";
    if (!j.is_object()) return std::unexpected(std::string("hardware is not an object"));
    HardwareRecommendation h;
    auto fit = text(j, w, "fit");
    if (!fit) return std::unexpected(fit.error());
    static constexpr std::array<std::pair<std::string_view, HardwareFit>, 4> kFits{{
        {"excellent", HardwareFit::Excellent},
        {"good", HardwareFit::Good},
        {"tight", HardwareFit::Tight},
        {"unsupported", HardwareFit::Unsupported},
    }};
    auto f = variant_of(*fit, kFits);
    if (!f) return std::unexpected(f.error());
    h.fit = *f;
    // The five members are read first and checked afterwards in the same order, so with several
    // bad members the error names the earliest one.
    auto memory = unsigned_number<std::uint16_t>(j, w, "memory_gib");
    auto accelerator = text(j, w, "accelerator");
    auto accel_memory = optional_number<std::uint16_t>(j, w, "accelerator_memory_gib");
    auto storage = optional_number<std::uint16_t>(j, w, "free_storage_gib");
    auto reason = text(j, w, "reason");
    if (!memory) return std::unexpected(memory.error());
    if (!accelerator) return std::unexpected(accelerator.error());
    if (!accel_memory) return std::unexpected(accel_memory.error());
    if (!storage) return std::unexpected(storage.error());
    if (!reason) return std::unexpected(reason.error());
    h.memory_gib = *memory;
    h.accelerator = std::move(*accelerator);
    h.accelerator_memory_gib = *accel_memory;
    h.free_storage_gib = *storage;
    h.reason = std::move(*reason);
    return h;
}

// Reads one package description, used both for the recommendation and for each installed model.
// The seven texts and both sizes are required, while the two capability flags default to false.
Read<LocalModelPackage> read_package(const Json& j) {
    constexpr std::string_view w = "package";
    if (!j.is_object()) return std::unexpected(std::string("package is not an object"));
    LocalModelPackage p;
    // Each key is paired with the field it fills, so another required text needs only a new row.
    // The pointers refer to the local `p`, which stays in place until the loop is done.
    const std::pair<std::string_view, std::string*> texts[] = {{"id", &p.id},
                                                               {"name", &p.name},
                                                               {"description", &p.description},
                                                               {"source", &p.source},
                                                               {"revision", &p.revision},
                                                               {"license", &p.license},
                                                               {"license_url", &p.license_url}};
    for (const auto& [key, field] : texts) {
        auto t = text(j, w, key);
        if (!t) return std::unexpected(t.error());
        *field = std::move(*t);
    }
    auto download = unsigned_number<std::uint64_t>(j, w, "download_bytes");
    if (!download) return std::unexpected(download.error());
    auto installed = unsigned_number<std::uint64_t>(j, w, "installed_bytes");
    if (!installed) return std::unexpected(installed.error());
    auto vision = flag(j, w, "vision", false);
    if (!vision) return std::unexpected(vision.error());
    auto faces = flag(j, w, "face_recognition", false);
    if (!faces) return std::unexpected(faces.error());
    p.download_bytes = *download;
    p.installed_bytes = *installed;
    p.vision = *vision;
    p.face_recognition = *faces;
    return p;
}

// Reads the state name first and then only the members that belong to that state. Fields of other
// states keep their defaults, so code using a phase has to look at `state` before the rest.
Read<LocalModelPhase> read_phase(const Json& j) {
    constexpr std::string_view w = "phase";
    if (!j.is_object()) return std::unexpected(std::string("phase is not an object"));
    auto state = text(j, w, "state");
    if (!state) return std::unexpected(state.error());
    using S = LocalModelPhase::State;
    static constexpr std::array<std::pair<std::string_view, S>, 4> kStates{{
        {"downloading", S::Downloading},
        {"installing", S::Installing},
        {"ready", S::Ready},
        {"error", S::Error},
    }};
    auto s = variant_of(*state, kStates);
    if (!s) return std::unexpected(s.error());
    LocalModelPhase p;
    p.state = *s;
    switch (p.state) {
        case S::Downloading: {
            auto done = unsigned_number<std::uint64_t>(j, w, "downloaded_bytes");
            if (!done) return std::unexpected(done.error());
            auto total = unsigned_number<std::uint64_t>(j, w, "total_bytes");
            if (!total) return std::unexpected(total.error());
            p.downloaded_bytes = *done;
            p.total_bytes = *total;
            break;
        }
        case S::Installing: {
            auto message = text(j, w, "message");
            if (!message) return std::unexpected(message.error());
            // The percentage is optional: an installation step that reports none leaves it empty,
            // and phase_progress then gives no figure.
            auto percent = optional_number<std::uint8_t>(j, w, "percent");
            if (!percent) return std::unexpected(percent.error());
            p.message = std::move(*message);
            p.percent = *percent;
            break;
        }
        case S::Ready: {
            // `running` is required here, since its absence would otherwise read as a stopped
            // model.
            auto running = flag(j, w, "running", true);
            if (!running) return std::unexpected(running.error());
            p.running = *running;
            // A ready model may have no endpoint. When one is given it must be complete, with both
            // URL and model id, so a set `endpoint` has both members read.
            if (const Json* e = member(j, "endpoint")) {
                if (!e->is_object())
                    return std::unexpected(std::string("endpoint is not an object"));
                auto url = text(*e, "endpoint", "url");
                if (!url) return std::unexpected(url.error());
                auto model = text(*e, "endpoint", "model_id");
                if (!model) return std::unexpected(model.error());
                p.endpoint = LocalModelEndpoint{std::move(*url), std::move(*model)};
            }
            break;
        }
        case S::Error: {
            auto message = text(j, w, "message");
            if (!message) return std::unexpected(message.error());
            p.message = std::move(*message);
            break;
        }
    }
    return p;
}

// Reads the accelerator setup, whose state sits in a nested `status` object. Both the pack id and
// the status are required once the setup itself is present.
Read<AcceleratorSetup> read_accelerator(const Json& j) {
    constexpr std::string_view w = "accelerator_setup";
    if (!j.is_object()) return std::unexpected(std::string("accelerator_setup is not an object"));
    AcceleratorSetup a;
    auto pack = text(j, w, "boot_pack_id");
    if (!pack) return std::unexpected(pack.error());
    a.boot_pack_id = std::move(*pack);
    const Json* status = member(j, "status");
    if (!status) return std::unexpected(missing(w, "status"));
    if (!status->is_object()) return std::unexpected(std::string("status is not an object"));
    auto state = text(*status, "status", "state");
    if (!state) return std::unexpected(state.error());
    using A = AcceleratorState;
    static constexpr std::array<std::pair<std::string_view, A>, 6> kStates{{
        {"available", A::Available},
        {"queued", A::Queued},
        {"staging", A::Staging},
        {"restart_required", A::RestartRequired},
        {"active", A::Active},
        {"error", A::Error},
    }};
    auto s = variant_of(*state, kStates);
    if (!s) return std::unexpected(s.error());
    a.state = *s;
    // Only the error state carries a message, and there it is required; in other states a message
    // member is ignored.
    if (a.state == A::Error) {
        auto message = text(*status, "status", "message");
        if (!message) return std::unexpected(message.error());
        a.message = std::move(*message);
    }
    return a;
}

}  // namespace

// Builds the snapshot from untrusted-length text in order: limits, JSON syntax, then structure.
// Only `hardware` is required at the top level. Inside this function the name `text` is the
// parameter and hides the string reader, which is why members are read through the other helpers.
std::expected<LocalModelSnapshot, std::string> parse_local_model_snapshot(std::string_view text) {
    // The model manager's answer: within the bounds of every outside JSON text first.
    if (auto bounded = records::check_limits(text); !bounded)
        return std::unexpected(bounded.error().message);
    Json doc;
    // The parser reports bad syntax by throwing; it is caught here so that callers deal with a
    // single kind of failure, the error text.
    try {
        doc = Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!doc.is_object()) return std::unexpected(std::string("snapshot is not an object"));
    LocalModelSnapshot snap;
    const Json* hardware = member(doc, "hardware");
    if (!hardware) return std::unexpected(missing("snapshot", "hardware"));
    auto h = read_hardware(*hardware);
    if (!h) return std::unexpected(h.error());
    snap.hardware = std::move(*h);
    if (const Json* rec = member(doc, "recommendation")) {
        auto p = read_package(*rec);
        if (!p) return std::unexpected(p.error());
        snap.recommendation = std::move(*p);
    }
    // Without `models` the list stays empty, which is a valid snapshot of a machine with nothing
    // installed.
    if (const Json* models = member(doc, "models")) {
        if (!models->is_array()) return std::unexpected(std::string("models is not an array"));
        // One malformed entry refuses the whole snapshot, so a model is not silently left out of
        // the list.
        for (const Json& m : *models) {
            if (!m.is_object()) return std::unexpected(std::string("model is not an object"));
            const Json* package = member(m, "package");
            if (!package) return std::unexpected(missing("model", "package"));
            auto p = read_package(*package);
            if (!p) return std::unexpected(p.error());
            const Json* phase = member(m, "phase");
            if (!phase) return std::unexpected(missing("model", "phase"));
            auto ph = read_phase(*phase);
            if (!ph) return std::unexpected(ph.error());
            snap.models.push_back(InstalledLocalModel{std::move(*p), std::move(*ph)});
        }
    }
    if (const Json* setup = member(doc, "accelerator_setup")) {
        auto a = read_accelerator(*setup);
        if (!a) return std::unexpected(a.error());
        snap.accelerator_setup = std::move(*a);
    }
    return snap;
}

// Makes a service's error output fit to show: control characters other than tab and newline are
// dropped, bytes that fail the sequence checks become U+FFFD, and the length is capped. For
// example, ESC followed by "[31mfail" comes out as "[31mfail", since only the ESC byte is a
// control character.
std::string clean_service_error(std::string_view raw) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    auto keep = [&](std::string_view piece) {
        out.append(piece);
        ++chars;
    };
    // The cap counts kept characters and not bytes, so 512 four-byte characters take 2048 bytes
    // and no sequence is cut in half. Dropped characters do not use up the allowance.
    while (i < raw.size() && chars < 512) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x80) {
            // A carriage return is dropped here, so "\r\n" becomes a plain newline.
            if ((c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n') keep(raw.substr(i, 1));
            ++i;
            continue;
        }
        // One well-formed UTF-8 sequence, or U+FFFD for the bytes that are not one.
        std::size_t len = c >= 0xf0 && c <= 0xf4  ? 4
                          : c >= 0xe0             ? 3
                          : c >= 0xc2 && c < 0xe0 ? 2
                                                  : 0;
        // The length test comes first and short-circuits the loop below, which keeps raw[i + k]
        // within the text when a sequence is cut off at the end.
        bool ok = len != 0 && i + len <= raw.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(raw[i + k]) & 0xc0) == 0x80;
        // The second byte is limited after two lead bytes: E0 with less than A0 would be an
        // overlong form, and ED with A0 or more would be a surrogate.
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(raw[i + 1]);
            ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
        }
        // Likewise F0 with less than 90 would be overlong, and F4 with 90 or more would lie beyond
        // U+10FFFF.
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(raw[i + 1]);
            ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
        }
        if (!ok) {
            keep("\xEF\xBF\xBD");
            // Only the lead byte is passed over, so the following byte is judged by itself: C3 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        // C1 control characters (U+0080 to U+009F) are dropped as well.
        if (!(len == 2 && c == 0xc2 && static_cast<unsigned char>(raw[i + 1]) < 0xa0))
            keep(raw.substr(i, len));
        i += len;
    }
    // Trimming comes after the cap, so the result can be shorter than 512 characters even when
    // more input was left.
    return std::string(textutil::trim(out));
}

// Lists the actions a model's state allows, in a fixed order. A model being downloaded or
// installed gets an empty list, so callers must cope with having no action to show.
std::vector<ModelAction> offered_actions(const LocalModelPhase& phase) {
    using S = LocalModelPhase::State;
    switch (phase.state) {
        case S::Ready:
            // Start and Stop exclude each other: a ready model offers whichever would change its
            // running state.
            return {phase.running ? ModelAction::Stop : ModelAction::Start, ModelAction::Remove};
        case S::Error:
            return {ModelAction::Retry, ModelAction::Remove};
        case S::Downloading:
        case S::Installing:
            break;
    }
    return {};
}

// The stable word for an action, used in control keys. The return after the switch covers only a
// value outside the enumerators.
std::string_view action_id(ModelAction action) {
    switch (action) {
        case ModelAction::Start:
            return "start";
        case ModelAction::Stop:
            return "stop";
        case ModelAction::Remove:
            return "remove";
        case ModelAction::Retry:
            return "retry";
    }
    return "start";
}

// The text shown to the user, kept apart from action_id so that rewording a button leaves its key
// unchanged.
std::string_view action_label(ModelAction action) {
    switch (action) {
        case ModelAction::Start:
            return "Start";
        case ModelAction::Stop:
            return "Stop";
        case ModelAction::Remove:
            return "Remove\u2026";
        case ModelAction::Retry:
            return "Retry install";
    }
    return "Start";
}

// Names the control for one action on one model. Both the model id and the action go into the key,
// because a model can offer two actions at once and several models can be listed.
std::string model_action_key(std::string_view model_id, ModelAction action) {
    return panes::named_key("agent_models.local.", model_id, action_id(action));
}

// Gives progress as a fraction, or nothing when it is not known: 512 of 2048 bytes gives 0.25, and
// an installation at 40 percent gives 0.4.
std::optional<double> phase_progress(const LocalModelPhase& phase) {
    using S = LocalModelPhase::State;
    // A total of zero means no fraction can be formed, and the test also prevents a division by
    // zero.
    if (phase.state == S::Downloading && phase.total_bytes != 0)
        return double(phase.downloaded_bytes) / double(phase.total_bytes);
    if (phase.state == S::Installing && phase.percent) return *phase.percent / 100.0;
    return std::nullopt;
}

// Sizes are in binary gigabytes of 1024 * 1024 * 1024 bytes, to one decimal. 5000000000 bytes
// reads "4.7 GiB", and 20 MiB reads "0.0 GiB".
std::string size_text(std::uint64_t bytes) {
    return fmt::format("{:.1f} GiB", double(bytes) / 1073741824.0);
}

// Puts the service's fit verdict into words. Tight still counts as usable, in line with
// setup_enabled, which turns away only Unsupported.
std::string_view fit_label(HardwareFit fit) {
    switch (fit) {
        case HardwareFit::Excellent:
            return "Excellent fit";
        case HardwareFit::Good:
            return "Good fit";
        case HardwareFit::Tight:
            return "Will run, with limits";
        case HardwareFit::Unsupported:
            return "Not enough memory";
    }
    return "Will run, with limits";
}

// A short label for a model's state. Ready is split by `running`, so an installed but stopped
// model reads "Ready".
std::string_view status_label(const LocalModelPhase& phase) {
    using S = LocalModelPhase::State;
    switch (phase.state) {
        case S::Downloading:
            return "Downloading";
        case S::Installing:
            return "Installing";
        case S::Ready:
            return phase.running ? "Running" : "Ready";
        case S::Error:
            return "Needs attention";
    }
    return "Ready";
}

// Tells whether local setup can go ahead. The hardware must be supported, and where the snapshot
// lists an accelerator setup, that must already be active; without one, the fit alone decides.
bool setup_enabled(const LocalModelSnapshot& s) {
    return s.hardware.fit != HardwareFit::Unsupported &&
           (!s.accelerator_setup || s.accelerator_setup->state == AcceleratorState::Active);
}

// Tells whether the service is still working on something, either a download, an installation or
// an accelerator being queued or staged. One such item is enough.
bool has_pending_local_work(const LocalModelSnapshot& s) {
    for (const auto& m : s.models)
        if (m.phase.state == LocalModelPhase::State::Downloading ||
            m.phase.state == LocalModelPhase::State::Installing)
            return true;
    // RestartRequired does not count as pending: that state is waiting for a restart and not for
    // the service to finish.
    return s.accelerator_setup && (s.accelerator_setup->state == AcceleratorState::Queued ||
                                   s.accelerator_setup->state == AcceleratorState::Staging);
}

// Finds an installed model by its package id; with duplicate ids the first wins, and null means
// none. The pointer refers into `s.models`, so it must not outlive the snapshot or a change to
// that list.
const InstalledLocalModel* find_model(const LocalModelSnapshot& s, std::string_view id) {
    for (const auto& m : s.models)
        if (m.package.id == id) return &m;
    return nullptr;
}

namespace {

constexpr std::string_view kProgram = "vyrn-model-manager";
// 1 MiB, handed to timedexec::run as the output cap for every command, snapshots included.
constexpr std::size_t kOutputCap = 1u << 20;

// Carries out each backend call by running the model manager program with arguments. It holds no
// model state, only the time bound for snapshots, so a caller sees the effect of a command by
// asking for a new snapshot.
class CommandBackend final : public LocalModelBackend {
  public:
    explicit CommandBackend(std::uint64_t snapshot_bound) : snapshot_bound_(snapshot_bound) {}

    std::expected<LocalModelSnapshot, std::string> snapshot() override {
        // Failure is told apart in three steps: the program could not be run, it ran and reported
        // an error, or it answered with something the parser refuses. Each has its own wording.
        auto out = run({"snapshot", "--format", "json"}, snapshot_bound_);
        if (!out) return std::unexpected(out.error());
        // A failed snapshot shows the program's own error output, cleaned first because it is
        // arbitrary bytes.
        if (!out->success()) return std::unexpected(clean_service_error(out->stderr));
        auto snap = parse_local_model_snapshot(out->stdout);
        if (!snap) return std::unexpected("model service returned invalid status: " + snap.error());
        return snap;
    }
    Status install(const LocalModelPackage& p) override {
        // The revision goes along with the id, so the request is for the very package the caller
        // holds. License acceptance is always sent, so the user's agreement has to be settled
        // before this call.
        return command({"install", "--model", p.id, "--revision", p.revision, "--accept-license"},
                       kLongCommandBoundSecs, "model service refused the installation");
    }
    Status start(const std::string& id) override { return lifecycle("start", id); }
    Status stop(const std::string& id) override { return lifecycle("stop", id); }
    Status remove(const std::string& id) override { return lifecycle("remove", id); }
    Status stage_accelerator() override {
        return command({"stage-accelerator"}, kLongCommandBoundSecs,
                       "accelerator setup service refused the request");
    }

  private:
    // The common way to the program for snapshots and commands alike. An error here means that no
    // usable output was obtained; a program that ran and failed still returns its output, so
    // callers must check success() as well.
    static std::expected<timedexec::CommandOutput, std::string> run(
        const std::vector<std::string>& args, std::uint64_t bound) {
        auto out = timedexec::run(kProgram, args, std::nullopt, kOutputCap, bound);
        if (!out) return std::unexpected("model service is unavailable: " + out.error().text());
        return std::move(*out);
    }
    // Runs a command for its exit result alone. When it is refused the caller gets the fixed
    // `refused` text, and what the program printed is not passed on.
    static Status command(const std::vector<std::string>& args, std::uint64_t bound,
                          std::string_view refused) {
        auto out = run(args, bound);
        if (!out) return std::unexpected(out.error());
        if (!out->success()) return std::unexpected(std::string(refused));
        return {};
    }
    static Status lifecycle(std::string_view verb, const std::string& id) {
        // The verb serves as both subcommand and wording, giving "model service refused stop". The
        // formatted string is a temporary that lives until command() returns, and command() copies
        // it into the error.
        return command({std::string(verb), "--model", id}, kModelCommandBoundSecs,
                       fmt::format("model service refused {}", verb));
    }

    std::uint64_t snapshot_bound_;
};

// The descriptor of an installed model in the local provider's list.
modelhosts::ModelDescriptor descriptor_of(const LocalModelPackage& p) {
    modelhosts::ModelDescriptor d;
    d.id = p.id;
    d.label = p.name;
    d.version = p.revision;
    d.vision = p.vision;
    d.face_recognition = p.face_recognition;
    // The package data read above has no context size, so zero is stored in its place.
    d.context_window = 0;
    d.chat = true;
    return d;
}

}  // namespace

// The bound given here applies to snapshots alone; the other commands use the fixed bounds named
// in their calls.
std::shared_ptr<LocalModelBackend> command_backend(std::uint64_t snapshot_bound_secs) {
    return std::make_shared<CommandBackend>(snapshot_bound_secs);
}

bool is_registrable_loopback_url(std::string_view url) {
    auto o = parse_endpoint(url);
    if (!o || o->scheme != "http" || !o->explicit_port) return false;
    // The scheme and host exactly as written: no other spelling of either address.
    if (o->ipv6) return o->host == "::1" && url.starts_with("http://[::1]:");
    return o->host == "127.0.0.1" && url.starts_with("http://127.0.0.1:");
}

// Brings the stored local provider profile in line with the installed models. The first matching
// profile is updated, or a new one is made when a running model can be registered. The result
// tells apart nothing to do, no change, a written file and the two kinds of failure.
Registration register_local_endpoints(const std::vector<InstalledLocalModel>& models) {
    vyrn_rt::ServiceCall marker("files", "model providers");
    // Held from loading to saving, so that another holder of this mutex cannot change the file in
    // between and have its edit overwritten.
    std::lock_guard lock(provider_file_mutex());
    // A configuration that cannot be read must not be replaced by one holding only this.
    auto loaded = modelhosts::ProviderConfig::load_checked();
    if (!loaded) return Registration::ReadFailed;
    modelhosts::ProviderConfig config = std::move(*loaded);

    // Points into config.profiles, so it must not be used once upsert has run. The comparison with
    // the old profile is therefore made before that.
    const modelhosts::ProviderProfile* found = nullptr;
    for (const auto& p : config.profiles)
        if (p.is_local_vllm_candidate()) {
            found = &p;
            break;
        }
    // Ready models with an endpoint are listed even when stopped; running matters only for the
    // choice below.
    std::vector<const InstalledLocalModel*> ready;
    for (const auto& m : models)
        if (m.phase.state == LocalModelPhase::State::Ready && m.phase.endpoint) ready.push_back(&m);
    // The first running model whose endpoint serves its own package id at an accepted loopback
    // URL. The id match ensures that the model selected later is also in the profile's list.
    const InstalledLocalModel* chosen = nullptr;
    for (const auto* m : ready)
        if (m->phase.running && m->phase.endpoint->model_id == m->package.id &&
            is_registrable_loopback_url(m->phase.endpoint->url)) {
            chosen = m;
            break;
        }
    // With no stored profile and nothing to register, no disabled profile is created.
    if (!found && !chosen) return Registration::Nothing;

    // Works on a copy, so settings not touched below carry over from the stored profile and the
    // original remains for comparison.
    modelhosts::ProviderProfile profile =
        found ? *found : modelhosts::ProviderProfile::local_vllm();
    // The list is rebuilt from scratch, which drops models that have been removed since the last
    // registration.
    profile.models.clear();
    for (const auto* m : ready) profile.models.push_back(descriptor_of(m->package));
    // An earlier selection is kept only while its model is still listed. Otherwise the first
    // listed model takes its place, or none when the list is empty.
    const bool keeps_choice =
        profile.selected_model &&
        std::any_of(profile.models.begin(), profile.models.end(),
                    [&](const auto& d) { return d.id == *profile.selected_model; });
    if (!keeps_choice)
        profile.selected_model = profile.models.empty()
                                     ? std::nullopt
                                     : std::optional<std::string>(profile.models.front().id);
    // A running model overrides the kept selection, because the endpoint written here is that
    // model's. Without one the profile is disabled but its stored endpoint stays.
    if (chosen) {
        profile.endpoint = chosen->phase.endpoint->url;
        profile.selected_model = chosen->phase.endpoint->model_id;
        profile.enabled = true;
    } else {
        profile.enabled = false;
    }
    // An identical profile is not saved again, so repeated calls with the same models leave the
    // file alone. A newly made profile has nothing to compare with and goes on to be saved.
    if (found && profile == *found) return Registration::Unchanged;
    if (!config.upsert(std::move(profile))) return Registration::SaveFailed;
    if (!modelhosts::ProviderConfig::save(config)) return Registration::SaveFailed;
    return Registration::Written;
}

}  // namespace settings::sections::agent_models
