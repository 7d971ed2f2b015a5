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

InputPrefs input_of(const json& doc) {
    InputPrefs out;
    const json* input = nullptr;
    if (doc.is_object()) {
        auto it = doc.find("input");
        if (it != doc.end() && it->is_object()) input = &*it;
    }
    if (input) {
        if (auto decoded = records::decode<InputPrefs>(*input)) {
            out = std::move(*decoded);
            // Older documents had one natural-scroll flag for both devices.
            auto legacy = bool_member(*input, "natural_scroll");
            out.natural_scroll = legacy.value_or(false);
            out.touchpad_natural_scroll =
                bool_member(*input, "touchpad_natural_scroll").value_or(legacy.value_or(true));
            out.mouse_natural_scroll =
                bool_member(*input, "mouse_natural_scroll").value_or(legacy.value_or(false));
        }
    }
    // Without a stored layout list (new or legacy name) the normaliser decides the list.
    if (!input || (!input->contains("keyboard_layouts") && !input->contains("layouts")))
        out.keyboard_layouts.clear();
    normalise_input_prefs(out);
    return out;
}

// Each section is read from its own member alone (and from how often the document names it).
Prefs from_document(const json& doc) {
    Prefs p;
    p.audio = section<AudioPrefs>(doc, "audio");
    p.display = section<DisplayPrefs>(doc, "display");
    p.input = input_of(doc);
    p.power = section<PowerPrefs>(doc, "power");
    p.updates = section<UpdatePrefs>(doc, "updates");
    p.appearance = section<AppearancePrefs>(doc, "appearance");
    p.notifications = section<NotificationPrefs>(doc, "notifications");
    p.accessibility = section<AccessibilityPrefs>(doc, "accessibility");
    return p;
}

// What from_document gives for `doc` after merge_into(doc, p, merged) changed the document that
// read as `before`: only the sections merge_into wrote are read again.
Prefs read_again(const json& doc, const Prefs& before, const Prefs& p, const Prefs& merged) {
    Prefs out = before;
    if (!(p.audio == merged.audio)) out.audio = section<AudioPrefs>(doc, "audio");
    if (!(p.display == merged.display)) out.display = section<DisplayPrefs>(doc, "display");
    if (!(p.input == merged.input)) out.input = input_of(doc);
    if (!(p.power == merged.power)) out.power = section<PowerPrefs>(doc, "power");
    if (!(p.updates == merged.updates)) out.updates = section<UpdatePrefs>(doc, "updates");
    if (!(p.appearance == merged.appearance))
        out.appearance = section<AppearancePrefs>(doc, "appearance");
    if (!(p.notifications == merged.notifications))
        out.notifications = section<NotificationPrefs>(doc, "notifications");
    if (!(p.accessibility == merged.accessibility))
        out.accessibility = section<AccessibilityPrefs>(doc, "accessibility");
    return out;
}

// Writes this program's sections into the document object, keeping every other member and the
// place of members that already exist. With `merged`, the settings the document was made from
// (this program's own last write), a section equal there already holds this very encoding and
// is left as it is: the bytes come out the same.
void merge_into(json& doc, const Prefs& p, const Prefs* merged = nullptr) {
    if (!merged) doc["version"] = 1;
    auto put = [&](const char* key, const auto& now, const auto& before) {
        if (!merged || !(now == before)) doc[key] = records::encode(now);
    };
    const Prefs& m = merged ? *merged : p;
    put("audio", p.audio, m.audio);
    put("display", p.display, m.display);
    put("input", p.input, m.input);
    put("power", p.power, m.power);
    put("updates", p.updates, m.updates);
    if (!merged || !(p.appearance == m.appearance)) {
        // Members of the appearance section this program does not know are kept.
        json& appearance = doc["appearance"];
        if (!appearance.is_object()) appearance = json::object();
        json encoded = records::encode(p.appearance);
        for (auto it = encoded.begin(); it != encoded.end(); ++it)
            appearance[it.key()] = it.value();
    }
    put("notifications", p.notifications, m.notifications);
    put("accessibility", p.accessibility, m.accessibility);
}

// The settings of the document the writer kept from its last write (the program's own save),
// made once: the load that reads that save back and the next update, which starts from it,
// share them.
std::mutex& written_prefs_lock() {
    static std::mutex m;
    return m;
}
std::pair<std::shared_ptr<const json>, std::shared_ptr<const Prefs>>& written_prefs_slot() {
    static std::pair<std::shared_ptr<const json>, std::shared_ptr<const Prefs>> kept;
    return kept;
}

std::shared_ptr<const Prefs> prefs_of_written(const std::shared_ptr<const json>& doc) {
    {
        std::lock_guard lock(written_prefs_lock());
        if (written_prefs_slot().first == doc) return written_prefs_slot().second;
    }
    auto p = std::make_shared<const Prefs>(from_document(*doc));
    std::lock_guard lock(written_prefs_lock());
    written_prefs_slot() = {doc, p};
    return p;
}

