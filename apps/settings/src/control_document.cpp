/*
 * Reads typed values out of a CRDT document, reporting a missing key or a value of another type as
 * nullopt. The typed getters narrow step by step: read() fetches the value, doc_scalar() keeps
 * scalars, and the bool, double and string getters pick one alternative. Other helpers consume a
 * flag, make sure a Text object exists under a key, and swap two documents for the life of an
 * object.
 */
#include "settings/control_document.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace settings {

namespace {
std::optional<crdt::Value> read(const crdt::Document& doc, const crdt::ObjId& obj,
                                std::string_view key) {
    auto v = doc.get(obj, key);
    // A failed lookup and a lookup that finds nothing both end as nullopt, so callers can't tell
    // them apart.
    if (!v || !*v) return std::nullopt;
    return std::move(**v);
}
}  // namespace

std::optional<crdt::ScalarValue> doc_scalar(const crdt::Document& doc, const crdt::ObjId& obj,
                                            std::string_view key) {
    auto v = read(doc, obj, key);
    if (!v) return std::nullopt;
    auto* s = std::get_if<crdt::ScalarValue>(&*v);
    if (!s) return std::nullopt;
    return std::move(*s);
}

std::optional<bool> doc_bool(const crdt::Document& doc, const crdt::ObjId& obj,
                             std::string_view key) {
    auto s = doc_scalar(doc, obj, key);
    if (!s) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&*s)) return *b;
    return std::nullopt;
}

std::optional<double> doc_f64(const crdt::Document& doc, const crdt::ObjId& obj,
                              std::string_view key) {
    auto s = doc_scalar(doc, obj, key);
    if (!s) return std::nullopt;
    // Matches only a stored double; no other scalar type is converted.
    if (const auto* d = std::get_if<double>(&*s)) return *d;
    return std::nullopt;
}

std::optional<std::string> doc_string(const crdt::Document& doc, const crdt::ObjId& obj,
                                      std::string_view key) {
    auto s = doc_scalar(doc, obj, key);
    if (!s) return std::nullopt;
    if (auto* t = std::get_if<std::string>(&*s)) return std::move(*t);
    return std::nullopt;
}

// Accepts either form a text field can have, a plain string scalar or a Text object, so it also
// works before seed_text_field() has replaced the string.
std::optional<std::string> doc_text(const crdt::Document& doc, const crdt::ObjId& obj,
                                    std::string_view key) {
    auto v = read(doc, obj, key);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<crdt::ScalarValue>(&*v)) {
        if (auto* t = std::get_if<std::string>(s)) return std::move(*t);
        return std::nullopt;
    }
    const auto& ref = std::get<crdt::ObjectRef>(*v);
    if (ref.type != crdt::ObjType::Text) return std::nullopt;
    auto text = doc.text(ref.id);
    if (!text) return std::nullopt;
    return std::move(*text);
}

bool take_doc_flag(crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
    // An absent or non-bool value compares unequal to true, just as false does, so nothing is
    // written in those cases.
    if (doc_bool(doc, obj, key) != true) return false;
    (void)doc.put(obj, key, false);
    return true;
}

crdt::ObjId seed_text_field(crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
    if (auto v = read(doc, obj, key)) {
        if (const auto* ref = std::get_if<crdt::ObjectRef>(&*v);
            ref && ref->type == crdt::ObjType::Text)
            return ref->id;
    }
    // The old string must be read before put_object() puts the new object under the same key. A
    // stored "abc" becomes a Text object containing "abc"; an absent or non-string value gives an
    // empty one.
    std::string seed = doc_string(doc, obj, key).value_or("");
    auto created = doc.put_object(obj, key, crdt::ObjType::Text);
    if (!created) {
        std::fprintf(stderr, "seed a Text object for an editable field\n");
        std::abort();
    }
    if (!seed.empty()) (void)doc.splice_text(*created, 0, 0, seed);
    return *created;
}

HeldDocument::HeldDocument(crdt::Document& place, crdt::Document& spare)
    : place_(place), spare_(spare) {
    std::swap(place_, spare_);
}

// Repeats the constructor's swap, which undoes it.
HeldDocument::~HeldDocument() { std::swap(place_, spare_); }

std::vector<std::string> document_heads_hex(const std::vector<crdt::ChangeHash>& heads) {
    std::vector<std::string> out;
    out.reserve(heads.size());
    for (const auto& h : heads) out.push_back(crdt::hash_hex(h));
    return out;
}

}  // namespace settings
