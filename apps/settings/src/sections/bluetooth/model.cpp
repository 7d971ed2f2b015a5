// The Bluetooth model: answers taken, operations written into the document, and the four
// passes (power, discovery, refresh, devices) carried out one backend call at a time.

#include "sections/bluetooth/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "operations/checks.h"
#include "settings/control_document.h"
#include "settings/panes/control_keys.h"
#include "textutil/textutil.hpp"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::bluetooth {

namespace doc_write = vyrn_ui::widget::control_doc;
using checks::overloaded;
using B = BluetoothOperation;
using Clock = std::chrono::steady_clock;

// One backend call in flight. The worker yields the answer; finish holds the part that touches the
// model and the document, and poll_call runs it when sync, or start_call's short wait, takes the
// answer.
struct BluetoothModel::Call {
    panes::Worker<Answer> worker;
    std::function<void(crdt::Document&, const Answer&)> finish;
};

// Kept apart from Call so that a pairing, which blocks until it ends, leaves call_ free. Without
// that, the cancel for the same device could not be sent while the pairing runs.
struct BluetoothModel::Pairing {
    panes::Worker<sysbridge::bluez::PairResult> worker;
};

namespace {

// Stands in for a read that threw. unavailable stays empty, so adopt_snapshot treats it as an
// unreadable adapter and keeps the known devices, where a missing service would clear them.
AdapterSnapshot failed_read(const std::string& why) {
    return AdapterSnapshot{std::unexpected(why), std::unexpected(why), std::unexpected(why),
                           std::nullopt};
}

// Runs on a worker thread and so uses the backend alone, no model state. A missing service or
// adapter ends the read early, with the reason in all three results as well as in unavailable.
AdapterSnapshot read_adapter(BluetoothBackend& b) {
    if (auto missing = b.unavailable()) {
        AdapterSnapshot s = failed_read(*missing);
        s.unavailable = std::move(missing);
        return s;
    }
    // Braces evaluate left to right, so the list is read first, then discovery, then power. The
    // order must match the members of AdapterSnapshot, since scanning and powered have the same
    // type and a swap would still compile.
    AdapterSnapshot s{b.devices(), b.is_scanning(), b.is_powered(), std::nullopt};
    return s;
}

// Points into op itself, so the result lives no longer than op does. Operations without a path
// member give null, which take_operation reads as "not about a device".
const std::string* op_path(const B& op) {
    return std::visit(
        [](const auto& v) -> const std::string* {
            if constexpr (requires { v.path; })
                return &v.path;
            else
                return nullptr;
        },
        op.value);
}

}  // namespace

