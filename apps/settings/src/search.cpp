/*
 * Makes the settings sections searchable and turns a chosen hit back into a resource. The
 * catalogue gets one entry for each section in sidebar order, with the address of its open action;
 * a hit's resource and action ids later go to the resource tree, which rebuilds the section's node
 * from them.
 */
#include "settings/search.h"

#include <algorithm>

#include "settings/resources/tree.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings {

std::string section_search_text(Section section) {
    std::string text(section.title());
    text += ' ';
    text += section.description();
    // A space goes before each keyword so that neighbouring words do not run together.
    for (std::string_view k : section.keywords()) {
        text += ' ';
        text += k;
    }
    return text;
}

vyrn_ui::SearchCatalog build_search_catalog() {
    vyrn_ui::SearchCatalog catalog{std::string(kSearchCatalogName)};
    for (Section s : Section::SIDEBAR_ORDER) {
        catalog.add(std::string(kSearchCatalogName), std::string(s.title()), section_search_text(s),
                    resources::section_open_address(s), s.icon());
    }
    return catalog;
}

std::vector<vyrn_ui::SearchHit> SettingsSearchProvider::search(std::string_view query) const {
    return search_limited(query, kMaxSearchHits);
}

std::vector<vyrn_ui::SearchHit> SettingsSearchProvider::search_limited(std::string_view query,
                                                                       size_t limit) const {
    // The limit is cut to kMaxSearchHits, which is also the page size, so the first page holds
    // everything the limit lets through.
    return catalog_.query_page(query, 0, kMaxSearchHits, std::min(limit, kMaxSearchHits)).hits;
}

vyrn_ui::SearchPage SettingsSearchProvider::query_page(std::string_view query, size_t offset,
                                                       size_t page_size, size_t limit) const {
    return catalog_.query_page(query, offset, page_size, limit);
}

std::optional<vyrn_actions::Resource> SettingsSearchProvider::resolve(
    const vyrn_ui::SearchHit& hit) const {
    // Gives nullopt unless the hit names a section and its open action.
    return resources::search_result_resource(hit.resource_id, hit.action_id);
}

vyrn_ui::WidgetPtr make_search_field(const SearchTextCell& cell) {
    auto field = vyrn_ui::widget::TextInput::from_state(cell);
    field->with_kind(uint8_t{2})
        .with_id(std::string(kSearchFieldId))
        .with_placeholder("Search settings")
        .with_text_size(13);
    return field;
}

}  // namespace settings
