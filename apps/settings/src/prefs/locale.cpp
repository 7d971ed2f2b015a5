#include "settings/prefs/locale.h"

#include <prefbase/settings_store.h>
#include <safewrite/read.h>

#include "settings/prefs/prefs_records.h"

namespace settings {

using records::json;

Locale load_locale() {
    auto path = prefbase::settings_path();
    if (!path) return Locale{};
    auto text = safewrite::read_file(*path);
    if (!text) return Locale{};
    // Repeated keys are kept so that a locale naming a field twice is refused.
    auto doc = records::parse(*text);
    if (!doc || !doc->is_object()) return Locale{};
    auto it = doc->find("locale");
    if (it == doc->end()) return Locale{};
    auto decoded = records::decode<Locale>(*it);
    return decoded ? *decoded : Locale{};
}

std::expected<std::filesystem::path, safewrite::IoError> save_locale(const Locale& locale) {
    auto path = prefbase::settings_path();
    if (!path) return std::unexpected(safewrite::IoError::other("no config dir"));
    auto written = prefbase::edit_document_at(*path, [&](json& doc) -> prefbase::Status {
        doc["version"] = 1;
        doc["locale"] = records::encode(locale);
        return {};
    });
    if (!written) return std::unexpected(written.error());
    return *path;
}

}  // namespace settings
