/*
 * Builds a pane of dropdowns with a live preview of the chosen formats and keeps both in step with
 * the shared settings. build_layout makes the widget tree on first use or when the row form
 * changes, then show_settings fills in the texts. Later, sync calls show_settings again, which
 * does nothing until the settings' revision moves. apply_layout checks the form against the real
 * width and marks the structure dirty when it no longer fits. The widget pointers kept by the pane
 * point into the current tree, so each build must set them again.
 */
#include "sections/region_formats/pane.h"

#include <utility>

#include "settings/prefs/labels.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"

namespace settings::sections::region_formats {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Text;

namespace {

struct Row {
    // The key names the setting and goes to state_key_of; for four of the rows it also serves as
    // the id.
    std::string_view key;
    // The dropdown's own id (short for the date and time).
    std::string_view id;
    std::string_view label;
    // A plain function pointer, so a row's list of choices is made when a tree is built; the
    // lambdas below fit because they capture nothing.
    std::vector<std::string> (*options)();
};

const std::array<Row, 6>& rows() {
    // These must stay in the order of region_keys, since show_settings gives choices_[i] the text
    // of keys[i]. A row out of place would show another setting's value.
    static const std::array<Row, 6> all{{
        {kCurrencyKey, kCurrencyKey, "Currency", currency_codes},
        {kDateFormatKey, "region.date", "Date format", [] { return labels_of(kDateFormatLabels); }},
        {kTimeFormatKey, "region.time", "Time format", [] { return labels_of(kTimeFormatLabels); }},
        {kMeasurementKey, kMeasurementKey, "Measurement",
         [] { return labels_of(kMeasurementLabels); }},
        {kNumberStyleKey, kNumberStyleKey, "Number format",
         [] { return labels_of(kNumberStyleLabels); }},
        {kFirstDayKey, kFirstDayKey, "First day of week",
         [] { return labels_of(kFirstDayLabels); }},
    }};
    return all;
}

}  // namespace

// region_settings returns the base type, hence the cast. The fallback object is separate from the
// root widget's, so the two do not share a revision.
RegionPane::RegionPane(std::shared_ptr<RegionSettings> settings)
    : settings_(settings ? std::move(settings)
                         : std::dynamic_pointer_cast<RegionSettings>(region_settings())) {}

RegionPane& RegionPane::with_available_width(std::optional<float> width) {
    available_width_ = width;
    return *this;
}

bool RegionPane::stacked() const {
    // Once laid out, the pane's own width; before, the width the factory handed over; with
    // neither, labels beside the controls.
    const double laid_out = rect_.x1 - rect_.x0;
    // The laid-out width wins over the one handed in: laid out at 400 with 300 announced, the
    // labels stay beside the controls. Exactly 356 is not stacked.
    if (laid_out > 0) return laid_out < kStackBelowWidth;
    return available_width_ && double(*available_width_) < kStackBelowWidth;
}

void RegionPane::sync(vyrn_ui::SyncContext& ctx) {
    sync_section(ctx, *settings_);
    if (show_settings()) ctx.request_layout();
}

bool RegionPane::show_settings() {
    // An empty shown_revision_ differs from any revision, so a reset forces a fill. Without a tree
    // there are no widgets to fill.
    if (!root_ || shown_revision_ == settings_->revision()) return false;
    shown_revision_ = settings_->revision();
    const Locale& l = settings_->record();
    const auto& keys = settings_->keys();
    for (size_t i = 0; i < choices_.size(); ++i) {
        // The same index walks the keys and the dropdowns. The choice keys give their label as
        // text, which the std::get below requires.
        const SettingValue shown = keys[i].shown(l, keys[i].key);
        choices_[i]->with_placeholder(std::get<std::string>(shown));
    }
    // In the order of the labels in build_tree, which made the preview rows these texts go into.
    const std::array<std::string, 5> texts{
        amount_example(l.number_style, l.currency),
        std::string(date_example(l.date_format)),
        std::string(time_example(l.time_format)),
        std::string(temperature_example(l.measurement)),
        label_of_value(kFirstDayLabels, l.first_day_of_week, kFirstDayLabels[0].label),
    };
    bool changed = false;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Only a text that differs counts as a change, so sync asks for a layout only when the
        // preview moved. Going from 24-hour to 12-hour replaces "14:05" by "2:05 PM" and reports
        // true.
        if (preview_[i]->text() == texts[i]) continue;
        preview_[i]->set_text(texts[i]);
        changed = true;
    }
    return changed;
}

WidgetPtr RegionPane::build_tree(bool stacked) {
    std::vector<WidgetPtr> formats;
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row& r = rows()[i];
        auto d = Dropdown::new_(r.options(), state_key_of(r.key));
        d->with_id(std::string(r.id)).with_label(std::string(r.label));
        // Taken before the widget is moved into its row; the move passes ownership on and leaves
        // the widget where it is.
        choices_[i] = d.get();
        formats.push_back(stacked ? labelled_column(r.label, std::move(d))
                                  : setting_row_with_gap(r.label, std::move(d)));
    }
    // Filled in by show_settings.
    std::vector<WidgetPtr> preview;
    const std::array<std::string_view, 5> labels{"Amount", "Date", "Time", "Temperature",
                                                 "Calendar week starts"};
    for (size_t i = 0; i < labels.size(); ++i) {
        WidgetPtr row = label_value_row(labels[i], "");
        // The row starts with an empty value, and the pointer to its text is kept so that
        // show_settings can write it in place.
        preview_[i] = label_value_text(*row);
        preview.push_back(std::move(row));
    }
    std::vector<WidgetPtr> shared;
    shared.push_back(
        caption_text("Gridlo uses these formats for cells; Nimbra uses the measurement setting "
                     "for its units. Changes here apply everywhere those apps read the shared "
                     "locale."));

    std::vector<WidgetPtr> cards;
    cards.push_back(boxed_card("Formats", section_column(std::move(formats))));
    cards.push_back(boxed_card("Preview", section_column(std::move(preview))));
    cards.push_back(boxed_card("Shared with your apps", section_column(std::move(shared))));
    return section_column_wide(std::move(cards));
}

void RegionPane::build_layout(vyrn_ui::LayoutPass& pass) {
    // Built again only when the row form changes; an open list or the focus carries over.
    const bool want = stacked();
    if (!root_ || built_stacked_ != want) {
        replace_root(build_tree(want));
        built_stacked_ = want;
        // The new widgets are still blank while the revision may be unchanged, so it is forgotten
        // first; otherwise show_settings would return early. The call has to follow replace_root,
        // as it needs a tree.
        shown_revision_.reset();
        show_settings();
    }
    register_root_layout(pass);
}

void RegionPane::apply_layout(const vyrn_ui::LayoutResults& results, vyrn_ui::Point origin) {
    // The base class goes first because stacked() below reads the pane's rectangle. A pane built
    // side by side with no known width and then laid out at 300 is marked for a rebuild here.
    RootChildPane::apply_layout(results, origin);
    // A width on the other side of the threshold asks for the other row form.
    if (built_stacked_ && *built_stacked_ != stacked()) structure_dirty_ = true;
}

std::optional<vyrn_ui::PreferencePaneRecord> RegionPane::editing_record() {
    return section_record("region", "Region & formats", "Change region preferences");
}

}  // namespace settings::sections::region_formats
