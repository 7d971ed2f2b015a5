/*
 * Builds the list of keyboard layouts to choose from, as pairs of id and label. Rules files are
 * tried in order: expat feeds each one to a Reader, which gathers layouts and variants and adds
 * them through push_layout_entry. The first file that yields entries goes through finish, which
 * drops repeated ids, sorts by label and tells equal labels apart. When no file yields an entry, a
 * short built-in list stands in.
 */
#include "settings/prefs/keyboard_layouts.h"

#include <expat.h>
#include <locale.h>
#include <prefbase/input_sources.h>
#include <safewrite/read.h>
#include <wctype.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "settings/prefs/utility.h"

namespace settings {

namespace fs = std::filesystem;

// This list is returned as written, without passing through finish, so its order here is the order
// callers get. Ids take the form "layout" or "layout:variant".
std::vector<LayoutEntry> builtin_keyboard_layouts() {
    return {{"us", "English (US)"},
            {"gb", "English (UK)"},
            {"us:colemak", "English (US) — Colemak"},
            {"us:dvorak", "English (US) — Dvorak"},
            {"de", "German"},
            {"fr", "French"},
            {"nl", "Dutch"},
            {"es", "Spanish"},
            {"it", "Italian"},
            {"pt", "Portuguese"},
            {"br", "Portuguese (Brazil)"},
            {"pl", "Polish"},
            {"ru", "Russian"},
            {"se", "Swedish"},
            {"no", "Norwegian"},
            {"dk", "Danish"}};
}

void push_layout_entry(std::vector<LayoutEntry>& list, std::string_view layout,
                       std::optional<std::string_view> variant, std::string_view description) {
    std::string id(layout);
    if (variant) {
        id += ':';
        id += *variant;
    }
    // The entry is stored under the parsed id rather than the raw text, so two spellings that
    // parse to the same source count as duplicates in finish. An id that does not parse is dropped
    // without an error.
    auto parsed = prefbase::KeyboardInputSource::parse(id);
    if (!parsed) return;
    std::string canonical = parsed->id();
    std::string_view label = trim_unicode(description);
    // A blank description would leave an empty row, so the id serves as the label.
    list.emplace_back(canonical, label.empty() ? canonical : std::string(label));
}

namespace {

// Made once on first use and kept for the life of the process; only the character-type category is
// set, and the process locale is left alone. It is null when the system lacks C.UTF-8, and
// lowercase_utf8 then changes ASCII letters only.
locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

// Encodes one code point in one to four bytes: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3
// A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Makes the sort key for labels. It accepts any bytes: what is not well-formed UTF-8 is copied
// through one byte at a time, so the input need not be checked first.
std::string lowercase_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    locale_t loc = utf8_locale();
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        // The high bits of the lead byte give the sequence length; 0 marks a stray continuation
        // byte or an impossible lead. The length test that follows must come before the loop,
        // which would otherwise read past the end of a cut-off sequence.
        std::size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool valid = len && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The mask strips the length marker: for two bytes 0xFF >> 3 is 0x1F. C3 89 thus gives (3
        // << 6) | 9, U+00C9, which lowers to U+00E9.
        char32_t cp = b & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        char32_t lower =
            loc ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc)) : cp;
        append_utf8(out, lower);
        i += len;
    }
    return out;
}

namespace {

// Parse state driven by the expat callbacks. The two flags decide whether a name or description
// belongs to the layout or to the variant inside it; outside a layout both elements are ignored.
struct Reader {
    std::vector<LayoutEntry> entries;
    bool in_layout = false;
    bool in_variant = false;
    std::string text;
    std::string layout_name, layout_description;
    std::string variant_name, variant_description;
    std::vector<std::pair<std::string, std::string>> variants;

    void start(std::string_view name) {
        // Each opening tag empties the buffer, so at a closing tag it holds only the text since
        // the last opening one. Expat may deliver one text in several pieces, which is why on_text
        // appends.
        text.clear();
        if (name == "layout") {
            layout_name.clear();
            layout_description.clear();
            variants.clear();
            in_layout = true;
        } else if (name == "variant" && in_layout) {
            variant_name.clear();
            variant_description.clear();
            in_variant = true;
        }
    }