// What reading `doc` gives, known without reading it all (the update that made it).
void keep_prefs_of_written(std::shared_ptr<const json> doc, Prefs prefs) {
    auto p = std::make_shared<const Prefs>(std::move(prefs));
    std::lock_guard lock(written_prefs_lock());
    written_prefs_slot() = {std::move(doc), std::move(p)};
}

// The settings this program's last update merged into the document the writer kept from it.
struct Merged {
    std::shared_ptr<const json> doc;
    std::shared_ptr<const Prefs> prefs;
};
std::mutex& merged_lock() {
    static std::mutex m;
    return m;
}
Merged& merged_slot() {
    static Merged m;
    return m;
}

// What a section that starts from the document `own` (this program's last write) may leave as it
// is: the settings merged into it, when they are known.
std::shared_ptr<const Prefs> merged_into_written(const std::shared_ptr<const json>& own) {
    if (!own) return nullptr;
    std::lock_guard lock(merged_lock());
    return merged_slot().doc == own ? merged_slot().prefs : nullptr;
}

void remember_merged(std::shared_ptr<const json> doc, Prefs prefs) {
    if (!doc) return;
    auto p = std::make_shared<const Prefs>(std::move(prefs));
    std::lock_guard lock(merged_lock());
    merged_slot() = Merged{std::move(doc), std::move(p)};
}

}  // namespace

Prefs Prefs::defaults() { return Prefs{}; }

Prefs Prefs::parse(std::string_view text) {
    // Repeated keys are kept, so a section that names a field twice is refused (and reads as
    // its defaults) rather than read with one of the two.
    auto doc = records::parse(text);
    return from_document(doc ? *doc : json(nullptr));
}

Prefs Prefs::load() { return *load_shared(); }

std::shared_ptr<const Prefs> Prefs::load_shared() {
    auto path = prefbase::settings_path();
    if (!path) return std::make_shared<const Prefs>();
    // Every section reads the document again after a save, and each resource lookup reads it:
    // a file whose stamp stands is not read again, and the same text is not parsed again.
    static std::mutex m;
    static std::filesystem::path last_path;
    static safewrite::FileStamp last_stamp;
    static std::string last_text;
    static std::shared_ptr<const Prefs> last;
    const safewrite::FileStamp stamp = safewrite::file_stamp(*path);
    {
        std::lock_guard lock(m);
        if (last && last_path == *path && safewrite::still_current(last_stamp, stamp)) return last;
    }
    auto text = safewrite::read_file(*path);
    if (!text) return std::make_shared<const Prefs>();
    {
        std::lock_guard lock(m);
        if (last && last_path == *path && last_text == *text) {
            last_stamp = stamp;
            return last;
        }
    }
    // The program's own save a moment ago: the document it wrote is there, parsed.
    auto written = prefbase::written_document(*path, *text);
    auto p = written ? prefs_of_written(written) : std::make_shared<const Prefs>(parse(*text));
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
    auto written = prefbase::edit_written_document_at(
        *path, [this](json& doc, const std::shared_ptr<const json>& own) -> prefbase::Status {
            merge_into(doc, *this, merged_into_written(own).get());
            return {};
        });
    if (!written) return std::unexpected(written.error());
    remember_merged(*written, *this);
    return *path;
}

std::expected<std::filesystem::path, PrefsError> Prefs::update(
    const std::function<void(Prefs&)>& change) {
    return update_if([&](Prefs& p) {
        change(p);
        return true;
    });
}

std::expected<std::filesystem::path, PrefsError> Prefs::update_if(
    const std::function<bool(Prefs&)>& change) {
    safewrite::CommitLater later;
    auto path = prefbase::settings_path();
    if (!path) return std::unexpected(PrefsError::other("no config dir"));
    Prefs merged;
    std::optional<Prefs> read_back;
    bool declined = false;
    auto written = prefbase::edit_written_document_at(
        *path, [&](json& doc, const std::shared_ptr<const json>& own) -> prefbase::Status {
            // Most updates start from the program's own last save: its settings are known, and
            // so is what it merged, so only the sections the change touched are encoded again
            // (and read again, for the readers of this save).
            auto start = own ? prefs_of_written(own) : nullptr;
            merged = start ? *start : from_document(doc);
            if (!change(merged)) {
                declined = true;
                return std::unexpected(PrefsError::other("the change was refused"));
            }
            auto base = merged_into_written(own);
            merge_into(doc, merged, base.get());
            if (base) read_back = read_again(doc, *start, merged, *base);
            return {};
        });
    if (declined) return *path;
    if (!written) return std::unexpected(written.error());
    if (*written && read_back) keep_prefs_of_written(*written, std::move(*read_back));
    remember_merged(*written, std::move(merged));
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
