// libFuzzer harness for the records codec on bytes from outside: the JSON limits, parsing,
// writing back, and decoding every operation payload the settings take from other programs.
// The first byte chooses the reader; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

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

namespace {

template <class Op>
void decode_and_write_back(std::string_view text) {
    auto op = settings::decode_operation<Op>(text);
    if (!op) return;
    // What was read can be written and read again to the same operation.
    auto json = settings::operation_json(*op);
    if (!json) return;
    auto again = settings::decode_operation<Op>(*json);
    if (!again) __builtin_trap();
    if (settings::operation_json(*again) != json) __builtin_trap();
}

using Decoder = void (*)(std::string_view);
constexpr Decoder kDecoders[] = {
    decode_and_write_back<settings::sections::sound::AudioOperation>,
    decode_and_write_back<settings::sections::displays::DisplayOperation>,
    decode_and_write_back<settings::sections::power::PowerOperation>,
    decode_and_write_back<settings::sections::network::NetworkOperation>,
    decode_and_write_back<settings::sections::bluetooth::BluetoothOperation>,
    decode_and_write_back<settings::sections::printers::PrinterOperation>,
    decode_and_write_back<settings::sections::mouse_keyboard::InputOperation>,
    decode_and_write_back<settings::sections::mouse_keyboard::KeyboardSourceOperation>,
    decode_and_write_back<settings::sections::time_date::TimeDateOperation>,
    decode_and_write_back<settings::sections::updates::UpdateOperation>,
    decode_and_write_back<settings::sections::storage::StorageOperation>,
    decode_and_write_back<settings::sections::users::UserOperation>,
    decode_and_write_back<settings::sections::devices_sync::DeviceMeshOperation>,
    decode_and_write_back<settings::sections::agent_models::AgentModelOperation>,
    decode_and_write_back<settings::sections::external_accounts::AccountOperation>,
    decode_and_write_back<settings::sections::agent_models::AgentProviderOperation>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t choice = data[0] % (std::size(kDecoders) + 2);
    if (choice < std::size(kDecoders)) {
        kDecoders[choice](text);
    } else if (choice == std::size(kDecoders)) {
        // The reader that keeps repeated keys, and the writer on what it built.
        if (auto j = records::parse(text)) (void)records::dump(*j, 2);
    } else {
        // The plain and ordered values stored files are read into, copied and compared.
        if (auto j = records::parse_value<nlohmann::ordered_json>(text)) {
            nlohmann::ordered_json copy = *j;
            if (!(copy == *j)) __builtin_trap();
            (void)records::dump(nlohmann::json(copy));
        }
    }
    return 0;
}
