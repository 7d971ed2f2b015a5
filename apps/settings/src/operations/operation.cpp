// The status keys of the device-local operations, over the codecs of the sections.
#include <algorithm>
#include <iterator>

#include "settings/actions/operations.h"

namespace settings {

namespace {

// Decodes the payload as Op and derives the key from the typed value; a payload that does not
// decode returns the decoder's message instead.
template <DeviceLocalOperation Op>
std::expected<std::string, std::string> status_key_of(std::string_view type,
                                                      std::string_view payload) {
    auto op = decode_operation<Op>(payload);
    if (!op) return std::unexpected(std::move(op.error()));
    return operation_status_key(type, *op);
}

using StatusKeyFn = std::expected<std::string, std::string> (*)(std::string_view, std::string_view);

// The function pointer hides Op, so a type name known only at run time can select the right
// decoder.
struct StatusKeyEntry {
    std::string_view type;
    StatusKeyFn fn;
};

template <DeviceLocalOperation Op>
constexpr StatusKeyEntry entry() {
    return {OperationTraits<Op>::type_name, &status_key_of<Op>};
}

// Both lookups below read this one table: an operation left out is not device-local to the first
// and an error to the second.
constexpr StatusKeyEntry kStatusKeyTypes[] = {
    entry<AudioOperation>(),      entry<DisplayOperation>(),        entry<PowerOperation>(),
    entry<NetworkOperation>(),    entry<BluetoothOperation>(),      entry<PrinterOperation>(),
    entry<InputOperation>(),      entry<KeyboardSourceOperation>(), entry<TimeDateOperation>(),
    entry<UpdateOperation>(),     entry<StorageOperation>(),        entry<UserOperation>(),
    entry<DeviceMeshOperation>(), entry<AgentModelOperation>(),
};

}  // namespace

// Compares the whole name exactly and sees no payload, so true does not mean a payload will
// decode.
bool is_device_local_operation_type(std::string_view type) {
    return std::any_of(std::begin(kStatusKeyTypes), std::end(kStatusKeyTypes),
                       [&](const StatusKeyEntry& e) { return e.type == type; });
}

std::expected<std::string, std::string> device_local_operation_status_key(
    std::string_view type, std::string_view payload) {
    for (const auto& entry : kStatusKeyTypes) {
        // The first matching name decides; its decoding error is returned as it is, without trying
        // later entries.
        if (entry.type == type) return entry.fn(type, payload);
    }
    return std::unexpected(std::string("unknown device-local operation type"));
}

}  // namespace settings
