#pragma once
// A section's personal settings kept in step with the window's control document.
//
// Every setting that the "settings.action" handler accepts has a key in the window's control
// document. A section's key table maps each of its keys to a field of the section's record (its
// section of the settings document, or the file the setting lives in) with the conversion
// between the stored value and what the key holds (a label, for a choice). One object per
// section holds the record and keeps it in step with the document:
//
// - a value the handler wrote under a key (for a bound control, for the section's own pane, or
//   for another program) is taken into the record;
// - where the section's pane edits a key's state key (the key followed by ".edit"), a value the
//   person chose there is published through the handler and taken;
// - a record that changed is saved once, and a record that cannot be saved is put back to what
//   is stored, in the record and under the keys, so that a later read shows the truth; so is
//   one whose file the committer could not replace after the save had handed it over (the
//   window's thread does not wait for that: the committer wakes the window, and the next pass
//   puts the record back).
//
// The root widget runs every section's object after each pass over the window, whichever pane
// is on screen; a section's pane shows and edits the same object. Work is done only when the
// document changed since the object last looked, and a record is read from disk only once one
// of its keys is in the document (or its pane asks for it).

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "crdt/document.h"
#include "settings/panes/handed_saves.h"
#include "settings/prefs/changed_fields.h"
#include "settings/prefs/labels.h"
#include "settings/sections.h"
#include "settings/settings_action.h"
#include "vyrn_ui/action_host.h"
#include "vyrn_ui/theme.h"

namespace settings::sections {

enum class KeyKind : uint8_t { Bool, Text };

// What taking a document value into the record came to.
enum class Taken : uint8_t {
    // The value has a meaning for the record (which may already hold it).
    Adopted,
    // The value means nothing to the record (an unknown label): it stays shown, the record
    // keeps its value.
    Ignored,
    // The record cannot hold the value (a chord the shortcuts refuse): the key is put back.
    Refused,
};

// One settings key of a section. For a family (`family` set) `key` is the prefix of its keys,
// as in "notifications.app." followed by an application id, a dot and a field; the functions
// get the whole key.
template <class Record>
struct SettingKey {
    std::string key{};
    KeyKind kind = KeyKind::Bool;
    // The section's pane edits the state key (key + ".edit") and this object publishes it.
    bool state_key = false;
    // The key followed by ".error" tells whether the last value tried was refused or could not
    // be saved (true) or was taken (false), so the control can say so.
    bool error_flag = false;
    bool family = false;
    // For a family: whether a key with the prefix is one of this entry's (all when unset).
    std::function<bool(std::string_view key)> member{};
    // What the key shows for the record: the boolean, or the label of the value.
    std::function<SettingValue(const Record&, std::string_view key)> shown{};
    // Takes a value of the key's kind into the record.
    std::function<Taken(Record&, std::string_view key, const SettingValue&)> take{};
    // Why `take` refused a value, for the caller who asked for it (unset: a plain refusal).
    std::function<std::string(const Record&, std::string_view key, const SettingValue&)>
        why_refused{};
};

// Where a section's record is stored.
template <class Record>
struct SectionStore {
    // The stored record; its defaults when there is none. Never fails.
    std::function<Record()> load{};
    // Saves the fields the section owns (`stored` is what the last load or save gave).
    std::function<std::expected<void, std::string>(const Record& stored, const Record& next)>
        save{};
    // The warning logged when the save fails, and its operation field.
    std::string_view failure{};
    std::string_view op{};
};

// A boolean setting: `field(record)` is the field (a generic lambda, for const and not).
template <class Record, class Field>
SettingKey<Record> flag_key(std::string_view key, Field field, bool state_key = false) {
    return {
        .key = std::string(key),
        .kind = KeyKind::Bool,
        .state_key = state_key,
        .shown = [field](const Record& r, std::string_view) -> SettingValue {
            return bool(field(r));
        },
        .take =
            [field](Record& r, std::string_view, const SettingValue& v) {
                field(r) = std::get<bool>(v);
                return Taken::Adopted;
            },
    };
}

// A choice shown as a label: `label(value)` gives the label, `value(text)` the value of a label
// or nothing (not taken).
template <class Record, class Field, class Label, class Value>
SettingKey<Record> choice_key(std::string_view key, Field field, Label label, Value value,
                              bool state_key = false) {
    return {
        .key = std::string(key),
        .kind = KeyKind::Text,
        .state_key = state_key,
        .shown = [field, label](const Record& r, std::string_view) -> SettingValue {
            return std::string(label(field(r)));
        },
        .take =
            [field, value](Record& r, std::string_view, const SettingValue& v) {
                auto taken = value(std::get<std::string>(v));
                if (!taken) return Taken::Ignored;
                field(r) = *taken;
                return Taken::Adopted;
            },
    };
}

// A choice read back through a fixed table of labels (exact labels only).
template <class V, std::size_t N>
auto label_in(const std::array<Labelled<V>, N>& table) {
    return [&table](std::string_view text) { return value_of_label(table, text); };
}

// Any writer's answer as a store's: nothing, or the error's text.
template <class T, class Error>
std::expected<void, std::string> as_status(const std::expected<T, Error>& r) {
    if (!r) {
        if constexpr (std::is_same_v<Error, std::string>)
            return std::unexpected(r.error());
        else
            return std::unexpected(r.error().message);
    }
    return {};
}

// The key a control shows and the person edits: the key followed by ".edit".
std::string state_key_of(std::string_view key);
// The flag of a key whose value was refused: the key followed by ".error".
std::string error_key_of(std::string_view key);

class SectionSettings {
  public:
    explicit SectionSettings(Section section) : section_(section) {}
    virtual ~SectionSettings() = default;
    SectionSettings(const SectionSettings&) = delete;
    SectionSettings& operator=(const SectionSettings&) = delete;

