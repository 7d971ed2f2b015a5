/*
 * Turns the appearance record into toolkit themes and ties each control key to one field of that
 * record. Values from the controls reach the take functions built in appearance_keys, which change
 * the record or ignore the value; AppearanceSettings gives its base class the load and save
 * functions that connect the record to the shared preferences. In the other direction, the
 * record's theme name is resolved once and kept in resolved_, and preview and applied_theme both
 * build on that kept theme.
 */
#include "sections/appearance/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace settings::sections::appearance {

namespace {

// Shared by theme_from_appearance and applied_theme, so the two can differ only in how they get
// the base theme.
vyrn_ui::Theme applied(const vyrn_ui::Theme& base, const AppearancePrefs& a) {
    return base.with_ui_scale(a.ui_scale)
        .with_text_scale(a.text_scale)
        .with_reduced_motion(a.reduce_motion);
}

}  // namespace

const std::vector<std::string>& theme_names() { return vyrn_ui::Theme::builtin_names(); }

// The comparison is exact: a name in another letter case, or with a stray space, is not listed.
bool is_listed_theme(std::string_view name) {
    const auto& names = theme_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

vyrn_ui::Theme resolve_theme(std::string_view name) {
    // The rest of a "custom:" name is not a theme name: the configured custom theme is used.
    if (name.starts_with("custom:")) return vyrn_ui::Theme::configured();
    // A name that is not built in falls through to the dark theme, so an outdated or mistyped
    // stored name still gives a usable theme.
    if (auto t = vyrn_ui::Theme::named(name)) return *t;
    return vyrn_ui::Theme::dark();
}

// High contrast wins over the stored name, which is then not resolved at all. The name is resolved
// on each call here; AppearanceSettings::applied_theme uses the kept theme instead.
vyrn_ui::Theme theme_from_appearance(const AppearancePrefs& a) {
    return applied(a.high_contrast ? vyrn_ui::Theme::high_contrast() : resolve_theme(a.theme), a);
}

std::vector<SettingKey<AppearancePrefs>> appearance_keys() {
    std::vector<SettingKey<AppearancePrefs>> keys;
    keys.push_back({
        .key = std::string(kThemeKey),
        .kind = KeyKind::Text,
        .state_key = true,
        .shown = [](const AppearancePrefs& a, std::string_view) -> SettingValue { return a.theme; },
        // Only a listed name is taken; a stored custom name stays until a listed one is picked.
        .take =
            [](AppearancePrefs& a, std::string_view, const SettingValue& v) {
                // std::get throws when the value holds another type, so this depends on the key
                // being declared as Text above.
                const auto& name = std::get<std::string>(v);
                if (!is_listed_theme(name)) return Taken::Ignored;
                a.theme = name;
                return Taken::Adopted;
            },
    });
    // A label moves the factor only when it names another one, so a stored factor between
    // entries (1.2, shown as "Large") stays while the control is left alone.
    auto factor = [](std::string_view key, double AppearancePrefs::*field,
                     std::string (*label)(double),
                     std::optional<double> (*value)(std::string_view)) {
        auto k = choice_key<AppearancePrefs>(
            key, [field](auto& a) -> auto& { return a.*field; }, label, value, true);
        // Replaces the take function that choice_key supplied. field and value are captured by
        // copy because the key outlives this call.
        k.take = [field, value](AppearancePrefs& a, std::string_view, const SettingValue& v) {
            return take_factor(a.*field, value(std::get<std::string>(v)));
        };
        return k;
    };
    keys.push_back(
        factor(kTextSizeKey, &AppearancePrefs::text_scale, text_size_label, text_size_from_label));
    keys.push_back(
        factor(kUiScaleKey, &AppearancePrefs::ui_scale, ui_scale_label, ui_scale_from_label));
    keys.push_back(flag_key<AppearancePrefs>(
        kHighContrastKey, [](auto& a) -> auto& { return a.high_contrast; }, true));
    keys.push_back(flag_key<AppearancePrefs>(
        kReduceMotionKey, [](auto& a) -> auto& { return a.reduce_motion; }, true));
    return keys;
}

AppearanceSettings::AppearanceSettings()
    : SectionModel(Section::Appearance, appearance_keys(),
                   {
                       .load = [] { return Prefs::load_shared()->appearance; },
                       .save = [](const AppearancePrefs& stored,
                                  const AppearancePrefs& next) -> std::expected<void, std::string> {
                           using A = AppearancePrefs;
                           // Both records are handed on so that the helpers can compare them field
                           // by field. A new field of the record must also be named in this list
                           // to be saved.
                           auto saved = Prefs::update([&](Prefs& p) {
                               put_changed_record(p.appearance, stored, next, [&](A& a) {
                                   put_changed_fields(a, stored, next, &A::theme, &A::high_contrast,
                                                      &A::reduce_motion, &A::text_scale,
                                                      &A::ui_scale);
                               });
                           });
                           if (!saved) return std::unexpected(saved.error().message);
                           return {};
                       },
                       .failure = "failed to persist appearance prefs",
                       .op = "appearance_save",
                   }) {}

// Only the latest name is kept: "Nord", "Dracula", "Nord" resolves three times, while repeated
// calls with one name resolve once. The returned reference holds until a call finds another name,
// as emplace destroys the old pair.
const vyrn_ui::Theme& AppearanceSettings::base_theme() const {
    const std::string& name = record().theme;
    if (!resolved_ || resolved_->first != name) resolved_.emplace(name, resolve_theme(name));
    return resolved_->second;
}

vyrn_ui::ThemePreview AppearanceSettings::preview() const {
    const AppearancePrefs& a = record();
    vyrn_ui::ThemePreview p;
    // The scales travel beside the theme, so p.theme is the base theme without them applied.
    p.theme = base_theme();
    p.text_scale = a.text_scale;
    p.ui_scale = a.ui_scale;
    p.high_contrast = a.high_contrast;
    p.reduce_motion = a.reduce_motion;
    return p;
}

vyrn_ui::Theme AppearanceSettings::applied_theme() const {
    const AppearancePrefs& a = record();
    // With high contrast on, base_theme is not called, so the kept theme stays as it was and is
    // ready when the flag goes off again.
    return applied(a.high_contrast ? vyrn_ui::Theme::high_contrast() : base_theme(), a);
}

}  // namespace settings::sections::appearance
