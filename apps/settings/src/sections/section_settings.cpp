#include "settings/sections/section_settings.h"

#include "safewrite/commit_later.h"
#include "settings/control_document.h"
#include "settings/preference_record.h"
#include "settings/section_registry.h"
#include "vyrn_rt/log.h"
#include "vyrn_ui/wake.h"

namespace settings::sections {

namespace {

bool has_state_suffix(std::string_view key) {
    return key.ends_with(".edit") || key.ends_with(".error");
}

crdt::ScalarValue scalar_of(const SettingValue& v) {
    return std::visit([](const auto& x) -> crdt::ScalarValue { return x; }, v);
}

}  // namespace

std::string state_key_of(std::string_view key) { return std::string(key) + ".edit"; }

std::string error_key_of(std::string_view key) { return std::string(key) + ".error"; }

void SectionSettings::ensure_loaded() const {
    if (loaded_) return;
    loaded_ = true;
    load();
}

std::optional<SettingValue> SectionSettings::read(const crdt::Document& doc, std::string_view key,
                                                  KeyKind kind) const {
    if (kind == KeyKind::Bool) {
        if (auto b = doc_bool(doc, crdt::ROOT, key)) return SettingValue(*b);
        return std::nullopt;
    }
    if (auto t = doc_text(doc, crdt::ROOT, key)) return SettingValue(std::move(*t));
    return std::nullopt;
}

void SectionSettings::write(crdt::Document& doc, std::string_view key, const SettingValue& value) {
    if (auto r = doc.put(crdt::ROOT, key, scalar_of(value)); !r) {
        vyrn_rt::log::warn("vyrn::settings", "a settings key could not be written",
                           {{"op", "section_sync"}, {"key", key}, {"error", r.error().message}});
    }
}

void SectionSettings::publish(crdt::Document& doc, std::string_view key,
                              const SettingValue& value) {
    SettingsAction action = SetSetting{std::string(key), value};
    dispatch_settings_action(actions_, doc, kSettingsActionType, action,
                             set_setting_invocation(kOriginAppId, kOriginAppName, action));
}

void SectionSettings::flag(crdt::Document& doc, const KeyInfo& info, std::string_view key,
                           bool refused) {
    if (!info.error_flag) return;
    const std::string error_key = error_key_of(key);
    if (doc_bool(doc, crdt::ROOT, error_key) == refused) return;
    write(doc, error_key, refused);
}

SettingValue SectionSettings::baseline(size_t index, const std::string& key) const {
    if (auto it = seen_.find(key); it != seen_.end()) return it->second;
    return shown(index, key);
}

std::vector<std::pair<size_t, std::string>> SectionSettings::keys_in(
    const crdt::Document& doc) const {
    std::vector<std::pair<size_t, std::string>> out;
    std::optional<std::vector<std::string>> all;
    for (size_t i = 0; i < key_count(); ++i) {
        const KeyInfo info = key_info(i);
        if (!info.family) {
            out.emplace_back(i, std::string(info.key));
            continue;
        }
        if (!all) {
            auto keys = doc.keys(crdt::ROOT);
            all = keys ? std::move(*keys) : std::vector<std::string>{};
        }
        for (const auto& k : *all) {
            if (k.starts_with(info.key) && !has_state_suffix(k) && belongs(i, k))
                out.emplace_back(i, k);
        }
    }
    return out;
}

std::optional<std::string> SectionSettings::lost_save() { return committing_.take_failure(); }

void SectionSettings::put_back(crdt::Document& doc, const std::string& error) {
    vyrn_rt::log::warn("vyrn::settings", failure_message(),
                       {{"op", failure_op()}, {"error", error}});
    last_save_failed_ = true;
    last_save_error_ = error;
    ++lost_saves_;
    // The file holds what it held before the save (or a later save still on its way).
    load();
    for (const auto& [i, key] : keys_in(doc)) {
        const KeyInfo info = key_info(i);
        const auto control = read(doc, key, info.kind);
        if (!control) continue;
        const SettingValue stored = shown(i, key);
        seen_[key] = stored;
        if (*control == stored) continue;
        write(doc, key, stored);
        // A newer choice of the person, not yet taken, is left for this pass to take.
        if (info.state_key && read(doc, state_key_of(key), info.kind) == control)
            write(doc, state_key_of(key), stored);
        flag(doc, info, key, true);
    }
    changed();
}

std::expected<void, std::string> SectionSettings::sync(crdt::Document& doc) {
    std::expected<void, std::string> result;
    // Looked at before anything else: a pass over a document that did not change has nothing
    // more to do, and this one does.
    if (auto lost = lost_save()) {
        put_back(doc, *lost);
        result = std::unexpected(std::move(*lost));
    } else if (&doc == last_doc_ && doc.change_count() == last_changes_) {
        return {};
    }
    // The keys whose value this pass took into the record.
    std::vector<std::pair<size_t, std::string>> taken;
    for (const auto& [i, key] : keys_in(doc)) {
        const KeyInfo info = key_info(i);
        const auto control = read(doc, key, info.kind);
        const std::string edit_key = info.state_key ? state_key_of(key) : std::string();
        const auto edit = info.state_key ? read(doc, edit_key, info.kind) : std::nullopt;
        if (!control && !edit) continue;
        ensure_loaded();
        const SettingValue base = baseline(i, key);
        if (control && *control != base) {
            // The handler wrote a value this object has not taken yet (another program, a bound
            // control, or a refused edit rolled back).
            if (take(i, key, *control) == Taken::Refused) {
                write(doc, key, base);
                if (info.state_key) write(doc, edit_key, base);
                flag(doc, info, key, true);
                continue;
            }
            flag(doc, info, key, false);
            seen_[key] = *control;
            // The control shows what was taken.
            if (info.state_key && edit != control) write(doc, edit_key, *control);
            taken.emplace_back(i, key);
            continue;
        }
        if (!edit) continue;
        const SettingValue& current = control ? *control : base;
        if (*edit == current) continue;
        // The person chose a value in the section's pane: published through the handler. A
        // value the handler refuses, or one the record cannot hold, is undone in the control.
        publish(doc, key, *edit);
        if (read(doc, key, info.kind) != edit) {
            write(doc, edit_key, current);
            flag(doc, info, key, true);
            continue;
        }
        if (take(i, key, *edit) == Taken::Refused) {
            write(doc, key, current);
            write(doc, edit_key, current);
            flag(doc, info, key, true);
            continue;
        }
        flag(doc, info, key, false);
        seen_[key] = *edit;
        taken.emplace_back(i, key);
    }

    if (differs_from_stored()) {
        // On the window's thread the files' sync is left to the committer: every reader of a
        // section's record reads through safewrite, which sees the new bytes meanwhile. A
        // failure there wakes the window, whose next pass puts the record back.
        safewrite::CommitLater later([] { vyrn_ui::WakeHandle::new_handle().wake(); });
        if (auto saved = save()) {
            ++saves_;
            last_save_failed_ = false;
            last_save_error_.clear();
            committing_.keep(later);
        } else {
            vyrn_rt::log::warn("vyrn::settings", failure_message(),
                               {{"op", failure_op()}, {"error", saved.error()}});
            last_save_failed_ = true;
            result = std::unexpected(saved.error());
            last_save_error_ = saved.error();
            // What is not saved is not kept: the record and the keys go back to what is stored.
            load();
            for (const auto& [i, key] : taken) {
                const SettingValue stored = shown(i, key);
                write(doc, key, stored);
                if (key_info(i).state_key) write(doc, state_key_of(key), stored);
                flag(doc, key_info(i), key, true);
                seen_[key] = stored;
            }
        }
    }
    if (!taken.empty()) changed();
    last_doc_ = &doc;
    last_changes_ = doc.change_count();
    return result;
}

void SectionSettings::seed(crdt::Document& doc) {
    ensure_loaded();
    for (size_t i = 0; i < key_count(); ++i) {
        const KeyInfo info = key_info(i);
        if (info.family) continue;
        const std::string key(info.key);
        auto control = read(doc, key, info.kind);
        if (!control) {
            control = baseline(i, key);
            write(doc, key, *control);
        }
        if (info.state_key) {
            const std::string edit_key = state_key_of(key);
            if (!read(doc, edit_key, info.kind)) write(doc, edit_key, *control);
        }
        if (info.error_flag && !doc_bool(doc, crdt::ROOT, error_key_of(key)))
            write(doc, error_key_of(key), false);
    }
}

std::optional<SettingValue> SectionSettings::shown_value(std::string_view key) const {
    const auto i = index_of(key);
    if (!i) return std::nullopt;
    ensure_loaded();
    return shown(*i, key);
}

std::expected<void, std::string> SectionSettings::check_stored(std::string_view key,
                                                               const SettingValue& value) const {
    const auto i = index_of(key);
    if (!i) return {};
    // A new object reads the file now; this one's record may be ahead of it or behind.
    const auto now = fresh();
    now->ensure_loaded();
    const SettingValue stored = now->shown(*i, key);
    switch (now->take(*i, key, value)) {
        case Taken::Refused: {
            std::string why = now->why_refused(*i, key, value);
            return std::unexpected(why.empty() ? "the setting refuses this value" : why);
        }
        case Taken::Ignored:
            return std::unexpected(std::string("the setting has no such value"));
        case Taken::Adopted:
            break;
    }
    // Taking the value again into what is stored changes nothing once it was stored.
    if (now->shown(*i, key) != stored) return std::unexpected(std::string("it was not stored"));
    return {};
}

std::optional<size_t> SectionSettings::index_of(std::string_view key) const {
    for (size_t i = 0; i < key_count(); ++i) {
        const KeyInfo info = key_info(i);
        if (info.family ? key.starts_with(info.key) && belongs(i, key) : key == info.key) return i;
    }
    return std::nullopt;
}

void SectionSettings::seed_key(crdt::Document& doc, std::string_view key) {
    ensure_loaded();
    const auto i = index_of(key);
    if (!i) return;
    const KeyInfo info = key_info(*i);
    const std::string k(key);
    auto control = read(doc, k, info.kind);
    if (!control) {
        control = baseline(*i, k);
        write(doc, k, *control);
        seen_[k] = *control;
    }
    if (info.state_key) {
        const std::string edit_key = state_key_of(k);
        if (!read(doc, edit_key, info.kind)) write(doc, edit_key, *control);
    }
}

void SectionSettings::show_key(crdt::Document& doc, std::string_view key) {
    ensure_loaded();
    const auto i = index_of(key);
    if (!i) return;
    const KeyInfo info = key_info(*i);
    const std::string k(key);
    if (!read(doc, k, info.kind)) return;
    const SettingValue now = shown(*i, k);
    if (read(doc, k, info.kind) != now) write(doc, k, now);
    if (info.state_key && read(doc, state_key_of(k), info.kind) != now)
        write(doc, state_key_of(k), now);
    seen_[k] = now;
}

void SectionSettings::reload(crdt::Document& doc) {
    if (!loaded_) return;  // read fresh on first use anyway
    // A record the other section's save left as it was shows nothing new.
    if (!read_stored()) return;
    // What each key the document holds shows now, to see what the stored record changes.
    std::vector<std::tuple<size_t, std::string, SettingValue>> before;
    for (const auto& [i, key] : keys_in(doc)) {
        if (read(doc, key, key_info(i).kind)) before.emplace_back(i, key, shown(i, key));
    }
    take_stored();
    for (const auto& [i, key, old] : before) {
        const SettingValue now = shown(i, key);
        if (now == old) continue;
        write(doc, key, now);
        if (key_info(i).state_key) write(doc, state_key_of(key), now);
        seen_[key] = now;
    }
    changed();
}

bool shown_bool(const SectionSettings& settings, std::string_view key, bool fallback) {
    const auto v = settings.shown_value(key);
    const bool* b = v ? std::get_if<bool>(&*v) : nullptr;
    return b ? *b : fallback;
}

// ---- The root widget's set ---------------------------------------------------------------------

SectionSettingsSet::SectionSettingsSet() {
    for (const auto& row : section_registry())
        if (row.settings) all_.push_back(row.settings());
    saves_seen_.assign(all_.size(), 0);
}

SectionSettingsSet::~SectionSettingsSet() = default;

std::expected<void, std::string> SectionSettingsSet::sync(crdt::Document& doc,
                                                          bool stored_changed) {
    std::expected<void, std::string> result;
    for (const auto& s : all_) {
        auto r = s->sync(doc);
        if (!r && result) result = std::move(r);
    }
    // A pane may have saved its section earlier in the pass, before this: compare save counts.
    // A save the committer lost changed the files back, which the others read again too.
    // After the sections' own passes: a value the person chose in this pass is saved over the
    // other program's document first, and shows as chosen.
    bool saved = stored_changed;
    for (size_t i = 0; i < all_.size(); ++i) {
        const uint64_t seen = all_[i]->saves() + all_[i]->lost_saves();
        if (seen == saves_seen_[i]) continue;
        saves_seen_[i] = seen;
        saved = true;
    }
    if (!saved) return result;
    for (const auto& s : all_) s->reload(doc);
    return result;
}

std::expected<void, std::string> SectionSettingsSet::check_stored(std::string_view key,
                                                                  const SettingValue& value) const {
    for (const auto& s : all_) {
        if (s->owns(key)) return s->check_stored(key, value);
    }
    return {};
}

std::optional<vyrn_ui::ThemePreview> SectionSettingsSet::window_theme() const {
    for (const auto& s : all_)
        if (auto theme = s->window_theme()) return theme;
    return std::nullopt;
}

std::shared_ptr<SectionSettings> SectionSettingsSet::find(Section section) const {
    for (const auto& s : all_) {
        if (s->section() == section) return s;
    }
    return nullptr;
}

}  // namespace settings::sections