    void end(std::string_view name) {
        if (in_layout && (name == "name" || name == "description")) {
            std::string value(trim_unicode(text));
            bool is_name = name == "name";
            if (in_variant)
                (is_name ? variant_name : variant_description) = std::move(value);
            else
                (is_name ? layout_name : layout_description) = std::move(value);
        } else if (name == "variant" && in_variant) {
            if (!variant_name.empty()) variants.emplace_back(variant_name, variant_description);
            in_variant = false;
        } else if (name == "layout" && in_layout) {
            // Variants wait for the closing layout tag, so the layout comes first and its
            // description is complete: "German" with variant "Neo 2" gives "German — Neo 2".
            push_layout_entry(entries, layout_name, std::nullopt, layout_description);
            for (const auto& [vname, vdesc] : variants)
                push_layout_entry(entries, layout_name, vname,
                                  layout_description + " — " + (vdesc.empty() ? vname : vdesc));
            in_layout = false;
            in_variant = false;
        }
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
    static_cast<Reader*>(data)->start(name);
}
void XMLCALL on_end(void* data, const XML_Char* name) { static_cast<Reader*>(data)->end(name); }
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* r = static_cast<Reader*>(data);
    if (r->in_layout) r->text.append(s, static_cast<std::size_t>(len));
}
// References to entities that are not declared add nothing.
void XMLCALL on_skipped(void*, const XML_Char*, int) {}

// The entries of one rules file; nothing when it cannot be opened or has an XML error.
std::optional<std::vector<LayoutEntry>> read_rules(const fs::path& path) {
    // The catalogue is a few hundred kilobytes; far more is no rules file.
    auto text = safewrite::read_file(path, std::size_t{16} << 20);
    if (!text) return std::nullopt;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return std::nullopt;
    Reader reader;
    // The parser keeps a bare pointer to the reader, so the reader must stay in place until the
    // parse is over.
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetSkippedEntityHandler(parser, on_skipped);
    // As if the document named an external DTD that we do not read: references to
    // undeclared entities are then skipped instead of ending the parse.
    XML_UseForeignDTD(parser, XML_TRUE);
    // The whole text is passed as the final piece, so a truncated document is an error too. The
    // size limit given to read_file keeps the length within int.
    const bool ok = XML_Parse(parser, text->data(), static_cast<int>(text->size()), XML_TRUE) !=
                    XML_STATUS_ERROR;
    XML_ParserFree(parser);
    // Entries gathered before an error are discarded, so the caller moves on to its next file
    // instead of showing half a catalogue.
    if (!ok) return std::nullopt;
    return std::move(reader.entries);
}

std::vector<LayoutEntry> finish(std::vector<LayoutEntry> entries) {
    std::unordered_set<std::string> seen;
    std::vector<std::pair<std::string, LayoutEntry>> keyed;  // (lower-cased label, entry)
    keyed.reserve(entries.size());
    // The first entry with a given id wins.
    for (auto& e : entries)
        if (seen.insert(e.first).second) keyed.emplace_back(lowercase_utf8(e.second), std::move(e));
    // Keys compare byte by byte, which for UTF-8 is code point order, so accented letters sort
    // after "z". Stability keeps file order among equal labels.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::unordered_map<std::string, std::size_t> label_count;
    for (const auto& k : keyed) ++label_count[k.second.second];
    std::vector<LayoutEntry> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) {
        LayoutEntry e = std::move(k.second);
        // Two entries both labelled "German" become "German · de" and "German · at". Counting runs
        // after duplicates are gone, so a repeated id alone adds no suffix.
        if (label_count[e.second] > 1) e.second += " · " + e.first;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// Files are alternatives and are never merged: one that is unreadable, malformed or empty of
// layouts passes the turn to the next.
std::vector<LayoutEntry> load_keyboard_layout_catalog_from(std::span<const fs::path> files) {
    for (const auto& file : files) {
        auto entries = read_rules(file);
        if (entries && !entries->empty()) return finish(std::move(*entries));
    }
    return builtin_keyboard_layouts();
}

std::vector<LayoutEntry> load_keyboard_layout_catalog() {
    const fs::path files[] = {fs::path(kEvdevRules), fs::path(kBaseRules)};
    return load_keyboard_layout_catalog_from(files);
}

}  // namespace settings
