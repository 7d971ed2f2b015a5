/*
 * Pins the JSON text of the settings operations and the status keys derived from it. A table holds
 * operations with their expected payloads; each row encodes its operation, decodes three spellings
 * of the payload and, for device-local types, compares the status key, which is the type name, a
 * colon and the payload in its canonical form. Further tests cover type names and the encoders of
 * single sections, how numbers are rewritten, and the error texts for payloads that do not decode.
 * The tests share no state apart from the table, which is built once and then only read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "records/records.h"
#include "sections/agent_models/operation.h"
#include "sections/bluetooth/operation.h"
#include "sections/devices_sync/operation.h"
#include "sections/displays/operation.h"
#include "sections/external_accounts/operation.h"
#include "sections/mouse_keyboard/operation.h"
#include "sections/network/operation.h"
#include "sections/power/operation.h"
#include "sections/printers/operation.h"
#include "sections/sound/operation.h"
#include "sections/storage/operation.h"
#include "sections/time_date/operation.h"
#include "sections/updates/operation.h"
#include "sections/users/operation.h"
#include "settings/operations/operation.h"
#include "settings/section_registry.h"

namespace settings {
namespace {

using records::json;
using sections::agent_models::AgentModelOperation;
using sections::agent_models::AgentProviderOperation;
using sections::devices_sync::DeviceMeshOperation;
using sections::devices_sync::encode_device_mesh_operation;
using sections::external_accounts::AccountOperation;
using sections::sound::AudioOperation;
using sections::sound::encode_audio_operation;
using sections::users::UserOperation;

// Reorders the fields of a one-variant object and adds a key the variant does not have.
std::string shuffled_with_extra_key(const std::string& payload) {
    // The payloads passed in are the expected texts of the table, which are valid JSON. The result
    // is dereferenced without a check, so a text that does not parse must not get here.
    json j = *records::parse(payload);
    // A variant without fields is a plain string such as "Refresh". There is nothing to reorder in
    // it, so it comes back as it was and the decoder sees the same text again.
    if (!j.is_object()) return payload;
    // The object has one member, named after the variant, whose value holds the fields. This is a
    // reference into j, which therefore has to stay unchanged until the fields are copied.
    auto& fields = j.begin().value();
    json out = json::object();
    // The fields are copied to a list so that they can be walked backwards. For SetPrimary,
    // connector and primary come out as primary, then connector.
    std::vector<std::pair<std::string, json>> items;
    for (auto& [k, v] : fields.items()) items.emplace_back(k, v);
    // The reversal shows in the text only because json keeps keys in the order they were inserted;
    // with sorted keys this function would no longer test the order of fields.
    for (auto it = items.rbegin(); it != items.rend(); ++it) out[it->first] = it->second;
    // A decoder that rejected unknown fields would fail each row that has fields. The key comes
    // last, after the known ones.
    out["not_a_field"] = "ignored";
    json wrapped = json::object();
    // The variant name goes back on unchanged, so only what is inside the variant differs from the
    // input.
    wrapped[j.begin().key()] = out;
    return *records::dump(wrapped, 2);
}

// The same payload with the fields as an array in declaration order.
std::string as_array(const std::string& payload) {
    json j = *records::parse(payload);
    // Variants without fields have no array form here and are returned unchanged.
    if (!j.is_object()) return payload;
    json arr = json::array();
    // Only the values are kept, so position alone tells the decoder which field is meant.
    // RouteStream with 4294967295, true and 7 becomes {"RouteStream":[4294967295,true,7]}. In
    // SetMode the nested mode stays an object, as the second element.
    for (auto& [_, v] : j.begin().value().items()) arr.push_back(v);
    json wrapped = json::object();
    wrapped[j.begin().key()] = arr;
    return wrapped.dump();
}

// One table entry with its operation type erased, so that operations of different types fit into
// one vector. The type survives inside the function that row() builds.
struct Row {
    std::string label;
    // Has to return nothing, because the ASSERT_ macros used in it leave with a plain return.
    std::function<void()> check;
};

// Builds the entry for one operation. The callers name Op explicitly: the argument is a single
// alternative, such as AudioOperation::SetMono, and has to convert to the whole operation type,
// which deduction would not do.
template <class Op>
Row row(Op op, std::string want) {
    // An owned string, because it is captured below and used long after this call has returned.
    const std::string type(operation_type_name<Op>());
    // The label is type and expected text, which tells rows apart even when types share a payload,
    // as network, bluetooth and printers do with "Refresh". The function captures copies, since
    // the table outlives the arguments of row().
    return Row{
        type + " " + want, [op, want, type] {
            auto text = operation_json(op);
            ASSERT_TRUE(text.has_value());
            // The exact text matters, including field order and number format, because the status
            // key is built from it.
            EXPECT_EQ(*text, want);

            // The generic encoder has to pair the same text with the type name it is given.
            auto encoded = encode_operation_action(type, op);
            ASSERT_TRUE(encoded.has_value());
            EXPECT_EQ(encoded->action_type, type);
            EXPECT_EQ(encoded->payload, want);

            // Decoding is more tolerant than encoding: fields in the canonical order, reversed
            // with an unknown key, or as an array all have to give the same operation.
            for (const std::string& form : {want, shuffled_with_extra_key(want), as_array(want)}) {
                auto back = decode_operation<Op>(form);
                // The form is part of the failure text because the row's label shows only the
                // canonical one.
                ASSERT_TRUE(back.has_value()) << form << ": " << back.error();
                // Volumes are compared as exact doubles, so 0.35 has to survive the trip through
                // text without any rounding.
                EXPECT_TRUE(*back == op) << form;
            }

            // The branch is chosen at compile time by the type, so operation_status_key is not
            // instantiated for operations outside the concept, such as AccountOperation.
            if constexpr (DeviceLocalOperation<Op>) {
                const std::string key = operation_status_key(type, op);
                // For SetMono this gives settings.audio-operation:{"SetMono":{"enabled":true}},
                // with nothing between the colon and the JSON.
                EXPECT_EQ(key, type + ":" + want);
                // The same key has to come out of a payload that another program wrote in its own
                // way, so the key must rest on the decoded operation and not on the text received.
                // Otherwise two spellings of one operation would get two keys.
                auto via_payload =
                    device_local_operation_status_key(type, shuffled_with_extra_key(want));
                ASSERT_TRUE(via_payload.has_value()) << via_payload.error();
                EXPECT_EQ(*via_payload, key);
            } else {
                // These types can be encoded and decoded, as checked above, but have no status
                // key. Comparing with an unexpected value checks both that the call failed and
                // what its message says.
                EXPECT_EQ(device_local_operation_status_key(type, want),
                          std::unexpected(std::string("unknown device-local operation type")));
            }
        }};
}

// Every variant of every operation, with values at the edges of their ranges.
const std::vector<Row>& all_variants() {
    // Built once, on the first call. 4294967295 and 18446744073709551615 are the largest 32-bit
    // and 64-bit unsigned values; a reader that passed the second through a double would round it
    // up to 2 to the power of 64. Text fields hold their own name with -x added, so swapped fields
    // show up in the payload. The expected texts list fields in declaration order, which is what
    // the encoder writes and what the array form relies on. A row added here also changes the
    // count in the test below.
    static const std::vector<Row> rows = {
        row<AudioOperation>(AudioOperation::SetOutputVolume{0.35},
                            R"({"SetOutputVolume":{"value":0.35}})"),
        row<AudioOperation>(AudioOperation::SetOutputMuted{true},
                            R"({"SetOutputMuted":{"muted":true}})"),
        row<AudioOperation>(AudioOperation::SetInputVolume{0.35},
                            R"({"SetInputVolume":{"value":0.35}})"),
        row<AudioOperation>(AudioOperation::SetBalance{0.35}, R"({"SetBalance":{"value":0.35}})"),
        row<AudioOperation>(AudioOperation::SetMono{true}, R"({"SetMono":{"enabled":true}})"),
        row<AudioOperation>(
            AudioOperation::SetDeviceProfile{4294967295, 4294967295},
            R"({"SetDeviceProfile":{"device_id":4294967295,"profile_index":4294967295}})"),
        row<AudioOperation>(
            AudioOperation::RouteStream{4294967295, true, 7},
            R"({"RouteStream":{"stream_id":4294967295,"playback":true,"device_id":7}})"),
        row<AudioOperation>(AudioOperation::SetStreamVolume{4294967295, 0.35},
                            R"({"SetStreamVolume":{"stream_id":4294967295,"value":0.35}})"),
        row<AudioOperation>(AudioOperation::SetStreamMuted{4294967295, true},
                            R"({"SetStreamMuted":{"stream_id":4294967295,"muted":true}})"),
        row<AudioOperation>(AudioOperation::ToggleDiagnostics{}, R"("ToggleDiagnostics")"),
        row<AudioOperation>(AudioOperation::TestChannel{true}, R"({"TestChannel":{"left":true}})"),
        row<AudioOperation>(AudioOperation::ToggleMicrophoneMeter{}, R"("ToggleMicrophoneMeter")"),
        row<AudioOperation>(AudioOperation::SelectOutput{4294967295},
                            R"({"SelectOutput":{"device_id":4294967295}})"),
        row<AudioOperation>(AudioOperation::SelectInput{4294967295},
                            R"({"SelectInput":{"device_id":4294967295}})"),
        row<AudioOperation>(AudioOperation::RoutePlayback{4294967295, 4294967295},
                            R"({"RoutePlayback":{"stream_id":4294967295,"device_id":4294967295}})"),
        row<AudioOperation>(
            AudioOperation::RouteRecording{4294967295, 4294967295},
            R"({"RouteRecording":{"stream_id":4294967295,"device_id":4294967295}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetBrightness{0.35},
            R"({"SetBrightness":{"value":0.35}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetAutoBrightness{true},
            R"({"SetAutoBrightness":{"enabled":true}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetNightLight{true},
            R"({"SetNightLight":{"enabled":true}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetNightLightTemperature{"label-x"},
            R"({"SetNightLightTemperature":{"label":"label-x"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetScale{"label-x"},
            R"({"SetScale":{"label":"label-x"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetPrimary{"connector-x", true},
            R"({"SetPrimary":{"connector":"connector-x","primary":true}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetOutputScale{"connector-x", "label-x"},
            R"({"SetOutputScale":{"connector":"connector-x","label":"label-x"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetPosition{"connector-x", "label-x"},
            R"({"SetPosition":{"connector":"connector-x","label":"label-x"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetMirror{"connector-x", "label-x"},
            R"({"SetMirror":{"connector":"connector-x","label":"label-x"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetModeLabel{"connector-x", "label-x"},
            R"({"SetModeLabel":{"connector":"connector-x","label":"label-x"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetTransformLabel{"connector-x", "label-x"},
            R"({"SetTransformLabel":{"connector":"connector-x","label":"label-x"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetColorProfileLabel{"connector-x", "label-x"},
            R"({"SetColorProfileLabel":{"connector":"connector-x","label":"label-x"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetEnabled{"connector-x", true},
            R"({"SetEnabled":{"connector":"connector-x","enabled":true}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetMode{
                "connector-x", sections::displays::OutputMode{2560, 1440, 143912}},
            R"({"SetMode":{"connector":"connector-x","mode":{"width":2560,"height":1440,"refresh_mhz":143912}}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetTransform{
                "connector-x", sections::displays::OutputTransform::Rotate270},
            R"({"SetTransform":{"connector":"connector-x","transform":"rotate270"}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetHdr{"connector-x", true},
            R"({"SetHdr":{"connector":"connector-x","enabled":true}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetVrr{"connector-x", true},
            R"({"SetVrr":{"connector":"connector-x","enabled":true}})"),
        row<sections::displays::DisplayOperation>(
            sections::displays::DisplayOperation::SetColorProfile{"connector-x", "profile-x"},
            R"({"SetColorProfile":{"connector":"connector-x","profile":"profile-x"}})"),
        row<sections::displays::DisplayOperation>(sections::displays::DisplayOperation::Apply{},
                                                  R"("Apply")"),
        row<sections::displays::DisplayOperation>(sections::displays::DisplayOperation::Confirm{},
                                                  R"("Confirm")"),
        row<sections::displays::DisplayOperation>(sections::displays::DisplayOperation::Revert{},
                                                  R"("Revert")"),
        row<sections::power::PowerOperation>(
            sections::power::PowerOperation::SetChargeLimit{4294967295},
            R"({"SetChargeLimit":{"percent":4294967295}})"),
        row<sections::power::PowerOperation>(
            sections::power::PowerOperation::SetProfile{"profile-x"},
            R"({"SetProfile":{"profile":"profile-x"}})"),
        row<sections::power::PowerOperation>(sections::power::PowerOperation::SetAutoSuspend{true},
                                             R"({"SetAutoSuspend":{"enabled":true}})"),
        row<sections::power::PowerOperation>(
            sections::power::PowerOperation::SetBlankTimeout{"label-x"},
            R"({"SetBlankTimeout":{"label":"label-x"}})"),
        row<sections::power::PowerOperation>(
            sections::power::PowerOperation::SetLockTimeout{"label-x"},
            R"({"SetLockTimeout":{"label":"label-x"}})"),
        row<sections::power::PowerOperation>(
            sections::power::PowerOperation::SetSuspendTimeout{"profile-x", "label-x"},
            R"({"SetSuspendTimeout":{"profile":"profile-x","label":"label-x"}})"),
        row<sections::power::PowerOperation>(
            sections::power::PowerOperation::SetLidAction{"action-x"},
            R"({"SetLidAction":{"action":"action-x"}})"),
        row<sections::power::PowerOperation>(
            sections::power::PowerOperation::SetPowerKeyAction{"action-x"},
            R"({"SetPowerKeyAction":{"action":"action-x"}})"),
        row<sections::power::PowerOperation>(
            sections::power::PowerOperation::SetCriticalAction{"action-x"},
            R"({"SetCriticalAction":{"action":"action-x"}})"),
        row<sections::network::NetworkOperation>(sections::network::NetworkOperation::Refresh{},
                                                 R"("Refresh")"),
        row<sections::network::NetworkOperation>(
            sections::network::NetworkOperation::SetWifiEnabled{true},
            R"({"SetWifiEnabled":{"enabled":true}})"),
        row<sections::network::NetworkOperation>(
            sections::network::NetworkOperation::SetWiredEnabled{true},
            R"({"SetWiredEnabled":{"enabled":true}})"),
        row<sections::network::NetworkOperation>(
            sections::network::NetworkOperation::SetAirplaneMode{true},
            R"({"SetAirplaneMode":{"enabled":true}})"),
        row<sections::network::NetworkOperation>(
            sections::network::NetworkOperation::SetHotspot{true},
            R"({"SetHotspot":{"enabled":true}})"),
        row<sections::network::NetworkOperation>(
            sections::network::NetworkOperation::SetMobileBroadband{true},
            R"({"SetMobileBroadband":{"enabled":true}})"),
        row<sections::network::NetworkOperation>(
            sections::network::NetworkOperation::RunDiagnostics{}, R"("RunDiagnostics")"),
        row<sections::bluetooth::BluetoothOperation>(
            sections::bluetooth::BluetoothOperation::SetPowered{true},
            R"({"SetPowered":{"enabled":true}})"),
        row<sections::bluetooth::BluetoothOperation>(
            sections::bluetooth::BluetoothOperation::StartScan{}, R"("StartScan")"),
        row<sections::bluetooth::BluetoothOperation>(
            sections::bluetooth::BluetoothOperation::Refresh{}, R"("Refresh")"),
        row<sections::bluetooth::BluetoothOperation>(
            sections::bluetooth::BluetoothOperation::Pair{"path-x"},
            R"({"Pair":{"path":"path-x"}})"),
        row<sections::bluetooth::BluetoothOperation>(
            sections::bluetooth::BluetoothOperation::Connect{"path-x"},
            R"({"Connect":{"path":"path-x"}})"),
        row<sections::bluetooth::BluetoothOperation>(
            sections::bluetooth::BluetoothOperation::Disconnect{"path-x"},
            R"({"Disconnect":{"path":"path-x"}})"),
        row<sections::bluetooth::BluetoothOperation>(
            sections::bluetooth::BluetoothOperation::Forget{"path-x"},
            R"({"Forget":{"path":"path-x"}})"),
        row<sections::printers::PrinterOperation>(sections::printers::PrinterOperation::Refresh{},
                                                  R"("Refresh")"),
        row<sections::printers::PrinterOperation>(sections::printers::PrinterOperation::Discover{},
                                                  R"("Discover")"),
        row<sections::printers::PrinterOperation>(
            sections::printers::PrinterOperation::SetDefault{"name-x"},
            R"({"SetDefault":{"name":"name-x"}})"),
        row<sections::printers::PrinterOperation>(
            sections::printers::PrinterOperation::SetEnabled{"name-x", true},
            R"({"SetEnabled":{"name":"name-x","enabled":true}})"),
        row<sections::printers::PrinterOperation>(
            sections::printers::PrinterOperation::Remove{"name-x"},
            R"({"Remove":{"name":"name-x"}})"),
        row<sections::printers::PrinterOperation>(
            sections::printers::PrinterOperation::CancelJob{"id-x"},
            R"({"CancelJob":{"id":"id-x"}})"),
        row<sections::printers::PrinterOperation>(
            sections::printers::PrinterOperation::RetryJob{"id-x"},
            R"({"RetryJob":{"id":"id-x"}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetTouchpadNaturalScroll{true},
            R"({"SetTouchpadNaturalScroll":{"enabled":true}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetMouseNaturalScroll{true},
            R"({"SetMouseNaturalScroll":{"enabled":true}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetTapToClick{true},
            R"({"SetTapToClick":{"enabled":true}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetTouchpadPointerSpeed{0.35},
            R"({"SetTouchpadPointerSpeed":{"value":0.35}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetMousePointerSpeed{0.35},
            R"({"SetMousePointerSpeed":{"value":0.35}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetKeyRepeat{0.35},
            R"({"SetKeyRepeat":{"value":0.35}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetTapDrag{true},
            R"({"SetTapDrag":{"enabled":true}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetDisableWhileTyping{true},
            R"({"SetDisableWhileTyping":{"enabled":true}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetMiddleEmulation{true},
            R"({"SetMiddleEmulation":{"enabled":true}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetLeftHanded{true},
            R"({"SetLeftHanded":{"enabled":true}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetTouchpadGestures{true},
            R"({"SetTouchpadGestures":{"enabled":true}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetAccelerationProfile{"profile-x"},
            R"({"SetAccelerationProfile":{"profile":"profile-x"}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetComposeKey{"key-x"},
            R"({"SetComposeKey":{"key":"key-x"}})"),
        row<sections::mouse_keyboard::InputOperation>(
            sections::mouse_keyboard::InputOperation::SetActiveSource{"label-x"},
            R"({"SetActiveSource":{"label":"label-x"}})"),
        row<sections::mouse_keyboard::KeyboardSourceOperation>(
            sections::mouse_keyboard::KeyboardSourceOperation::Add{"label-x"},
            R"({"Add":{"label":"label-x"}})"),
        row<sections::mouse_keyboard::KeyboardSourceOperation>(
            sections::mouse_keyboard::KeyboardSourceOperation::MoveUp{18446744073709551615ull},
            R"({"MoveUp":{"index":18446744073709551615}})"),
        row<sections::mouse_keyboard::KeyboardSourceOperation>(
            sections::mouse_keyboard::KeyboardSourceOperation::MoveDown{18446744073709551615ull},
            R"({"MoveDown":{"index":18446744073709551615}})"),
        row<sections::mouse_keyboard::KeyboardSourceOperation>(
            sections::mouse_keyboard::KeyboardSourceOperation::Remove{18446744073709551615ull},
            R"({"Remove":{"index":18446744073709551615}})"),
        row<sections::time_date::TimeDateOperation>(
            sections::time_date::TimeDateOperation::SetAutomaticTime{true},
            R"({"SetAutomaticTime":{"enabled":true}})"),
        row<sections::time_date::TimeDateOperation>(
            sections::time_date::TimeDateOperation::SetTimezone{"timezone-x"},
            R"({"SetTimezone":{"timezone":"timezone-x"}})"),
        row<sections::time_date::TimeDateOperation>(
            sections::time_date::TimeDateOperation::SetHourCycle{true},
            R"({"SetHourCycle":{"h24":true}})"),
        row<sections::updates::UpdateOperation>(sections::updates::UpdateOperation::Check{},
                                                R"("Check")"),
        row<sections::updates::UpdateOperation>(sections::updates::UpdateOperation::Restart{},
                                                R"("Restart")"),
        row<sections::updates::UpdateOperation>(
            sections::updates::UpdateOperation::ReviewRollback{}, R"("ReviewRollback")"),
        row<sections::updates::UpdateOperation>(sections::updates::UpdateOperation::Rollback{},
                                                R"("Rollback")"),
        row<sections::updates::UpdateOperation>(
            sections::updates::UpdateOperation::RefreshFirmware{}, R"("RefreshFirmware")"),
        row<sections::updates::UpdateOperation>(
            sections::updates::UpdateOperation::InstallFirmware{}, R"("InstallFirmware")"),
        row<sections::updates::UpdateOperation>(
            sections::updates::UpdateOperation::SetAutomatic{true},
            R"({"SetAutomatic":{"enabled":true}})"),
        row<sections::updates::UpdateOperation>(
            sections::updates::UpdateOperation::SetSchedule{"schedule-x"},
            R"({"SetSchedule":{"schedule":"schedule-x"}})"),
        row<sections::updates::UpdateOperation>(
            sections::updates::UpdateOperation::SetMetered{true},
            R"({"SetMetered":{"allowed":true}})"),
        row<sections::storage::StorageOperation>(
            sections::storage::StorageOperation::CleanupCaches{}, R"("CleanupCaches")"),
        row<sections::storage::StorageOperation>(
            sections::storage::StorageOperation::FreeSyncedFiles{}, R"("FreeSyncedFiles")"),
        row<sections::storage::StorageOperation>(sections::storage::StorageOperation::OpenDisks{},
                                                 R"("OpenDisks")"),
        row<sections::storage::StorageOperation>(sections::storage::StorageOperation::OpenBackups{},
                                                 R"("OpenBackups")"),
        row<UserOperation>(UserOperation::SetAdmin{"username-x", true},
                           R"({"SetAdmin":{"username":"username-x","admin":true}})"),
        row<UserOperation>(UserOperation::SetAutologin{"username-x", true},
                           R"({"SetAutologin":{"username":"username-x","enabled":true}})"),
        row<UserOperation>(UserOperation::Remove{"username-x", true},
                           R"({"Remove":{"username":"username-x","remove_files":true}})"),
        row<DeviceMeshOperation>(DeviceMeshOperation::SetRole{"role-x"},
                                 R"({"SetRole":{"role":"role-x"}})"),
        row<DeviceMeshOperation>(DeviceMeshOperation::SetReplication{"replication-x"},
                                 R"({"SetReplication":{"replication":"replication-x"}})"),
        row<DeviceMeshOperation>(DeviceMeshOperation::SetService{"service-x", true},
                                 R"({"SetService":{"service":"service-x","enabled":true}})"),
        row<DeviceMeshOperation>(DeviceMeshOperation::SetWorkspace{18446744073709551615ull, true},
                                 R"({"SetWorkspace":{"id":18446744073709551615,"enabled":true}})"),
        row<AgentModelOperation>(AgentModelOperation::StageAccelerator{}, R"("StageAccelerator")"),
        row<AgentModelOperation>(AgentModelOperation::Install{"id-x", "revision-x"},
                                 R"({"Install":{"id":"id-x","revision":"revision-x"}})"),
        row<AgentModelOperation>(AgentModelOperation::Start{"id-x"}, R"({"Start":{"id":"id-x"}})"),
        row<AgentModelOperation>(AgentModelOperation::Stop{"id-x"}, R"({"Stop":{"id":"id-x"}})"),
        row<AgentModelOperation>(AgentModelOperation::Retry{"id-x", "revision-x"},
                                 R"({"Retry":{"id":"id-x","revision":"revision-x"}})"),
        row<AgentModelOperation>(AgentModelOperation::Remove{"id-x"},
                                 R"({"Remove":{"id":"id-x"}})"),
        row<AccountOperation>(AccountOperation::Add{"kind-x"}, R"({"Add":{"kind":"kind-x"}})"),
        row<AccountOperation>(AccountOperation::Open{"id-x"}, R"({"Open":{"id":"id-x"}})"),
        row<AccountOperation>(AccountOperation::Edit{"id-x"}, R"({"Edit":{"id":"id-x"}})"),
        row<AccountOperation>(AccountOperation::Reauthenticate{"id-x"},
                              R"({"Reauthenticate":{"id":"id-x"}})"),
        row<AccountOperation>(AccountOperation::SubmitForm{}, R"("SubmitForm")"),
        row<AccountOperation>(AccountOperation::CancelForm{}, R"("CancelForm")"),
        row<AccountOperation>(AccountOperation::SubmitReauthentication{},
                              R"("SubmitReauthentication")"),
        row<AccountOperation>(AccountOperation::CancelReauthentication{},
                              R"("CancelReauthentication")"),
        row<AccountOperation>(AccountOperation::Test{"id-x"}, R"({"Test":{"id":"id-x"}})"),
        row<AccountOperation>(AccountOperation::Remove{"id-x"}, R"({"Remove":{"id":"id-x"}})"),
        row<AgentProviderOperation>(AgentProviderOperation::Add{"protocol-x"},
                                    R"({"Add":{"protocol":"protocol-x"}})"),
        row<AgentProviderOperation>(AgentProviderOperation::SetProtocol{"id-x", "protocol-x"},
                                    R"({"SetProtocol":{"id":"id-x","protocol":"protocol-x"}})"),
        row<AgentProviderOperation>(AgentProviderOperation::SetEnabled{"id-x", true},
                                    R"({"SetEnabled":{"id":"id-x","enabled":true}})"),
        row<AgentProviderOperation>(AgentProviderOperation::Remove{"id-x"},
                                    R"({"Remove":{"id":"id-x"}})"),
        row<AgentProviderOperation>(AgentProviderOperation::SetDefault{"id-x"},
                                    R"({"SetDefault":{"id":"id-x"}})"),
        row<AgentProviderOperation>(
            AgentProviderOperation::SetDetails{"id-x", "label-x", "endpoint-x", "model-x"},
            R"({"SetDetails":{"id":"id-x","label":"label-x","endpoint":"endpoint-x","model":"model-x"}})"),
    };
    // A reference is enough, since the table lives until the program ends.
    return rows;
}

TEST(Operations, EveryVariantRoundTripsAndKeepsItsKey) {
    // The number has to be raised with each added row. It counts rows, so a new variant also needs
    // a row of its own to be covered.
    ASSERT_EQ(all_variants().size(), 130u);
    for (const auto& r : all_variants()) {
        // The checks of all rows share the same source lines, so this trace is what ties a failure
        // in the generic checks to its row.
        SCOPED_TRACE(r.label);
        // A failed ASSERT_ inside check() returns only from that function, so the remaining rows
        // still run.
        r.check();
    }
}

TEST(Operations, TypeNamesAndFixedEncoders) {
    // Names are compared exactly, capitals included: the test of malformed payloads below shows
    // Settings.Audio-Operation being refused as unknown.
    EXPECT_EQ(operation_type_name<sections::mouse_keyboard::KeyboardSourceOperation>(),
              "settings.keyboard-source-operation");
    EXPECT_EQ(operation_type_name<sections::time_date::TimeDateOperation>(),
              "settings.time-date-operation");
    // Counts over the registered operations and not over the table, so the registry is checked
    // against the lookup by name.
    int device_local = 0;
    // Within this loop the variable hides the function template row() used for the table.
    for (const auto& row : section_registry())
        for (const auto& op : row.operations)
            device_local += is_device_local_operation_type(op.type) ? 1 : 0;
    // The table covers sixteen operation types. Account and agent provider operations have no
    // status key, which leaves fourteen; registering another device-local type changes this
    // number.
    EXPECT_EQ(device_local, 14);
    // The lookup by name at run time has to draw the same line as the DeviceLocalOperation concept
    // does at compile time, or row() would expect a key for a type that the lookup refuses.
    EXPECT_FALSE(is_device_local_operation_type("settings.account-operation"));

    // The encoders of the sections take only the operation and fill in the type name themselves.
    // Their payload matches the table row for the same operation.
    EXPECT_EQ(encode_audio_operation(AudioOperation::SetOutputMuted{true}),
              (vyrn_actions::EncodedAction{"settings.audio-operation",
                                           R"({"SetOutputMuted":{"muted":true}})"}));
    EXPECT_EQ(
        sections::updates::encode_update_operation(sections::updates::UpdateOperation::Check{})
            .payload,
        R"("Check")");
    // Only the type name is compared here; the payload of SetRole is covered by the table.
    EXPECT_EQ(encode_device_mesh_operation(DeviceMeshOperation::SetRole{"hub"}).action_type,
              "settings.device-mesh-operation");
    // The alternative is wrapped into the whole operation first, because the function reports
    // which variant an operation holds. The name is the same text that stands in the JSON.
    EXPECT_EQ(operation_variant_name(sections::network::NetworkOperation{
                  sections::network::NetworkOperation::RunDiagnostics{}}),
              "RunDiagnostics");

    // A text that is not UTF-8 cannot be written: the fixed encoder sends an empty payload,
    // the generic one reports the error and the key has an empty JSON part.
    sections::power::PowerOperation bad = sections::power::PowerOperation::SetProfile{"\xff\xfe"};
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text. This encoder returns an action and not
    // a result that could hold an error, so the empty payload is how a caller can tell that
    // writing failed.
    EXPECT_EQ(sections::power::encode_power_operation(bad).payload, "");
    // The same operation through the generic encoder, whose callers have to check the result
    // before they use it.
    EXPECT_FALSE(encode_operation_action("settings.power-operation", bad).has_value());
    // The key is still formed, but with nothing after the colon, so it cannot equal the key of an
    // operation that can be written.
    EXPECT_EQ(operation_status_key("settings.power-operation", bad), "settings.power-operation:");
}

// Numbers go through a double and are written back with just enough digits to read as the same
// double, so a key shows the stored value and not the digits that came in.
TEST(Operations, NumbersKeepTheirExactText) {
    const std::string type = "settings.audio-operation";
    // payload is what a caller sends, and key_json is the part expected after the colon.
    struct Case {
        std::string payload;
        std::string key_json;
    };
    // A whole number gets a decimal point, 1 to 1.0, so both spellings share a key. -0.0000001
    // turns into exponent form, -1e-07. 0.123456789012345678 has more digits than a double holds
    // and becomes 0.12345678901234568, while 0.30000000000000004 needs all of its seventeen and
    // keeps them. 5e-324 and 1.7976931348623157e308 are the smallest and largest positive doubles.
    // Extra spaces vanish, and swapped fields return to declaration order. A RouteStream sent
    // without device_id gets null there, just as one sent with null does, since the field is
    // optional and written even when unset.
    const Case cases[] = {
        {R"({"SetOutputVolume":{"value":1}})", R"({"SetOutputVolume":{"value":1.0}})"},
        {R"({"SetOutputVolume":{"value":0.30000000000000004}})",
         R"({"SetOutputVolume":{"value":0.30000000000000004}})"},
        {R"({"SetOutputVolume":{"value":0.1}})", R"({"SetOutputVolume":{"value":0.1}})"},
        {R"({ "SetOutputVolume" : { "value" : 0.35 } })", R"({"SetOutputVolume":{"value":0.35}})"},
        {R"({"SetBalance":{"value":-0.0000001}})", R"({"SetBalance":{"value":-1e-07}})"},
        {R"({"SetStreamVolume":{"value":0.123456789012345678,"stream_id":3}})",
         R"({"SetStreamVolume":{"stream_id":3,"value":0.12345678901234568}})"},
        {R"({"SetBalance":{"value":5e-324}})", R"({"SetBalance":{"value":5e-324}})"},
        {R"({"SetBalance":{"value":1.7976931348623157e308}})",
         R"({"SetBalance":{"value":1.7976931348623157e+308}})"},
        {R"({"SetBalance":{"value":123456789012}})", R"({"SetBalance":{"value":123456789012.0}})"},
        {R"({"RouteStream":{"stream_id":1,"playback":true}})",
         R"({"RouteStream":{"stream_id":1,"playback":true,"device_id":null}})"},
        {R"({"RouteStream":{"stream_id":1,"playback":false,"device_id":null}})",
         R"({"RouteStream":{"stream_id":1,"playback":false,"device_id":null}})"},
    };
    for (const auto& c : cases) {
        // The payload has to decode before there is a key, so a case that does not would give an
        // error here instead.
        auto key = device_local_operation_status_key(type, c.payload);
        ASSERT_TRUE(key.has_value()) << c.payload << ": " << key.error();
        EXPECT_EQ(*key, type + ":" + c.key_json);
        // The key is a fixed point: decoding its own JSON again gives the same key.
        EXPECT_EQ(device_local_operation_status_key(type, c.key_json), key);
    }

    // A number that is not finite is written as null, and null does not read as a number.
    AudioOperation nan = AudioOperation::SetInputVolume{std::numeric_limits<double>::quiet_NaN()};
    // Unlike broken text, NaN does not make the writer fail: the call has a value, and the loss
    // shows only when the result is read.
    EXPECT_EQ(*operation_json(nan), R"({"SetInputVolume":{"value":null}})");
    // The null of an unset device_id reads without trouble because that field is optional; a plain
    // number field has no such state.
    EXPECT_FALSE(decode_operation<AudioOperation>(*operation_json(nan)).has_value());
}

// Most messages are compared in full, because callers of the decoders get to see them. Some list
// the accepted variants in order, so adding, renaming or moving a variant of such an operation
// changes the text expected here.
TEST(Operations, MalformedPayloadsGiveTheReadersMessage) {
    // An empty message marks a case where only the beginning of the error is checked.
    struct Case {
        std::string type;
        std::string payload;
        std::string message;
    };
    // 4294967296 is one more than a u32 holds and -1 is below its range, so both are refused with
    // the number repeated in the message. An array needs as many elements as the variant has
    // fields: SetDeviceProfile has two, so [1] is too short. The outer object may name only one
    // variant. A variant with fields cannot be sent as a bare string, nor one without fields with
    // an object. An unknown extra field is ignored, as the table shows, but the same field given
    // twice is an error.
    const Case cases[] = {
        // unknown variant, also when the payload belongs to another operation type
        {"settings.display-operation", R"({"SetOutputVolume":{"value":0.5}})",
         "unknown variant `SetOutputVolume`, expected one of `SetBrightness`, `SetAutoBrightness`, "
         "`SetNightLight`, `SetNightLightTemperature`, `SetScale`, `SetPrimary`, `SetOutputScale`, "
         "`SetPosition`, `SetMirror`, `SetModeLabel`, `SetTransformLabel`, `SetColorProfileLabel`, "
         "`SetEnabled`, `SetMode`, `SetTransform`, `SetHdr`, `SetVrr`, `SetColorProfile`, `Apply`, "
         "`Confirm`, `Revert`"},
        {"settings.audio-operation", R"({"SetStreamVolume":{"value":0.5}})",
         "missing field `stream_id`"},
        {"settings.audio-operation", R"({"SetOutputVolume":{"value":0.5,"value":0.6}})",
         "duplicate field `value`"},
        {"settings.audio-operation", R"({"SetOutputMuted":{"muted":"yes"}})",
         "invalid type: string \"yes\", expected a boolean"},
        {"settings.audio-operation", R"({"SelectOutput":{"device_id":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {"settings.audio-operation", R"({"SelectOutput":{"device_id":-1}})",
         "invalid value: integer `-1`, expected u32"},
        {"settings.audio-operation", R"({"SetDeviceProfile":[1]})",
         "invalid length 1, expected struct variant AudioOperation::SetDeviceProfile with 2 "
         "elements"},
        {"settings.audio-operation",
         R"({"SetOutputVolume":{"value":0.5},"SetMono":{"enabled":true}})",
         "invalid value: map, expected map with a single key"},
        {"settings.audio-operation", R"("SetOutputVolume")",
         "invalid type: unit variant, expected struct variant"},
        {"settings.audio-operation", R"({"ToggleDiagnostics":{"x":1}})",
         "invalid type: map, expected unit variant"},
        {"settings.audio-operation", "42", "invalid type: integer `42`, expected string or map"},
        {"settings.display-operation",
         R"({"SetTransform":{"connector":"DP-1","transform":"upside"}})",
         "unknown variant `upside`, expected one of `normal`, `rotate90`, `rotate180`, "
         "`rotate270`"},
        {"settings.display-operation",
         R"({"SetMode":{"connector":"DP-1","mode":{"width":1,"height":2}}})",
         "missing field `refresh_mhz`"},
        // trailing text after the value
        {"settings.network-operation", R"("Refresh" x)", ""},
        {"settings.network-operation", "", ""},
        // types without a status key, and unknown ones
        {"settings.account-operation", R"("SubmitForm")", "unknown device-local operation type"},
        {"settings.agent-provider-operation", R"({"Remove":{"id":"a"}})",
         "unknown device-local operation type"},
        {"Settings.Audio-Operation", R"({"SetMono":{"enabled":true}})",
         "unknown device-local operation type"},
    };
    for (const auto& c : cases) {
        auto key = device_local_operation_status_key(c.type, c.payload);
        // Has to end the test on failure: the checks below read the error, which does not exist
        // when the call succeeded.
        ASSERT_FALSE(key.has_value()) << c.payload;
        if (c.message.empty()) {
            // Text that is not one complete JSON value fails in the parser, before any variant is
            // looked up. Only the start of that message is fixed here.
            EXPECT_TRUE(key.error().starts_with("parse error")) << key.error();
        } else {
            // The account and agent provider cases end up here too: their payloads are well
            // formed, but the types have no status key.
            EXPECT_EQ(key.error(), c.message) << c.payload;
        }
    }
    // The same refusals reach callers of the decoders.
    EXPECT_EQ(decode_operation<sections::printers::PrinterOperation>(R"({"Remove":{}})"),
              std::unexpected(std::string("missing field `name`")));
    // Account operations have no status key, yet decode_operation accepts the type and refuses
    // only the payload, because id has to be a string.
    EXPECT_EQ(decode_operation<AccountOperation>(R"({"Test":{"id":7}})"),
              std::unexpected(std::string("invalid type: integer `7`, expected a string")));
}

}  // namespace
}  // namespace settings