// For example "/a/b/dev.1" gives "dev_1". The dot is replaced because dots separate the parts of a
// control id. A path that ends in "/" gives an empty key.
std::string device_key(std::string_view path) {
    auto slash = path.rfind('/');
    std::string key(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::replace(key.begin(), key.end(), '.', '_');
    return key;
}

// Different paths can shorten to the same key, as "/a/x.1" and "/b/x_1" both do, so the keys are
// made unique over the whole list. Key i belongs to device i; callers index both lists together.
std::vector<std::string> device_keys(const std::vector<BluetoothDevice>& devices) {
    std::vector<std::string> paths;
    paths.reserve(devices.size());
    for (const auto& d : devices) paths.push_back(d.path);
    return panes::unique_control_keys(paths, device_key);
}

std::string bluetooth_control_id(std::string_view key, std::string_view control) {
    return panes::named_key("bluetooth.device.", key, control);
}

// The worker gets its own shared_ptr to the backend, and its functions capture nothing of the
// model. The copy is taken from backend_ because the parameter has already been moved from.
BluetoothModel::BluetoothModel(std::shared_ptr<BluetoothBackend> backend,
                               std::chrono::milliseconds call_wait)
    : backend_(std::move(backend)), call_wait_(call_wait) {
    auto b = backend_;
    initial_.start([b] { return read_adapter(*b); },
                   [](const char* what) { return failed_read(what); });
    // Gives a quick backend time to answer before the first sync. The result of the wait is not
    // needed here: adopt_initial takes the answer, early or late.
    initial_.wait_for(call_wait_);
}

// Defined here because Call and Pairing are complete types only in this source file, and
// destroying their unique_ptrs needs the complete types.
BluetoothModel::~BluetoothModel() = default;

std::string BluetoothModel::name_of(std::string_view path) const {
    for (const auto& d : devices_)
        if (d.path == path) return d.name;
    return "Device";
}

// Tells an operation handed over from a press in the window: both arrive as the same document
// flag, but the operation's key is the one the status cell is running.
bool BluetoothModel::running_is(const B& op) const {
    return cells_.running(operation_status_key(op));
}

void BluetoothModel::report(const B& op, const Outcome& outcome) {
    cells_.report(operation_status_key(op), outcome);
}

// Order matters throughout: answers first, so that later steps see current state, then the seed, a
// new operation, the passes, and last the closing of an operation the passes had nothing to do
// for.
void BluetoothModel::sync(crdt::Document& doc) {
    adopt_initial();
    // Nothing is known yet: operations and controls wait for the list.
    if (initial_.running()) return;
    // The pairing goes before the call. If a pairing and its cancel have both answered, the
    // pairing's outcome is then on the status line and the cancel's finish, finding pairing_
    // empty, leaves it there.
    poll_pairing(doc);
    poll_call(doc);
    // A service that came or went, or an adapter still missing after a while: read again.
    // BlueZ's coming is announced; an adapter's while BlueZ runs is not, so it is looked for.
    watch_.set_missing(unavailable_ == sysbridge::bluez::kNoAdapter
                           ? panes::ServiceWatch::Missing::LookedFor
                           : panes::ServiceWatch::Missing::Announced);
    // Waits while a call or a pairing runs: start_call replaces call_, and both end in a read of
    // their own in the usual case. The action is empty because the reread is all that is wanted.
    if (!call_ && !pairing_ && watch_.due(unavailable_.has_value())) {
        watch_.reading();
        start_call([](BluetoothBackend&) -> Status { return {}; }, true,
                   [](crdt::Document&, const Answer&) {}, doc);
    }
    // Must follow the polls, since a returning service sets seed_pending_, and must come before
    // take_operation: seeding writes the triggers false and would wipe out what the operation had
    // just written.
    if (seed_pending_) seed(doc);
    take_operation(doc);
    if (!call_) run_passes(doc);
    // After the passes, so that an operation whose pass has just started a call is seen as still
    // in progress.
    settle_handed();
}

void BluetoothModel::adopt_initial() {
    auto polled = initial_.poll();
    if (!polled) return;
    AdapterSnapshot& s = *polled;
    unavailable_ = s.unavailable;
    // An unreadable list is no devices; unreadable power or discovery is off.
    devices_ = s.devices.value_or(std::vector<BluetoothDevice>{});
    // Computed whenever devices_ is replaced, so that both lists keep the same length and order.
    keys_ = device_keys(devices_);
    powered_ = s.powered.value_or(false);
    // Off is shown for an unreadable adapter, but the reason is kept so that settle_handed does
    // not claim Bluetooth is "already off" on the strength of a failed read.
    power_unread_ = s.powered ? std::nullopt : std::optional(s.powered.error());
    scanning_ = s.scanning.value_or(false);
}

// The power switch is written as the adapter has it, because power_pass acts on a difference
// between the two. The triggers are written false so that none fires by itself.
void BluetoothModel::seed(crdt::Document& doc) {
    doc_write::write_bool(doc, control::kEnabled, powered_);
    doc_write::write_bool(doc, control::kScan, false);
    doc_write::write_bool(doc, control::kRefresh, false);
    for (std::size_t i = 0; i < devices_.size(); ++i) seed_device(doc, devices_[i], keys_[i]);
    seed_pending_ = false;
}

// Puts one device's controls at rest. Trust is a value like the power switch, so it starts equal
// to what the device reports; otherwise device_controls would take the difference for a request.
void BluetoothModel::seed_device(crdt::Document& doc, const BluetoothDevice& d,
                                 std::string_view key) {
    for (auto c : {control::kPair, control::kConnect, control::kCancel, control::kDisconnect,
                   control::kDetails, control::kRename, control::kForget, control::kForgetCancel})
        doc_write::write_bool(doc, bluetooth_control_id(key, c), false);
    doc_write::write_bool(doc, bluetooth_control_id(key, control::kTrusted), d.trusted);
    seed_text_field(doc, crdt::ROOT, bluetooth_control_id(key, control::kAlias));
}

// Runs in poll_call after the call's finish, and relies on what finish set: powered_ after a power
// change and follow_trust_ after a trust change.
void BluetoothModel::adopt_snapshot(const AdapterSnapshot& s, crdt::Document& doc) {
    if (s.unavailable) {
        // Nothing of Bluetooth is known: nothing of it is kept or shown.
        unavailable_ = s.unavailable;
        // The paths in expanded_, forget_confirm_ and follow_trust_ refer to this list, so they
        // are dropped with it.
        devices_.clear();
        keys_.clear();
        powered_ = scanning_ = false;
        expanded_.reset();
        forget_confirm_.reset();
        follow_trust_.reset();
        return;
    }
    if (unavailable_) {
        // Back: the controls start from what the service says.
        unavailable_.reset();
        status_.reset();
        // The actual seeding waits for the next time sync reaches it, since seed writes from the
        // model's state and that is still being filled in below.
        seed_pending_ = true;
    }
    if (s.devices) {
        // A value control still showing what the system had follows the system; one the
        // person changed meanwhile keeps their choice for its pass.
        std::vector<BluetoothDevice> before = std::move(devices_);
        std::vector<std::string> before_keys = std::move(keys_);
        devices_ = *s.devices;
        keys_ = device_keys(devices_);
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            const auto& d = devices_[i];
            const std::string trusted_id = bluetooth_control_id(keys_[i], control::kTrusted);
            auto old = std::find_if(before.begin(), before.end(),
                                    [&](const auto& o) { return o.path == d.path; });
            // Example: the device was untrusted, the person has ticked trust, and the read still
            // says untrusted. Shown (true) differs from the old value (false), so the tick stays
            // and device_controls later sends it.
            const auto shown = doc_bool(doc, crdt::ROOT, trusted_id);
            // New devices need fresh controls. So does a known one whose key changed because the
            // set of devices did: its control ids are different now, and their values may be
            // absent or belong to another device.
            if (old == before.end() || before_keys[old - before.begin()] != keys_[i]) {
                seed_device(doc, d, keys_[i]);
            } else if (!shown || *shown == old->trusted || follow_trust_ == d.path) {
                // After a trust change the system's answer is shown, whatever it is, so a
                // change the service accepted but did not make is not asked for again.
                doc_write::write_bool(doc, trusted_id, d.trusted);
            }
        }
    } else {
        // devices_ and keys_ are left as they were, so a failed read does not empty the pane.
        status_ = "Could not refresh devices: " + s.devices.error();
    }
    // Good for one snapshot, even one whose list could not be read; after it the person's next
    // trust change counts as their own again.
    follow_trust_.reset();
    if (s.scanning) scanning_ = *s.scanning;
    if (s.powered) {
        // Compares with the old powered_, so it must come before the assignment below. If switch
        // and powered_ are both on and the read says off, the switch goes off; if the person had
        // already turned it off, it is left for power_pass.
        if (doc_bool(doc, crdt::ROOT, control::kEnabled) == powered_)
            doc_write::write_bool(doc, control::kEnabled, *s.powered);
        powered_ = *s.powered;
        power_unread_.reset();
    } else {
        power_unread_ = s.powered.error();
    }
}

