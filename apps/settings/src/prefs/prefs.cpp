#include "settings/prefs/prefs.h"

#include <prefbase/input_sources.h>
#include <prefbase/settings_store.h>
#include <safewrite/commit_later.h>
#include <safewrite/read.h>
#include <safewrite/stamp.h>

#include <memory>
#include <mutex>
#include <optional>

#include "settings/prefs/prefs_records.h"

namespace settings {

using records::json;

namespace {

// A section read from the document: its member decoded, or the section default (also for a
// section named twice, which is neither copy).
template <class T>
T section(const json& doc, const char* key) {
    if (!doc.is_object()) return T{};
    auto it = doc.find(key);
    if (it == doc.end()) return T{};
    int named = 0;
    for (const auto& [k, v] : doc.items()) named += k == key;
    if (named != 1) return T{};
    auto decoded = records::decode<T>(*it);
    return decoded ? std::move(*decoded) : T{};
}

std::optional<bool> bool_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

Prefs from_document(const json& doc) {
    Prefs p;
    p.audio = section<AudioPrefs>(doc, "audio");
    p.display = section<DisplayPrefs>(doc, "display");

    const json* input = nullptr;
    if (doc.is_object()) {
        auto it = doc.find("input");
        if (it != doc.end() && it->is_object()) input = &*it;
    }
    if (input) {
        if (auto decoded = records::decode<InputPrefs>(*input)) {
            p.input = std::move(*decoded);
            // Older documents had one natural-scroll flag for both devices.
            auto legacy = bool_member(*input, "natural_scroll");
            p.input.natural_scroll = legacy.value_or(false);
            p.input.touchpad_natural_scroll =
                bool_member(*input, "touchpad_natural_scroll").value_or(legacy.value_or(true));
            p.input.mouse_natural_scroll =
                bool_member(*input, "mouse_natural_scroll").value_or(legacy.value_or(false));
        }
    }
    // Without a stored layout list (new or legacy name) the normaliser decides the list.
    if (!input || (!input->contains("keyboard_layouts") && !input->contains("layouts")))
        p.input.keyboard_layouts.clear();
    normalise_input_prefs(p.input);

    p.power = section<PowerPrefs>(doc, "power");
    p.updates = section<UpdatePrefs>(doc, "updates");
    p.appearance = section<AppearancePrefs>(doc, "appearance");
    p.notifications = section<NotificationPrefs>(doc, "notifications");
    p.accessibility = section<AccessibilityPrefs>(doc, "accessibility");
    return p;
}

// Writes this program's sections into the document object, keeping every other
// member and the place of members that already exist.
void merge_into(json& doc, const Prefs& p) {
    doc["version"] = 1;
    doc["audio"] = records::encode(p.audio);
    doc["display"] = records::encode(p.display);
    doc["input"] = records::encode(p.input);
    doc["power"] = records::encode(p.power);
    doc["updates"] = records::encode(p.updates);
    json& appearance = doc["appearance"];
    if (!appearance.is_object()) appearance = json::object();
    json encoded = records::encode(p.appearance);
    for (auto it = encoded.begin(); it != encoded.end(); ++it) appearance[it.key()] = it.value();
    doc["notifications"] = records::encode(p.notifications);
    doc["accessibility"] = records::encode(p.accessibility);
}

// The settings of the document the writer kept from its last write (the program's own save),
// made once: the load that reads that save back and the next update, which starts from it,
// share them.
Prefs prefs_of_written(const std::shared_ptr<const json>& doc) {
    static std::mutex m;
    static std::shared_ptr<const json> kept_doc;
    static Prefs kept;
    {
        std::lock_guard lock(m);
        if (kept_doc == doc) return kept;
    }
    Prefs p = from_document(*doc);
    std::lock_guard lock(m);
    kept_doc = doc;
    kept = p;
    return p;
}

}  // namespace

Prefs Prefs::defaults() { return Prefs{}; }

Prefs Prefs::parse(std::string_view text) {
    // Repeated keys are kept, so a section that names a field twice is refused (and reads as
    // its defaults) rather than read with one of the two.
    auto doc = records::parse(text);
    return from_document(doc ? *doc : json(nullptr));
}

Prefs Prefs::load() {
    auto path = prefbase::settings_path();
    if (!path) return defaults();
    // Every section reads the document again after a save, and each resource lookup reads it:
    // a file whose stamp stands is not read again, and the same text is not parsed again.
    static std::mutex m;
    static std::filesystem::path last_path;
    static safewrite::FileStamp last_stamp;
    static std::string last_text;
    static std::optional<Prefs> last;
    const safewrite::FileStamp stamp = safewrite::file_stamp(*path);
    {
        std::lock_guard lock(m);
        if (last && last_path == *path && safewrite::still_current(last_stamp, stamp)) return *last;
    }
    auto text = safewrite::read_file(*path);
    if (!text) return defaults();
    {
        std::lock_guard lock(m);
        if (last && last_path == *path && last_text == *text) {
            last_stamp = stamp;
            return *last;
        }
    }
    // The program's own save a moment ago: the document it wrote is there, parsed.
    auto written = prefbase::written_document(*path, *text);
    Prefs p = written ? prefs_of_written(written) : parse(*text);
    std::lock_guard lock(m);
    last_path = *path;
    last_stamp = stamp;
    last_text = std::move(*text);
    last = p;
    return p;
}

std::expected<std::string, std::string> Prefs::to_document_text(std::string_view current,
                                                                const Prefs& prefs) {
    auto parsed = records::parse_value<json>(current);
    json doc = parsed && parsed->is_object() ? std::move(*parsed) : json::object();
    merge_into(doc, prefs);
    auto text = records::dump(doc, 2);
    if (!text) return std::unexpected(text.error().message);
    return std::move(*text);
}

std::expected<std::filesystem::path, PrefsError> Prefs::save() const {
    // The settings document is read through safewrite alone: the window's thread need not wait
    // for its sync.
    safewrite::CommitLater later;
    auto path = prefbase::settings_path();
    if (!path) return std::unexpected(PrefsError::other("no config dir"));
    auto written = prefbase::edit_document_at(*path, [this](json& doc) -> prefbase::Status {
        merge_into(doc, *this);
        return {};
    });
    if (!written) return std::unexpected(written.error());
    return *path;
}

std::expected<std::filesystem::path, PrefsError> Prefs::update(
    const std::function<void(Prefs&)>& change) {
    safewrite::CommitLater later;
    auto path = prefbase::settings_path();
    if (!path) return std::unexpected(PrefsError::other("no config dir"));
    auto written = prefbase::edit_document_at(*path, [&](json& doc) -> prefbase::Status {
        // Most updates start from the program's own last save.
        auto last = prefbase::last_written(*path);
        Prefs p =
            last && *last->document == doc ? prefs_of_written(last->document) : from_document(doc);
        change(p);
        merge_into(doc, p);
        return {};
    });
    if (!written) return std::unexpected(written.error());
    return *path;
}

void normalise_input_prefs(InputPrefs& input) {
    prefbase::hardware::RichInputConfig cfg;
    cfg.pointer_speed = input.pointer_speed;
    cfg.touchpad_pointer_speed = input.touchpad_pointer_speed;
    cfg.mouse_pointer_speed = input.mouse_pointer_speed;
    cfg.natural_scroll = input.natural_scroll;
    cfg.touchpad_natural_scroll = input.touchpad_natural_scroll;
    cfg.mouse_natural_scroll = input.mouse_natural_scroll;
    cfg.tap_to_click = input.tap_to_click;
    cfg.tap_drag = input.tap_drag;
    cfg.disable_while_typing = input.disable_while_typing;
    cfg.middle_emulation = input.middle_emulation;
    cfg.left_handed = input.left_handed;
    cfg.touchpad_gestures = input.touchpad_gestures;
    cfg.key_repeat = input.key_repeat;
    cfg.key_repeat_delay_ms = input.key_repeat_delay_ms;
    cfg.key_repeat_rate_hz = input.key_repeat_rate_hz;
    cfg.adaptive = input.accel_profile != "flat";
    cfg.keyboard_layout = input.keyboard_layout;
    cfg.keyboard_layouts = input.keyboard_layouts;
    cfg.compose_key = input.compose_key;
    cfg.pen_output = input.pen_output;
    cfg.normalise_sources();
    input.keyboard_layout = std::move(cfg.keyboard_layout);
    input.keyboard_layouts = std::move(cfg.keyboard_layouts);
}

}  // namespace settings