    Section section() const { return section_; }

    // One pass over the document (nothing when it did not change since the last pass); the
    // error of this pass's save when it failed (the record and keys are then put back).
    std::expected<void, std::string> sync(crdt::Document& doc);
    // Writes the stored value under each key (and state key) the document lacks; keys the
    // document holds are left alone. What a pane does before it first shows the keys.
    void seed(crdt::Document& doc);
    // As seed, for one key (also a key of a family): written only when the document lacks it,
    // and then remembered as seen, so that a later change of what the record shows for it (an
    // application rule following a global choice) is not taken as the person's.
    void seed_key(crdt::Document& doc, std::string_view key);
    // Writes what the record shows under a key the document holds (and its state key), when
    // that differs, as seen: for a key that follows another choice of the record.
    void show_key(crdt::Document& doc, std::string_view key);
    // Reads the record from disk again (another section saved a field this one shows) and
    // shows under the keys in the document what that changed.
    void reload(crdt::Document& doc);

    // Whether `key` is one of this section's keys (a fixed key or one of a family).
    bool owns(std::string_view key) const { return index_of(key).has_value(); }
    // What this object's record shows under `key` (read from its file on first use); nothing
    // for a key that is not the section's. On an object just made by the section's factory it is
    // what is stored now: what a toggle published to other programs turns around.
    std::optional<SettingValue> shown_value(std::string_view key) const;
    // Whether the stored record, read from its file now, holds `value` under `key` as taking
    // it would leave it: the reason when the record refuses the value, finds no meaning in it,
    // or the file holds something else. Nothing to check for a key that is not the section's.
    std::expected<void, std::string> check_stored(std::string_view key,
                                                  const SettingValue& value) const;

    // Counts the changes of the record (taken values, reloads, put-back values).
    uint64_t revision() const { return revision_; }
    // Counts the successful saves.
    uint64_t saves() const { return saves_; }
    // Counts the saves the committer could not finish (the record was put back then).
    uint64_t lost_saves() const { return lost_saves_; }
    // Whether the last save failed (and the record was put back).
    bool last_save_failed() const { return last_save_failed_; }
    // The error of the last failed save (empty after a successful one).
    const std::string& last_save_error() const { return last_save_error_; }

    // The look these settings give the whole window (Appearance's); nothing for the others.
    virtual std::optional<vyrn_ui::ThemePreview> window_theme() const { return std::nullopt; }

  protected:
    struct KeyInfo {
        std::string_view key;
        KeyKind kind;
        bool state_key;
        bool error_flag;
        bool family;
    };
    virtual size_t key_count() const = 0;
    virtual KeyInfo key_info(size_t index) const = 0;
    virtual bool belongs(size_t index, std::string_view key) const = 0;
    virtual SettingValue shown(size_t index, std::string_view key) const = 0;
    virtual Taken take(size_t index, std::string_view key, const SettingValue& value) = 0;
    // Reads the stored record (also the first time); whether it differs from the record held,
    // which is left as it is.
    virtual bool read_stored() const = 0;
    // The record becomes the stored record read last.
    virtual void take_stored() const = 0;
    // Reads the stored record into the record; true when it changed.
    bool load() const {
        if (!read_stored()) return false;
        take_stored();
        return true;
    }
    virtual bool differs_from_stored() const = 0;
    // Saves the record; on success it becomes the stored record.
    virtual std::expected<void, std::string> save() = 0;
    virtual std::string_view failure_message() const = 0;
    virtual std::string_view failure_op() const = 0;
    // Why the record refused `value` under the key (empty: no reason given).
    virtual std::string why_refused(size_t index, std::string_view key,
                                    const SettingValue& value) const = 0;
    // A new object over the same table and store, with nothing read yet.
    virtual std::unique_ptr<SectionSettings> fresh() const = 0;

    void ensure_loaded() const;
    void changed() { ++revision_; }

