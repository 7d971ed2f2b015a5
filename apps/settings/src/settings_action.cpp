/*
 * Turns a request to set one setting into a checked write at the root of the document. A payload
 * is decoded into a SettingsAction and wrapped in a SettingsActionHandler; the key and the kind of
 * value are checked by key_accepts, and the value is put unless the same one is already stored.
 * The handler holds just the action and leaves the work to the free functions, so check and apply
 * follow one rule. Registration ties the decoder to an action name, while dispatch builds a
 * handler straight from an action and gives the host the encoded form beside it.
 */
#include "settings/settings_action.h"

#include <array>
#include <cmath>
#include <limits>

#include "crdt/document.h"
#include "settings/builtin_shortcuts.h"
#include "settings/sections/installed_apps.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/action_host.h"
#include "vyrn_ui/action_registry.h"

namespace records {
const Tagged<settings::SettingValue>& describe(tag<settings::SettingValue>) {
    // Int and Float can be decoded, but no branch of key_accepts takes them, so an action that
    // carries one is refused by the check.
    static const Tagged<settings::SettingValue> t{"SettingValue", newtype<bool>("Bool"),
                                                  newtype<int64_t>("Int"), newtype<double>("Float"),
                                                  newtype<std::string>("Text")};
    return t;
}
}  // namespace records

namespace settings {

const records::Tagged<SettingsAction>& describe(records::tag<SettingsAction>) {
    static const records::Tagged<SettingsAction> t{
        "SettingsAction",
        records::struct_variant<SetSetting>("SetSetting", records::lenient,
                                            {records::field("key", &SetSetting::key),
                                             records::field("value", &SetSetting::value)})};
    return t;
}

namespace {

// Escapes quotes and backslashes and copies every other byte as it is: a"b becomes "a\"b" with the
// outer quotes.
std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string value_debug(const SettingValue& v) {
    struct {
        std::string operator()(bool b) const {
            return std::string("Bool(") + (b ? "true" : "false") + ")";
        }
        std::string operator()(int64_t i) const { return "Int(" + std::to_string(i) + ")"; }
        std::string operator()(double d) const {
            // A number that cannot be dumped is shown as Float(?), so the debug text is still
            // produced.
            return "Float(" + records::dump(records::json(d)).value_or("?") + ")";
        }
        std::string operator()(const std::string& s) const {
            return "Text(" + debug_quote(s) + ")";
        }
    } visitor;
    return std::visit(visitor, v);
}

enum class Kind { Bool, Text };

// Keys that take text, matched whole. A fixed key must be listed here or in kBoolKeys to be
// settable; this list is searched first, so a key put in both would take text and refuse a bool.
constexpr std::array kTextKeys = {
    "appearance.theme",        "appearance.text_size",    "appearance.ui_scale",
    "region.currency",         "region.date_format",      "region.time_format",
    "region.measurement",      "region.number_style",     "region.first_day",
    "a11y.text_size",          "a11y.cursor_size",        "a11y.color_filter",
    "a11y.magnifier",          "a11y.switch_keys",        "a11y.switch_scan",
    "a11y.reader_rate",        "a11y.reader_voice",       "notifications.focus.start",
    "notifications.focus.end", "notifications.focus.days"};

constexpr std::array kBoolKeys = {"appearance.high_contrast",
                                  "appearance.reduce_motion",
                                  "a11y.high_contrast",
                                  "a11y.reduce_motion",
                                  "a11y.large_cursor",
                                  "a11y.sticky_keys",
                                  "a11y.slow_keys",
                                  "a11y.on_screen_keyboard",
                                  "a11y.visual_alerts",
                                  "a11y.screen_reader",
                                  "a11y.cursor_crosshair",
                                  "a11y.thick_text_caret",
                                  "a11y.switch_control",
                                  "shortcuts.vim_mode",
                                  "notifications.do_not_disturb",
                                  "notifications.show_banners",
                                  "notifications.show_previews",
                                  "notifications.play_sounds",
                                  "notifications.show_on_lock_screen",
                                  "notifications.show_badges",
                                  "notifications.focus.enabled",
                                  "text.check_spelling",
                                  "text.auto_correct"};

bool is_text_of_length(const SettingValue& v) {
    const auto* s = std::get_if<std::string>(&v);
    // The limit counts bytes, not characters: 400 characters of three bytes each make 1200 and are
    // refused. Empty text is refused too, so a setting cannot be cleared this way.
    return s && !s->empty() && s->size() <= 1024;
}

bool fits(Kind kind, const SettingValue& v) {
    return kind == Kind::Bool ? std::holds_alternative<bool>(v) : is_text_of_length(v);
}

// Looks at the part after the last dot only: "x.edit" and "x.error" match, "x.editor" and a plain
// "edit" without a dot do not. key_accepts uses it to keep such keys under shortcuts and default
// apps from being set by an action.
bool has_edit_suffix(std::string_view key) {
    auto dot = key.rfind('.');
    if (dot == std::string_view::npos) return false;
    auto suffix = key.substr(dot + 1);
    return suffix == "edit" || suffix == "error";
}

// The built-in shortcut ids, read once: the table is fixed for the life of the program.
bool is_builtin_shortcut(std::string_view key) {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (auto& [id, title] : builtin_shortcut_entries()) out.push_back(id);
        return out;
    }();
    for (const auto& id : ids) {
        if (key == id) return true;
    }
    return false;
}

bool notification_app_key_ok(std::string_view key, const SettingValue& v) {
    constexpr std::string_view prefix = "notifications.app.";
    if (!key.starts_with(prefix)) return false;
    auto rest = key.substr(prefix.size());
    // The app id may hold dots itself, so the split is at the last one:
    // "notifications.app.org.example.Mail.sounds" gives the app "org.example.Mail" and the field
    // "sounds". Splitting at the first dot would take "org" for the app.
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) return false;
    auto app = rest.substr(0, dot);
    auto field = rest.substr(dot + 1);
    if (!sections::is_valid_app_id(app)) return false;
    if (field == "banners" || field == "previews" || field == "sounds" || field == "badges" ||
        field == "priority" || field == "priority_contacts") {
        return std::holds_alternative<bool>(v);
    }
    // The one per-app field that takes text; the others listed above take a bool.
    if (field == "mute") return is_text_of_length(v);
    return false;
}

