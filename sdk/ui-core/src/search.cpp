/*
 * Holds searchable entries in memory and ranks them against a typed query, ignoring ASCII case.
 * Adding an entry stores lowercased copies of its title and text, so a query only has to lowercase
 * its own words. An entry is a hit when each query word occurs in its title or text; the word
 * scores add up and order the hits. One shared mutex guards the entries and the revision: readers
 * share it, an add holds it alone.
 */
#include "vyrn_ui/search.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace vyrn_ui {

namespace {

// Bytes outside A to Z pass through, so UTF-8 stays intact but accented letters match only in the
// same case.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// A blank query gives no words, and query_page then accepts each entry with score 0.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        if (i > start) out.push_back(ascii_lower(text.substr(start, i - start)));
    }
    return out;
}

bool starts_word(const std::string& hay, size_t pos) {
    if (pos == 0) return true;
    char before = hay[pos - 1];
    return !((before >= 'a' && before <= 'z') || (before >= '0' && before <= '9'));
}

// Score of one query word in one field: 0 when absent; more for a whole match, a prefix of
// the field and the start of a word.
double field_score(const std::string& field, const std::string& word, double weight) {
    size_t pos = field.find(word);
    if (pos == std::string::npos) return 0.0;
    if (field == word) return 10.0 * weight;
    if (pos == 0) return 6.0 * weight;
    // The first occurrence may sit inside a word: "lock" in "unlock lock" is found at 2, then at 7
    // after a space, which earns 4.
    for (size_t p = pos; p != std::string::npos; p = field.find(word, p + 1)) {
        if (starts_word(field, p)) return 4.0 * weight;
    }
    return 2.0 * weight;
}

std::atomic<uint64_t> next_catalog_id{1};

}  // namespace

struct SearchCatalog::Inner {
    struct Entry {
        std::string group;
        std::string title;
        std::string text;
        std::string title_lower;
        std::string text_lower;
        vyrn_actions::ActionAddress action;
        uint8_t icon = 0;
    };
    std::string name;
    uint64_t id = next_catalog_id.fetch_add(1);
    mutable std::shared_mutex mutex;
    std::vector<Entry> entries;
    uint64_t revision = 0;
};

SearchCatalog::SearchCatalog(std::string name) : inner_(std::make_shared<Inner>()) {
    inner_->name = std::move(name);
}

const std::string& SearchCatalog::name() const { return inner_->name; }

void SearchCatalog::add(std::string group, std::string title, std::string search_text,
                        vyrn_actions::ActionAddress action, uint8_t icon) {
    Inner::Entry e;
    e.title_lower = ascii_lower(title);
    e.text_lower = ascii_lower(search_text);
    e.group = std::move(group);
    e.title = std::move(title);
    e.text = std::move(search_text);
    e.action = std::move(action);
    e.icon = icon;
    // The entry is complete before the lock is taken, so queries wait only for the append.
    std::unique_lock lock(inner_->mutex);
    inner_->entries.push_back(std::move(e));
    // Raised under the same lock as the append, so no reader sees a new entry with the old
    // revision.
    ++inner_->revision;
}

SearchStats SearchCatalog::stats() const {
    std::shared_lock lock(inner_->mutex);
    return {inner_->entries.size()};
}

// One add makes earlier cursors stale, even if the new entry would not match their query.
bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const {
    std::shared_lock lock(inner_->mutex);
    return cursor.catalog == inner_->id && cursor.revision == inner_->revision;
}

SearchPage SearchCatalog::query_page(std::string_view query, size_t offset, size_t page_size,
                                     size_t limit) const {
    auto words = words_of(query);
    // Held to the end: ranked stores indices into entries, and the cursor's revision must belong
    // to the same list.
    std::shared_lock lock(inner_->mutex);
    struct Ranked {
        size_t index;
        double score;
    };
    std::vector<Ranked> ranked;
    for (size_t i = 0; i < inner_->entries.size(); ++i) {
        const auto& e = inner_->entries[i];
        double total = 0.0;
        bool all = true;
        for (const auto& w : words) {
            // A title prefix (6 x 3 = 18) beats a whole match in the text (10 x 1).
            double s =
                std::max(field_score(e.title_lower, w, 3.0), field_score(e.text_lower, w, 1.0));
            if (s == 0.0) {
                all = false;
                break;
            }
            total += s;
        }
        if (all) ranked.push_back({i, total});
    }
    // Stability keeps equal scores in the order they were added, so successive pages agree.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
    if (ranked.size() > limit) ranked.resize(limit);

    SearchPage page;
    page.total = ranked.size();
    // With 25 hits and pages of 10, offset 20 ends at 25 and gets no cursor; an offset past the
    // hits gives an empty page.
    size_t end = offset >= ranked.size() ? offset : std::min(ranked.size(), offset + page_size);
    for (size_t k = offset; k < end; ++k) {
        const auto& e = inner_->entries[ranked[k].index];
        page.hits.push_back(
            {e.group, e.title, e.action.resource, e.action.action, e.icon, ranked[k].score});
    }
    if (end < ranked.size() && page_size > 0) {
        page.next = SearchCursor{inner_->id, inner_->revision, std::string(query), end};
    }
    return page;
}

}  // namespace vyrn_ui