  private:
    // The table index of a key (fixed or of a family), or nothing.
    std::optional<size_t> index_of(std::string_view key) const;
    // The concrete keys of the section the document holds or may hold: the fixed keys, and
    // the keys of each family that the document holds. Pairs of (table index, key).
    std::vector<std::pair<size_t, std::string>> keys_in(const crdt::Document& doc) const;
    std::optional<SettingValue> read(const crdt::Document& doc, std::string_view key,
                                     KeyKind kind) const;
    void write(crdt::Document& doc, std::string_view key, const SettingValue& value);
    void publish(crdt::Document& doc, std::string_view key, const SettingValue& value);
    // Sets the key's error flag (for a key that has one) when it differs.
    void flag(crdt::Document& doc, const KeyInfo& info, std::string_view key, bool refused);
    // The value a key was last seen or put at, else what the record shows.
    SettingValue baseline(size_t index, const std::string& key) const;
    // The error of a save handed to the committer that failed since the last look, if any;
    // forgets the saves that ended.
    std::optional<std::string> lost_save();
    // The record and the keys the document shows go back to what the file holds.
    void put_back(crdt::Document& doc, const std::string& error);

    Section section_;
    mutable bool loaded_ = false;
    std::map<std::string, SettingValue, std::less<>> seen_;
    vyrn_ui::ActionHost actions_;
    const crdt::Document* last_doc_ = nullptr;
    size_t last_changes_ = 0;
    uint64_t revision_ = 0;
    uint64_t saves_ = 0;
    uint64_t lost_saves_ = 0;
    // Files of saves still with the committer.
    panes::HandedSaves committing_;
    bool last_save_failed_ = false;
    std::string last_save_error_;
};

// A section over its record type, its key table and its store.
template <class Record>
class SectionModel : public SectionSettings {
  public:
    SectionModel(Section section, std::vector<SettingKey<Record>> keys, SectionStore<Record> store)
        : SectionSettings(section), keys_(std::move(keys)), store_(std::move(store)) {}

    // The record as this object holds it (read from disk on first use).
    const Record& record() const {
        ensure_loaded();
        return record_;
    }
    const std::vector<SettingKey<Record>>& keys() const { return keys_; }

  protected:
    size_t key_count() const override { return keys_.size(); }
    KeyInfo key_info(size_t i) const override {
        const auto& k = keys_[i];
        return {k.key, k.kind, k.state_key, k.error_flag, k.family};
    }
    bool belongs(size_t i, std::string_view key) const override {
        return !keys_[i].member || keys_[i].member(key);
    }
    SettingValue shown(size_t i, std::string_view key) const override {
        return keys_[i].shown(record_, key);
    }
    Taken take(size_t i, std::string_view key, const SettingValue& value) override {
        return keys_[i].take(record_, key, value);
    }
    bool read_stored() const override {
        stored_ = store_.load();
        return !(stored_ == record_);
    }
    void take_stored() const override { record_ = stored_; }
    bool differs_from_stored() const override { return !(record_ == stored_); }
    std::expected<void, std::string> save() override {
        auto r = store_.save(stored_, record_);
        if (r) stored_ = record_;
        return r;
    }
    std::string_view failure_message() const override { return store_.failure; }
    std::string_view failure_op() const override { return store_.op; }
    std::string why_refused(size_t i, std::string_view key,
                            const SettingValue& value) const override {
        return keys_[i].why_refused ? keys_[i].why_refused(record_, key, value) : std::string();
    }
    std::unique_ptr<SectionSettings> fresh() const override {
        return std::make_unique<SectionModel<Record>>(section(), keys_, store_);
    }

  private:
    std::vector<SettingKey<Record>> keys_;
    SectionStore<Record> store_;
    mutable Record record_{};
    mutable Record stored_{};
};

// Every section's settings, as the root widget keeps them.
class SectionSettingsSet {
  public:
    SectionSettingsSet();
    ~SectionSettingsSet();

    // Each section's pass; when a section saved, or `stored_changed` (another program changed
    // the stored settings), every section reads its record again (the Accessibility settings
    // share fields with Appearance). The first save error of the pass.
    std::expected<void, std::string> sync(crdt::Document& doc, bool stored_changed = false);

    // The look the sections' settings give the window (the first that gives one).
    std::optional<vyrn_ui::ThemePreview> window_theme() const;
    // The section's object; null for a section without personal settings.
    std::shared_ptr<SectionSettings> find(Section section) const;
    // SectionSettings::check_stored by the section that owns `key`; nothing to check for a key
    // no section owns.
    std::expected<void, std::string> check_stored(std::string_view key,
                                                  const SettingValue& value) const;
    const std::vector<std::shared_ptr<SectionSettings>>& all() const { return all_; }

  private:
    std::vector<std::shared_ptr<SectionSettings>> all_;
    std::vector<uint64_t> saves_seen_;
};

// The boolean `settings` shows under `key` (SectionSettings::shown_value); `fallback` for a key
// it has not.
bool shown_bool(const SectionSettings& settings, std::string_view key, bool fallback = false);

}  // namespace settings::sections