// The first matching group decides. A listed key with the wrong kind of value is refused at once
// and does not fall through to the later groups; a key that no group knows gets the answer of the
// per-app notification check.
bool key_accepts(std::string_view key, const SettingValue& v) {
    bool app_ok = notification_app_key_ok(key, v);
    for (auto k : kTextKeys) {
        if (key == k) return fits(Kind::Text, v);
    }
    for (auto k : kBoolKeys) {
        if (key == k) return fits(Kind::Bool, v);
    }
    if (is_builtin_shortcut(key) && !has_edit_suffix(key)) return is_text_of_length(v);
    if (key.starts_with("default_apps.") && !has_edit_suffix(key)) return is_text_of_length(v);
    return app_ok;
}

crdt::ScalarValue to_scalar(const SettingValue& v) {
    // The visitor returns each alternative through ScalarValue's own conversion, so the stored
    // type follows the type the action carries.
    return std::visit([](const auto& x) -> crdt::ScalarValue { return x; }, v);
}

// The types must match before the values are compared: a stored integer 1 is not the same as the
// bool true, and the put then replaces it. Doubles count as the same when they differ by less than
// the machine epsilon.
bool same_scalar(const crdt::ScalarValue& stored, const SettingValue& v) {
    if (const auto* b = std::get_if<bool>(&v)) {
        const auto* s = std::get_if<bool>(&stored);
        return s && *s == *b;
    }
    if (const auto* i = std::get_if<int64_t>(&v)) {
        const auto* s = std::get_if<int64_t>(&stored);
        return s && *s == *i;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        const auto* s = std::get_if<double>(&stored);
        return s && std::abs(*s - *d) < std::numeric_limits<double>::epsilon();
    }
    const auto* s = std::get_if<std::string>(&stored);
    return s && *s == std::get<std::string>(v);
}

class SettingsActionHandler final : public vyrn_actions::TypedAction {
  public:
    explicit SettingsActionHandler(SettingsAction action) : action_(std::move(action)) {}
    std::string debug_string() const override { return settings_action_debug(action_); }
    std::expected<void, std::string> apply(crdt::Document& doc) override {
        return apply_settings_action(action_, doc);
    }
    bool is_destructive() const override { return false; }
    bool changes_document() const override { return true; }
    std::optional<std::string> sets_only() const override {
        // std::get throws when the variant holds something else, so a second kind of
        // SettingsAction would need its own branch here and in the other functions that read
        // SetSetting directly.
        return std::get<SetSetting>(action_).key;
    }
    std::expected<void, std::string> check() const override {
        return check_settings_action(action_);
    }

  private:
    SettingsAction action_;
};

}  // namespace

std::string settings_action_debug(const SettingsAction& action) {
    const auto& s = std::get<SetSetting>(action);
    return "SetSetting { key: " + debug_quote(s.key) + ", value: " + value_debug(s.value) + " }";
}

