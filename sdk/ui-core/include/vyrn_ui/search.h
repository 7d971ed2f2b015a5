#pragma once
// The search catalogue behind a search provider: a shared, reader-writer-locked index of
// entries (group, title, search text, the action a hit invokes, an icon code), queried in
// pages with a cursor that tells whether the index has changed since. And the interface the
// desktop's search host uses to ask a window's providers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_actions/resource.h"

namespace vyrn_ui {

struct SearchHit {
    std::string group;
    std::string title;
    std::string resource_id;
    std::string action_id;
    uint8_t icon = 0;
    // Higher is better; hits of equal score keep the order in which entries were added.
    double score = 0.0;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// Where a page ended: the catalogue it came from, the revision of the index it was computed
// on, the query and the offset of the next page.
struct SearchCursor {
    uint64_t catalog = 0;
    uint64_t revision = 0;
    std::string query;
    size_t offset = 0;
    friend bool operator==(const SearchCursor&, const SearchCursor&) = default;
};

struct SearchPage {
    std::vector<SearchHit> hits;
    // Matches counted up to the limit of the query.
    size_t total = 0;
    // Present when more hits remain within the limit.
    std::optional<SearchCursor> next;
    friend bool operator==(const SearchPage&, const SearchPage&) = default;
};

struct SearchStats {
    size_t entries = 0;
    friend bool operator==(const SearchStats&, const SearchStats&) = default;
};

// Copies share one index.
class SearchCatalog {
  public:
    explicit SearchCatalog(std::string name);
    static SearchCatalog new_(std::string name) { return SearchCatalog(std::move(name)); }

    const std::string& name() const;
    void add(std::string group, std::string title, std::string search_text,
             vyrn_actions::ActionAddress action, uint8_t icon);
    SearchStats stats() const;
    bool cursor_is_current(const SearchCursor& cursor) const;
    // Ranks every entry against `query`, keeps at most `limit` hits and answers the hits from
    // `offset`, at most `page_size` of them. Every word of the query must occur (ASCII letters
    // compared without case) in the title or the search text; an empty query lists every entry
    // in the order of addition.
    SearchPage query_page(std::string_view query, size_t offset, size_t page_size,
                          size_t limit) const;

    bool same_index(const SearchCatalog& other) const { return inner_ == other.inner_; }

  private:
    struct Inner;
    std::shared_ptr<Inner> inner_;
};

// What the search host asks of a window's search provider.
class SearchProvider {
  public:
    virtual ~SearchProvider() = default;
    // A provider-specific hint for the host; none for most providers.
    virtual std::optional<std::string> hint() const = 0;
    virtual std::string name() const = 0;
    virtual std::optional<SearchStats> stats() const = 0;
    virtual bool cursor_is_current(const SearchCursor& cursor) const = 0;
    virtual std::vector<SearchHit> search(std::string_view query) const = 0;
    virtual std::vector<SearchHit> search_limited(std::string_view query, size_t limit) const = 0;
    virtual SearchPage query_page(std::string_view query, size_t offset, size_t page_size,
                                  size_t limit) const = 0;
    // The resource whose action a hit invokes, or none when the hit is not one of ours.
    virtual std::optional<vyrn_actions::Resource> resolve(const SearchHit& hit) const = 0;
};

}  // namespace vyrn_ui
