// The Storage pane's cards: use by category, synced storage, the largest items, the cache
// preview and the tools; every button writes one trigger of the model.

#include "sections/storage/cards.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "settings/row_builders.h"
#include "vyrn_ui/format.h"
#include "vyrn_ui/widget/button.h"

namespace settings::sections::storage {

using vyrn_ui::WidgetPtr;
using vyrn_ui::format::bytes_si;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::Text;

namespace {

// Turns a read-only StorageModel into five boxed cards, stacked by storage_tree under an optional
// status line. Each card builder reads the model's getters afresh and returns widgets that it owns
// no further, so nothing here keeps state between builds. Numbers come from two independent
// sources: the local scan, which leaves rows at "Measuring…" until it answers, and the synced
// snapshot, which may be absent with a message in its place. Buttons carry a trigger key instead
// of a callback; the model takes that key from the control document in a later sync and does the
// work there.
constexpr const char* kNotAvailable = "Not available";
constexpr const char* kMeasuring = "Measuring…";

// Returns the concrete Button instead of a WidgetPtr so that a caller can still set its variant or
// enabled state before handing it to a card. The id names the widget, while the trigger is the
// document key that a press writes.
std::unique_ptr<Button> trigger_button(std::string_view id, std::string label,
                                       std::string_view trigger) {
    return Button::new_(std::string(id), std::move(label), std::string(trigger));
}

// Byte sums over the summaries of one synced snapshot. They start at zero, so a snapshot without
// summaries gives zeros, and a zero in safe is what takes the free button away.
struct SyncedSums {
    std::uint64_t total = 0, here = 0, elsewhere = 0, safe = 0;
};

SyncedSums sums_of(const SyncedSnapshot& s) {
    SyncedSums out;
    for (const auto& x : s.summaries) {
        out.total += x.total;
        out.here += x.on_this_device;
        out.elsewhere += x.only_on_other_devices;
        out.safe += x.safe_to_free;
    }
    return out;
}

// Gives each category one of three answers: a size, "Measuring…" or "Not available". Synced files
// are decided first because their figure comes from the sync service and does not wait for the
// local scan.
WidgetPtr use_card(const StorageModel& m) {
    const auto totals = m.snapshot().totals();
    const auto& unavailable = m.snapshot().unavailable;
    std::vector<WidgetPtr> rows;
    for (auto c : {StorageCategory::InstalledApps, StorageCategory::AppData, StorageCategory::Cache,
                   StorageCategory::SyncedFiles}) {
        std::string value;
        if (c == StorageCategory::SyncedFiles) {
            // Without a snapshot the row says so instead of showing zero bytes, which would read
            // as a measured result.
            value = m.synced() ? bytes_si(sums_of(*m.synced()).total) : kNotAvailable;
        } else if (!m.scanned()) {
            // This test has to come before the lookups below: until the scan answers, the snapshot
            // is empty and the missing categories would be shown as zero bytes.
            value = kMeasuring;
        } else if (std::find(unavailable.begin(), unavailable.end(), c) != unavailable.end()) {
            value = kNotAvailable;
        } else {
            // A category that was measured but has no entry in the totals holds nothing, so it
            // counts as 0; one that could not be measured was caught by the branch above.
            auto it = totals.find(c);
            value = bytes_si(it == totals.end() ? 0 : it->second);
        }
        rows.push_back(label_value_row(storage_category_label(c), value));
    }
    return boxed_card("Storage use", section_column(std::move(rows)));
}

// Has three shapes: a message alone without a snapshot, figures with an explanatory caption when
// nothing can be freed now, and figures with a free button. The sums come from the snapshot's
// summaries, the rows below them from its files.
WidgetPtr synced_card(const StorageModel& m) {
    std::vector<WidgetPtr> body;
    if (!m.synced()) {
        body.push_back(
            caption_text(m.synced_message().value_or("Sync storage accounting is not available.")));
        return boxed_card("Synced storage", section_column(std::move(body)));
    }
    const auto& s = *m.synced();
    const SyncedSums sums = sums_of(s);
    body.push_back(label_value_row("On this device", bytes_si(sums.here)));
    body.push_back(label_value_row("On other devices only", bytes_si(sums.elsewhere)));
    body.push_back(label_value_row("Safe to free", bytes_si(sums.safe)));
    // A message can stand beside valid figures, for example the result of an eviction while the
    // older snapshot is still shown.
    if (m.synced_message()) body.push_back(caption_text(*m.synced_message()));
    std::size_t listed = 0;
    for (const auto& f : s.files) {
        // Skipped before counting, so files with nothing to reclaim use up none of the places in
        // the list.
        if (f.reclaimable == 0) continue;
        // The old value is compared and then raised: with a limit of 8, the first eight
        // reclaimable files see 0 to 7 and are listed, and the ninth sees 8 and ends the loop.
        // Files keep the snapshot's order.
        if (listed++ == kListedItems) break;
        body.push_back(label_value_row(f.path, bytes_si(f.reclaimable)));
    }
    // A running eviction also takes this branch even though the snapshot may still show bytes as
    // safe to free. That removes the button, so a second request cannot be pressed, and the
    // caption tests evicting before online for the same reason.
    if (sums.safe == 0 || m.evicting()) {
        body.push_back(caption_text(
            m.evicting() ? "Verifying remote copies and freeing local space…"
            : s.online   ? "Nothing is safely reclaimable. Dirty, pinned, shared, and unverified "
                           "content stays local."
                         : "You are offline. Local synced content stays available and cannot be "
                           "reclaimed."));
        return boxed_card("Synced storage", section_column(std::move(body)));
    }
    return boxed_card_with_summary(
        "Synced storage",
        trigger_button(control::kFreeButton, "Free " + bytes_si(sums.safe), control::kFree),
        section_column(std::move(body)));
}

// Sorts pointers, not items, since the model is const and its order must stay as it is. The
// pointers refer to the model's own snapshot and are used only within this call.
WidgetPtr largest_card(const StorageModel& m) {
    std::vector<const sessionrules::storage::StorageItem*> items;
    for (const auto& i : m.snapshot().items) items.push_back(&i);
    // The stable sort keeps items of equal size in snapshot order, so rows do not swap places
    // between builds: sizes 5, 9, 5 give 9, then the first 5, then the second.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto* a, const auto* b) { return a->size > b->size; });
    std::vector<WidgetPtr> rows;
    for (std::size_t i = 0; i < items.size() && i < kListedItems; ++i)
        rows.push_back(label_value_row(items[i]->name,
                                       fmt::format("{} · {}", bytes_si(items[i]->size),
                                                   storage_category_label(items[i]->category))));
    if (rows.empty())
        rows.push_back(caption_text(
            m.scanned() ? "No Vyrn application storage was found on this device." : kMeasuring));
    return boxed_card("Largest items", section_column(std::move(rows)));
}

WidgetPtr cache_card(const StorageModel& m) {
    const auto& preview = m.cache_preview();
    // The preview can be present yet empty, because the scan may strip its last item, so both
    // cases are tested. Before the scan answers, the caption says it is measuring and does not
    // claim that there is no cache.
    if (!preview || preview->items.empty()) {
        std::vector<WidgetPtr> body;
        body.push_back(
            caption_text(m.scanned() ? "There is no application cache to clean." : kMeasuring));
        return boxed_card("Cache cleanup", section_column(std::move(body)));
    }
    std::vector<WidgetPtr> body;
    body.push_back(
        caption_text("Only the cache items listed below will be removed. App data, synced files, "
                     "and installed packages are never part of this action."));
    for (std::size_t i = 0; i < preview->items.size() && i < kListedItems; ++i)
        body.push_back(label_value_row(cache_item_label(preview->items[i].path),
                                       bytes_si(preview->items[i].size)));
    auto button = m.cleaning()
                      ? trigger_button(control::kCleanupButton, "Removing…", control::kCleanup)
                      : trigger_button(control::kCleanupButton,
                                       "Remove " + bytes_si(preview->total), control::kCleanup);
    button->with_variant(vyrn_ui::widget::ButtonVariant::Destructive);
    // The button keeps its place and id while the cleanup runs but cannot be pressed again.
    if (m.cleaning()) button->with_enabled(false);
    return boxed_card_with_summary("Cache cleanup preview", std::move(button),
                                   section_column(std::move(body)));
}

// The tool's button when it is installed; otherwise it says so, with nothing to press.
WidgetPtr tool_control(const StorageModel& m, Tool tool, std::string_view button,
                       std::string_view key) {
    // Not finding the tool has two meanings, told apart by known(): the check has finished without
    // it, or the check has not answered yet.
    if (const auto* found = m.tools().find(tool))
        return trigger_button(button, open_tool_label(*found), key);
    return sized_text(m.tools().known() ? "Not installed" : "Checking…", kLabelTextSize);
}

WidgetPtr tools_card(const StorageModel& m) {
    std::vector<WidgetPtr> rows;
    rows.push_back(described_setting_row(
        "Disks", "Partitions, formatting, drive health, and removable media",
        tool_control(m, Tool::Disks, control::kDisksButton, control::kOpenDisks)));
    rows.push_back(described_setting_row(
        "Backups", "Backup history, schedules, retention, and restore",
        tool_control(m, Tool::Backups, control::kBackupsButton, control::kOpenBackups)));
    rows.push_back(
        caption_text("Disks and Backups open in their own applications, where changes to drives "
                     "and restores are made with their full safeguards."));
    return boxed_card("Storage tools", section_column(std::move(rows)));
}

}  // namespace

// The returned tree owns the status widget; the pointer handed out through the reference does not,
// so it must not be used after that tree is gone.
WidgetPtr storage_tree(const StorageModel& m, Text*& status) {
    std::vector<WidgetPtr> cards;
    // Cleared first so that a caller's pointer into an earlier tree does not survive a build
    // without a status line.
    status = nullptr;
    if (m.status_line()) {
        auto line = caption_text(*m.status_line());
        // Taken before the move below, which passes on ownership but leaves the widget at the same
        // address. It is null if the caption is not a Text.
        status = dynamic_cast<Text*>(line.get());
        cards.push_back(std::move(line));
    }
    cards.push_back(use_card(m));
    cards.push_back(synced_card(m));
    cards.push_back(largest_card(m));
    cards.push_back(cache_card(m));
    cards.push_back(tools_card(m));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::storage
