#pragma once
// Personal default applications: which installed application opens a kind of
// file or link, kept in <config dir>/vyrn/default-apps.json.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sessionrules::defaults {

struct KindError {
    std::string message;
    const std::string& display() const { return message; }
};

// One kind of resource. Text forms: "ext:pdf", "scheme:https", "mime:text/html";
// kinds are ordered and compared by that text.
class ResourceKind {
  public:
    enum class Category : std::uint8_t { Extension, Scheme, Mime };

    // "pdf" or ".PDF" → ext:pdf. 1-32 characters of [a-z0-9+_-] and inner dots
    // after lower-casing.
    static std::expected<ResourceKind, KindError> extension(std::string_view text);
    // "HTTPS" → scheme:https. A letter, then letters, digits, "+", "-", "." (at most 64).
    static std::expected<ResourceKind, KindError> scheme(std::string_view text);
    // "Text/HTML" → mime:text/html. type "/" subtype of token characters, no parameters.
    static std::expected<ResourceKind, KindError> mime(std::string_view text);
    // Reads a text form back.
    static std::expected<ResourceKind, KindError> parse(std::string_view text_form);

    // ".pdf files", "https links", "text/html".
    static std::string display_label(const ResourceKind& kind);

    Category category() const { return category_; }
    const std::string& value() const { return value_; }
    const std::string& text() const { return text_; }

    auto operator<=>(const ResourceKind& o) const { return text_ <=> o.text_; }
    bool operator==(const ResourceKind& o) const { return text_ == o.text_; }

  private:
    ResourceKind(Category c, std::string value);
    Category category_;
    std::string value_;
    std::string text_;
};

struct AppCandidate {
    std::string id;
    std::string name;
    std::set<ResourceKind> declared_kinds;

    // Offered for a kind when it declares that kind.
    static bool handles(const AppCandidate& c, const ResourceKind& kind);
};

struct DefaultsError {
    std::string message;
    const std::string& display() const { return message; }
};

class PersonalDefaults {
  public:
    // <config dir>/vyrn/default-apps.json; nothing without a config dir.
    static std::optional<std::filesystem::path> default_path();

    // Never fails: a missing file gives an empty record. A file that cannot be
    // read or parsed also gives an empty record, and is kept aside (moved to
    // "default-apps.json.bad", or ".bad.1", … when an earlier copy is there)
    // before the next save replaces it.
    static PersonalDefaults load();
    static PersonalDefaults load_from(const std::filesystem::path& path);

    std::optional<std::string> lookup(const ResourceKind& kind) const;
    const std::map<ResourceKind, std::string>& entries() const { return entries_; }

    // Refuses an id that no candidate of that id handles the kind with.
    static std::expected<void, DefaultsError> set(PersonalDefaults& d, const ResourceKind& kind,
                                                  std::string_view app_id,
                                                  const std::vector<AppCandidate>& candidates);
    void clear(const ResourceKind& kind) { entries_.erase(kind); }

    // Atomic write of the whole record (mode 0600, parents created).
    static std::expected<void, DefaultsError> save(PersonalDefaults& d);

    const std::optional<std::filesystem::path>& path() const { return path_; }

  private:
    std::optional<std::filesystem::path> path_;
    std::map<ResourceKind, std::string> entries_;
    bool keep_unreadable_ = false;
};

struct Resolution {
    std::string app_id;
};

struct DefaultAppResolver {
    // First match wins, each only when a candidate of that id still handles
    // the kind: the workspace's choice (when given), the personal choice (when
    // use_personal is set), the system default (when given). Otherwise none.
    static std::optional<Resolution> resolve(const std::vector<AppCandidate>& candidates,
                                             const ResourceKind& kind, bool use_personal,
                                             const PersonalDefaults* workspace,
                                             const PersonalDefaults* personal,
                                             std::optional<std::string_view> system_default);
};

}  // namespace sessionrules::defaults