// Turns an operation into the document value its control would write, and leaves the work to the
// passes. It may run while a call is in flight; the value then waits in the document.
void BluetoothModel::take_operation(crdt::Document& doc) {
    // One operation at a time: the next stays in the cells until settle_handed lets go of this
    // one.
    if (handed_) return;
    auto taken = cells_.take<B>();
    if (!taken) return;
    B op = std::move(*taken);
    const std::string key = operation_status_key(op);
    if (unavailable_) {
        // Nothing to change: the answer is what is missing.
        report(op, std::unexpected(*unavailable_));
        return;
    }

    std::string device;
    if (const std::string* path = op_path(op)) {
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& d) { return d.path == *path; });
        // The list may have changed since the caller chose the device. The operation is answered
        // here because no control exists through which a pass could pick it up.
        if (it == devices_.end()) {
            report(op, std::unexpected(std::string("Bluetooth device is no longer available")));
            return;
        }
        // The key of the device in the current list; it stays empty for operations without a path,
        // whose branches below do not use it.
        device = keys_[it - devices_.begin()];
    }
    std::visit(
        overloaded{
            [&](const B::SetPowered& v) {
                // A value, not a trigger. If it equals powered_, power_pass starts nothing and
                // settle_handed gives the "already" answer.
                doc_write::write_bool(doc, control::kEnabled, v.enabled);
            },
            [&](const B::StartScan&) { doc_write::write_bool(doc, control::kScan, true); },
            [&](const B::Refresh&) { doc_write::write_bool(doc, control::kRefresh, true); },
            [&](const B::Pair& v) {
                // A Pair for the device being paired waits for the same result.
                if (pairing_ && pairing_path_ == v.path) return;
                if (pairing_) {
                    report(op, std::unexpected(
                                   fmt::format("Could not pair {}: another device is being paired; "
                                               "wait for it or cancel it first.",
                                               name_of(v.path))));
                    return;
                }
                doc_write::write_bool(doc, bluetooth_control_id(device, control::kPair), true);
            },
            [&](const B::Connect&) {
                doc_write::write_bool(doc, bluetooth_control_id(device, control::kConnect), true);
            },
            [&](const B::Disconnect&) {
                doc_write::write_bool(doc, bluetooth_control_id(device, control::kDisconnect),
                                      true);
            },
            [&](const B::Forget&) {
                doc_write::write_bool(doc, bluetooth_control_id(device, control::kForget), true);
            },
        },
        op.value);
    // Remembered only while the status cell still runs it, which excludes one refused above. The
    // key was computed earlier because op is moved from here.
    if (cells_.running_key() == key) handed_ = Handed{std::move(op), key};
}

