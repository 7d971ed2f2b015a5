#pragma once
// Finding sections: the search field above the sidebar, and the "Personal Settings"
// catalogue that the desktop's search asks through the window's search provider.

#include <optional>
#include <string>

#include "settings/sections.h"
#include "settings/shell_cells.h"
#include "vyrn_ui/search.h"
#include "vyrn_ui/widget.h"

namespace settings {

inline constexpr std::string_view kSearchCatalogName = "Personal Settings";
inline constexpr std::string_view kSearchFieldId = "settings.search";
inline constexpr size_t kMaxSearchHits = 256;

// Title, description and keywords joined with single spaces.
std::string section_search_text(Section section);
// One entry per section in sidebar order.
vyrn_ui::SearchCatalog build_search_catalog();

class SettingsSearchProvider final : public vyrn_ui::SearchProvider {
  public:
    explicit SettingsSearchProvider(vyrn_ui::SearchCatalog catalog)
        : catalog_(std::move(catalog)) {}

    std::optional<std::string> hint() const override { return std::nullopt; }
    std::string name() const override { return std::string(kSearchCatalogName); }
    std::optional<vyrn_ui::SearchStats> stats() const override { return catalog_.stats(); }
    bool cursor_is_current(const vyrn_ui::SearchCursor& cursor) const override {
        return catalog_.cursor_is_current(cursor);
    }
    std::vector<vyrn_ui::SearchHit> search(std::string_view query) const override;
    std::vector<vyrn_ui::SearchHit> search_limited(std::string_view query,
                                                   size_t limit) const override;
    vyrn_ui::SearchPage query_page(std::string_view query, size_t offset, size_t page_size,
                                   size_t limit) const override;
    std::optional<vyrn_actions::Resource> resolve(const vyrn_ui::SearchHit& hit) const override;

    const vyrn_ui::SearchCatalog& catalog() const { return catalog_; }

  private:
    vyrn_ui::SearchCatalog catalog_;
};

// The search field bound to the root widget's search-text cell (id "settings.search",
// placeholder "Search settings", text size 13).
vyrn_ui::WidgetPtr make_search_field(const SearchTextCell& cell);

}  // namespace settings