std::expected<void, std::string> check_settings_action(const SettingsAction& action) {
    const auto& set = std::get<SetSetting>(action);
    if (!key_accepts(set.key, set.value)) {
        return std::unexpected("settings target is stale, unknown, or has an invalid value: " +
                               set.key);
    }
    return {};
}

std::expected<void, std::string> apply_settings_action(const SettingsAction& action,
                                                       crdt::Document& doc) {
    // Checked again here, so a caller that skips check() still cannot write an unknown key. A
    // refusal leaves the document untouched.
    if (auto checked = check_settings_action(action); !checked) return checked;
    const auto& set = std::get<SetSetting>(action);
    auto current = doc.get(crdt::ROOT, set.key);
    // Two layers are opened: the read may have failed, and it may have found nothing. In either
    // case, or when the value is not a scalar, the put below goes ahead.
    if (current && *current) {
        if (const auto* scalar = std::get_if<crdt::ScalarValue>(&**current);
            scalar && same_scalar(*scalar, set.value)) {
            // Setting the value that is already stored succeeds without a put, so repeating an
            // action adds no change to the document.
            return {};
        }
    }
    auto put = doc.put(crdt::ROOT, set.key, to_scalar(set.value));
    if (!put) return std::unexpected(put.error().message);
    return {};
}

std::expected<std::unique_ptr<vyrn_actions::TypedAction>, vyrn_actions::ActionError>
decode_settings_action(std::string_view handler, std::string_view payload) {
    // Only the form of the payload is judged here. A well-formed action with an unknown key still
    // becomes a handler and is refused later by check or apply.
    auto decoded = records::decode<SettingsAction>(payload);
    if (!decoded)
        return std::unexpected(
            vyrn_actions::ActionError::decode(std::string(handler), decoded.error().message));
    return std::make_unique<SettingsActionHandler>(std::move(*decoded));
}

vyrn_actions::EncodedAction encode_settings_action(std::string_view type_name,
                                                   const SettingsAction& action) {
    auto text = records::encode_text(action);
    // A failed encoding gives an empty payload and no error; dispatch_settings_action encodes for
    // itself so that it can pass the error on.
    return {std::string(type_name), text ? std::move(*text) : std::string()};
}

vyrn_actions::EncodedAction settings_action_payload(const SettingsAction& action) {
    return encode_settings_action(kSettingsActionType, action);
}

vyrn_actions::ActionContext set_setting_invocation(std::string_view origin_app_id,
                                                   std::string_view origin_app_name,
                                                   const SettingsAction& action) {
    vyrn_actions::ActionContext ctx;
    // The label that stays when the encoded action is neither an object with a single key nor a
    // plain string. In those two cases the key or the string is made readable and used instead.
    ctx.label = "Update";
    records::json j = records::encode(action);
    if (j.is_object() && j.size() == 1) {
        ctx.label = vyrn_actions::humanize_identifier(j.begin().key());
    } else if (j.is_string()) {
        ctx.label = vyrn_actions::humanize_identifier(j.get<std::string>());
    }
    ctx.origin_app_id = std::string(origin_app_id);
    ctx.origin_app_name = std::string(origin_app_name);
    return ctx;
}

std::unique_ptr<vyrn_actions::TypedAction> make_settings_action_handler(SettingsAction action) {
    return std::make_unique<SettingsActionHandler>(std::move(action));
}

void dispatch_settings_action(vyrn_ui::ActionHost& host, crdt::Document& doc,
                              std::string_view type_name, const SettingsAction& action,
                              std::optional<vyrn_actions::ActionContext> context) {
    std::expected<vyrn_actions::EncodedAction, vyrn_actions::ActionError> encoded;
    // An encoding failure does not stop the dispatch: the host is given the error in place of the
    // payload and decides what to do with it.
    auto text = records::encode_text(action);
    if (text) {
        encoded = vyrn_actions::EncodedAction{std::string(type_name), std::move(*text)};
    } else {
        encoded = std::unexpected(vyrn_actions::ActionError::encode(text.error().message));
    }
    // The handler is a local passed by reference, so it exists only until dispatch_with_context
    // returns.
    SettingsActionHandler handler(action);
    host.dispatch_with_context(doc, type_name, std::move(encoded), handler, std::move(context));
}

void insert_settings_action_handler(vyrn_ui::ActionRegistry& registry, std::string_view name) {
    // The decoder is stored under the given name, so the same actions can be registered under
    // names other than kSettingsActionType.
    registry.insert(name, decode_settings_action);
}

void register_settings_action_handler(vyrn_ui::ActionRegistry& registry) {
    insert_settings_action_handler(registry, kSettingsActionType);
}

}  // namespace settings