// An operation handed over ends: once no call is left for it, one that nothing reported
// (power already as asked) completes with what it found.
void BluetoothModel::settle_handed() {
    // The running call may be the one that answers this operation, or may be holding its pass
    // back, so nothing can be concluded yet.
    if (!handed_ || call_) return;
    // The status cell has moved on from this key, so there is no outcome left to give.
    if (cells_.running_key() != handed_->key) {
        handed_.reset();
        return;
    }
    // A Pair is answered by the pairing's result.
    if (std::holds_alternative<B::Pair>(handed_->op.value) && pairing_) {
        handed_.reset();
        return;
    }
    // "Already" only from a reading of the adapter's power.
    if (std::holds_alternative<B::SetPowered>(handed_->op.value) && power_unread_) {
        cells_.report(handed_->key,
                      std::unexpected("Bluetooth is not available: " + *power_unread_));
        handed_.reset();
        return;
    }
    // Reached when no call is running and the key is still open. For example, SetPowered with
    // enabled true while powered_ is true starts no call and is answered "Bluetooth is already
    // on."
    std::string text =
        std::visit(overloaded{
                       [&](const B::SetPowered& v) {
                           return std::string(v.enabled ? "Bluetooth is already on."
                                                        : "Bluetooth is already off.");
                       },
                       [&](const auto&) { return std::string("Nothing to change."); },
                   },
                   handed_->op.value);
    cells_.report(handed_->key, text);
    handed_.reset();
}

