// libFuzzer harness for the records read from files another program may have written: the
// settings document (every section this program keeps in it, and the locale) and the account
// store and sync-status files, and what is kept of a damaged file. The first byte chooses the
// reader; the rest is the file. Whatever is read is written back, and what was written reads
// back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "accounts/records.hpp"
#include "records/records.h"
#include "settings/prefs/locale.h"
#include "settings/prefs/prefs.h"
#include "settings/prefs/prefs_records.h"

namespace {

void settings_document(std::string_view text) {
    const settings::Prefs prefs = settings::Prefs::parse(text);
    auto written = settings::Prefs::to_document_text(text, prefs);
    if (!written) return;
    if (!(settings::Prefs::parse(*written) == prefs)) __builtin_trap();
}

void locale(std::string_view text) {
    auto doc = records::parse_value<records::json>(text);
    if (!doc || !doc->is_object() || !doc->contains("locale")) return;
    auto decoded = records::decode<settings::Locale>((*doc)["locale"]);
    if (!decoded) return;
    auto again = records::decode<settings::Locale>(records::encode(*decoded));
    if (!again || !(*again == *decoded)) __builtin_trap();
}

template <class Store>
void account_file(std::string_view text) {
    auto decoded = records::decode<Store>(text);
    if (!decoded) return;
    auto written = records::encode_text(*decoded, 2);
    if (!written) return;
    auto again = records::decode<Store>(std::string_view(*written));
    if (!again || !(*again == *decoded)) __builtin_trap();
}

// What is kept of a damaged file is itself sound JSON, and a sound text is kept whole.
void salvage(std::string_view text) {
    const records::json kept = records::salvage(text);
    auto written = records::dump(kept);
    if (!written) __builtin_trap();
    auto again = records::parse_value<records::json>(*written);
    if (!again || !(*again == kept)) __builtin_trap();
    if (auto whole = records::parse_value<records::json>(text); whole && !(*whole == kept))
        __builtin_trap();
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    settings_document,
    locale,
    account_file<accounts::AccountStore>,
    account_file<accounts::AccountSyncStatusStore>,
    salvage,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    kReaders[data[0] % std::size(kReaders)](text);
    return 0;
}