// Call it only while call_ is empty, as it replaces call_. A quick answer is handled before it
// returns, so finish may already have run and devices_ may have been replaced; callers therefore
// return straight after it.
void BluetoothModel::start_call(std::function<Status(BluetoothBackend&)> action, bool reread,
                                std::function<void(crdt::Document&, const Answer&)> finish,
                                crdt::Document& doc) {
    auto b = backend_;
    auto worker = panes::Worker<Answer>::start(
        [b, action = std::move(action), reread] {
            // The action runs before the reread, so the snapshot shows its effect. The reread
            // happens after a failed action too, which brings the controls back to the real state.
            Answer a{action(*b), std::nullopt};
            if (reread) a.after = read_adapter(*b);
            return a;
        },
        [](const char* what) {
            // An exception becomes a failed status without a snapshot, so finish still runs and
            // can report, while adopt_snapshot is skipped.
            return Answer{std::unexpected(std::string(what)), std::nullopt};
        });
    call_ = std::make_unique<Call>(Call{std::move(worker), std::move(finish)});
    if (call_->worker.wait_for(call_wait_)) poll_call(doc);
}

// call_ is emptied before finish runs, and finish runs before the snapshot is adopted. Reversed,
// follow_trust_ would be set too late for the read that it is meant for.
void BluetoothModel::poll_call(crdt::Document& doc) {
    if (!call_ || !call_->worker.ready()) return;
    auto call = std::move(call_);
    const Answer a = call->worker.take();
    call->finish(doc, a);
    if (a.after) adopt_snapshot(*a.after, doc);
}

void BluetoothModel::poll_pairing(crdt::Document& doc) {
    if (!pairing_ || !pairing_->worker.ready()) return;
    auto pairing = std::move(pairing_);
    // Taken out before pairing_path_ is cleared; the name is then looked up in the list as it was
    // during the pairing, before the reread can replace it.
    const std::string path = pairing_path_.value_or("");
    pairing_path_.reset();
    const std::string name = name_of(path);
    const Outcome outcome = std::visit(
        overloaded{
            [&](const sysbridge::bluez::PairFailed& f) -> Outcome {
                return std::unexpected(fmt::format(
                    "Could not pair {}: {} Check that it is awake and in pairing mode, then retry.",
                    name, textutil::sentence(f.error)));
            },
            [&](const sysbridge::bluez::Paired& p) -> Outcome {
                // Still a success: the bond exists and only the connection is missing, so the
                // outcome is a value and the text points to Connect instead of a new pairing.
                if (p.connect_error)
                    return fmt::format("{} paired, but did not connect: {} Use Connect to retry.",
                                       name, textutil::sentence(*p.connect_error));
                return fmt::format("{} is paired and connected.", name);
            },
        },
        pairing->worker.take());
    status_ = outcome ? *outcome : outcome.error();
    report(B::Pair{path}, outcome);
    // The adapter is read again off the UI thread, as after any action.
    if (!call_)
        start_call([](BluetoothBackend&) -> Status { return {}; }, true,
                   [](crdt::Document&, const Answer&) {}, doc);
}

// A pass that returns true has used this round's call, even if it was answered within the wait and
// call_ is empty again. Later triggers stay in the document until another sync.
void BluetoothModel::run_passes(crdt::Document& doc) {
    if (power_pass(doc) || call_) return;
    if (discovery_pass(doc) || call_) return;
    if (refresh_pass(doc) || call_) return;
    device_pass(doc);
}

// Driven by a difference, not a trigger: nothing happens while the switch is absent from the
// document or agrees with powered_.
bool BluetoothModel::power_pass(crdt::Document& doc) {
    auto wanted = doc_bool(doc, crdt::ROOT, control::kEnabled);
    if (!wanted || *wanted == powered_) return false;
    const bool on = *wanted;
    start_call([on](BluetoothBackend& b) { return b.set_powered(on); }, true,
               [this, on](crdt::Document& doc, const Answer& a) {
                   if (a.status) {
                       // Set before the reread is adopted. Switch and powered_ then agree, so
                       // adopt_snapshot lets the switch follow the read; an adapter that stayed
                       // off turns it back instead of being asked again and again.
                       powered_ = on;
                       status_ = on ? "Bluetooth is on." : "Bluetooth is off.";
                       report(B::SetPowered{on}, on ? "Bluetooth enabled." : "Bluetooth disabled.");
                       return;
                   }
                   const std::string text = "Could not change Bluetooth power: " + a.status.error();
                   status_ = text;
                   // Puts the switch back so that the failed request is not repeated at the next
                   // sync, unless the person has changed it meanwhile; then their newer choice
                   // stands.
                   if (doc_bool(doc, crdt::ROOT, control::kEnabled) == on)
                       doc_write::write_bool(doc, control::kEnabled, powered_);
                   report(B::SetPowered{on}, std::unexpected(text));
               },
               doc);
    return true;
}

// One trigger toggles discovery: with scanning_ false it starts, with it true it stops. Both
// outcomes are reported under the StartScan key.
bool BluetoothModel::discovery_pass(crdt::Document& doc) {
    if (!take_doc_flag(doc, crdt::ROOT, control::kScan)) return false;
    // Fixed when the call starts, so that the action, the new state and the message agree even if
    // the answer comes in a later sync.
    const bool was = scanning_;
    start_call([was](BluetoothBackend& b) { return was ? b.stop_scan() : b.start_scan(); }, true,
               [this, was](crdt::Document&, const Answer& a) {
                   if (a.status) {
                       scanning_ = !was;
                       status_ = was ? "Discovery stopped."
                                     : "Discovery started. Use Refresh as devices wake up.";
                       report(B::StartScan{}, was ? "Bluetooth discovery stopped."
                                                  : "Bluetooth discovery started.");
                       return;
                   }
                   status_ = "Could not change discovery: " + a.status.error();
                   report(B::StartScan{}, std::unexpected("Could not change Bluetooth discovery: " +
                                                          a.status.error()));
               },
               doc);
    return true;
}

// The action does nothing and succeeds; the outcome is judged by the reread's device list. A
// missing service also lands in the error branch, because read_adapter puts the reason into
// devices.
bool BluetoothModel::refresh_pass(crdt::Document& doc) {
    if (!take_doc_flag(doc, crdt::ROOT, control::kRefresh)) return false;
    start_call([](BluetoothBackend&) -> Status { return {}; }, true,
               [this](crdt::Document&, const Answer& a) {
                   if (!a.after || !a.after->devices) {
                       const std::string e =
                           a.after ? a.after->devices.error()
                                   : (a.status ? std::string("no answer") : a.status.error());
                       // adopt_snapshot sets the status line for an unreadable list.
                       report(B::Refresh{},
                              std::unexpected("Could not refresh Bluetooth devices: " + e));
                       return;
                   }
                   report(B::Refresh{}, "Bluetooth devices refreshed.");
               },
               doc);
    return true;
}

bool BluetoothModel::device_pass(crdt::Document& doc) {
    // Over a copy: an answer taken in this sync may replace the list.
    const auto devices = devices_;
    const auto keys = keys_;
    // Stops at the first device that started a call; triggers of the devices after it wait in the
    // document for a later sync.
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (device_controls(doc, devices[i], keys[i]) || call_) return true;
    return false;
}

// Returns true when a call was started. Pairing, details and the Forget question start none, so
// the checks after them still run, or the next device gets its turn. Needs call_ to be empty on
// entry.
bool BluetoothModel::device_controls(crdt::Document& doc, const BluetoothDevice& d,
                                     const std::string& key) {
    const std::string path = d.path;
    const std::string name = d.name;
    auto id = [&](std::string_view c) { return bluetooth_control_id(key, c); };

    // The flag is taken before pairing_ is looked at, so a press during another pairing is used up
    // and does not start a pairing later.
    if (take_doc_flag(doc, crdt::ROOT, id(control::kPair)) && !pairing_) {
        pairing_path_ = path;
        status_ = fmt::format("Pairing {}… Security prompts appear in system UI.", name);
        auto b = backend_;
        pairing_ =
            std::make_unique<Pairing>(Pairing{panes::Worker<sysbridge::bluez::PairResult>::start(
                [b, path] { return b->pair(path); },
                [](const char* what) {
                    return sysbridge::bluez::PairResult(sysbridge::bluez::PairFailed{what});
                })});
    }
    // Can be reached while pairing_ runs, since a pairing does not occupy call_. No reread is
    // asked for here; poll_pairing starts one at the pairing's end if no call is running.
    if (take_doc_flag(doc, crdt::ROOT, id(control::kCancel))) {
        start_call([path](BluetoothBackend& b) { return b.cancel_pairing(path); }, false,
                   [this, name](crdt::Document&, const Answer& a) {
                       // BlueZ answers the pairing before the cancel: when that answer was
                       // taken first, the line already says how the pairing ended.
                       if (a.status && !pairing_) return;
                       status_ = a.status ? fmt::format("Cancelled pairing {}.", name)
                                          : "Could not cancel pairing: " + a.status.error();
                   },
                   doc);
        return true;
    }
    // If both flags are set, connect goes first and disconnect stays in the document for a later
    // sync. The control's name in c also serves as the verb in the failure text.
    for (bool connecting : {true, false}) {
        const std::string_view c = connecting ? control::kConnect : control::kDisconnect;
        if (!take_doc_flag(doc, crdt::ROOT, id(c))) continue;
        start_call(
            [path, connecting](BluetoothBackend& b) {
                return connecting ? b.connect(path) : b.disconnect(path);
            },
            true,
            [this, path, name, connecting, c](crdt::Document&, const Answer& a) {
                Outcome o = a.status
                                ? Outcome(fmt::format(
                                      "{} {}.", connecting ? "Connected" : "Disconnected", name))
                                : Outcome(std::unexpected(fmt::format(
                                      "Could not {} {}: {} Check that it is awake and in "
                                      "range, then retry.",
                                      c, name, textutil::sentence(a.status.error()))));
                status_ = o ? *o : o.error();
                if (connecting)
                    report(B::Connect{path}, o);
                else
                    report(B::Disconnect{path}, o);
            },
            doc);
        return true;
    }
    // A second press on the same device closes its details; a press on another moves them there,
    // since one path is held. No backend call is needed, so the checks go on.
    if (take_doc_flag(doc, crdt::ROOT, id(control::kDetails)))
        expanded_ = expanded_ == path ? std::nullopt : std::optional<std::string>(path);
    if (auto trusted = doc_bool(doc, crdt::ROOT, id(control::kTrusted));
        trusted && *trusted != d.trusted) {
        const bool want = *trusted;
        const std::string trusted_id = id(control::kTrusted);
        const bool was = d.trusted;
        start_call([path, want](BluetoothBackend& b) { return b.set_trusted(path, want); }, true,
                   [this, path, name, want, was, trusted_id](crdt::Document& doc, const Answer& a) {
                       // Set on failure too, so that the read following this call decides what the
                       // control shows either way.
                       follow_trust_ = path;
                       if (a.status) {
                           status_ =
                               want ? fmt::format("{} is now trusted.", name)
                                    : fmt::format("{} now requires service authorisation.", name);
                           return;
                       }
                       status_ = "Could not change device trust: " + a.status.error();
                       // The snapshot may be missing or without a list, and then nothing else
                       // would reset the control. Left at the refused value, it would make this
                       // pass ask again at the next sync.
                       if (doc_bool(doc, crdt::ROOT, trusted_id) == want)
                           doc_write::write_bool(doc, trusted_id, was);
                   },
                   doc);
        return true;
    }
    if (take_doc_flag(doc, crdt::ROOT, id(control::kRename))) {
        // Read when Rename is pressed, so typing alone changes nothing. The text goes to the
        // backend as typed; the trimming in the answer below serves the message.
        const std::string alias = doc_text(doc, crdt::ROOT, id(control::kAlias)).value_or("");
        start_call([path, alias](BluetoothBackend& b) { return b.set_alias(path, alias); }, true,
                   [this, name, alias](crdt::Document&, const Answer& a) {
                       const std::string_view given = textutil::trim(alias);
                       if (!a.status)
                           status_ = fmt::format("Could not rename {}: {}", name, a.status.error());
                       else if (given.empty())
                           // A blank name takes the given one away: the device shows its own again.
                           status_ = fmt::format("{} shows its own name again.", name);
                       else
                           status_ = fmt::format("Renamed device to {}.", given);
                   },
                   doc);
        return true;
    }
    // The flag is used up even when the question is about another device, whose confirmation then
    // stays open.
    if (take_doc_flag(doc, crdt::ROOT, id(control::kForgetCancel)) && forget_confirm_ == path) {
        forget_confirm_.reset();
        status_ = fmt::format("{} stays paired.", name);
    }
    if (take_doc_flag(doc, crdt::ROOT, id(control::kForget))) {
        // An operation, already confirmed by its caller, forgets at once; the window asks first.
        if (!running_is(B::Forget{path}) && forget_confirm_ != path) {
            // Example: the first press stores the path and asks; the second finds the same path
            // stored and goes on to the call. A question for another device replaces this one, so
            // at most one is open.
            forget_confirm_ = path;
            status_ = fmt::format("Forget {}? This removes its bond and keys.", name);
            return false;
        }
        start_call([path](BluetoothBackend& b) { return b.forget(path); }, true,
                   [this, path, name](crdt::Document&, const Answer& a) {
                       if (a.status) {
                           status_ = fmt::format("Forgot {}. Pair it again to reconnect.", name);
                           // Cleared on success alone. After a failure the confirmation stays, so
                           // one more press retries without asking again.
                           if (forget_confirm_ == path) forget_confirm_.reset();
                           report(B::Forget{path}, fmt::format("Forgot {}.", name));
                           return;
                       }
                       const std::string text =
                           fmt::format("Could not forget {}: {}", name, a.status.error());
                       status_ = text;
                       report(B::Forget{path}, std::unexpected(text));
                   },
                   doc);
        return true;
    }
    return false;
}

// Two equal strings mean the same tree shape, so whatever the tree shows or hides by must be in
// here. With Bluetooth missing, the reason alone decides.
std::string BluetoothModel::structure_key() const {
    if (unavailable_) return "unavailable|" + *unavailable_;
    std::string k =
        fmt::format("{}|{}|{}|{}|{}|{}|", powered_, scanning_, loaded(), expanded_.value_or(""),
                    forget_confirm_.value_or(""), pairing_path_.value_or(""));
    for (const auto& d : devices_)
        k += fmt::format("{};{};{};{};{};{};{};{};{}\n", d.path, d.name, d.address, d.icon,
                         d.signal.value_or(0), d.battery.value_or(255), d.paired, d.trusted,
                         d.connected);
    return k;
}

std::optional<std::chrono::milliseconds> BluetoothModel::next_poll() const {
    // The workers wake the loop when they answer: waiting for one costs no turn, and the
    // adapter is looked at again only once none runs.
    if (initial_.running() || call_ || pairing_) return std::nullopt;
    // Asks with the same missing state that sync passes to watch_.due, so the wait fits the check
    // that the next sync will make.
    return watch_.next(unavailable_.has_value(), true);
}

}  // namespace settings::sections::bluetooth
