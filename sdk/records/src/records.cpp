/*
 * Turns JSON text into ordered trees and moves those trees into and out of C++ records and tagged
 * alternatives, reporting bad input as Error values. Text first passes check_limits, then a SAX
 * handler builds a tree that retains repeated keys, so that refuse_repeated_keys or a record
 * reader can still reject them. RecordCore and TaggedCore walk such a tree through tables of
 * per-field and per-variant functions that work on untyped pointers. TaggedCore needs seal() once
 * its alternatives are in place, because its error texts depend on names gathered there.
 */
#include "records/records.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <unordered_set>

namespace records {

namespace {

std::string ticked(std::string_view name) { return fmt::format("`{}`", name); }

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string> names) {
    if (names.size() == 1) return ticked(names[0]);
    if (names.size() == 2) return fmt::format("{} or {}", ticked(names[0]), ticked(names[1]));
    // An empty list would also land here and give only the lead-in, so unknown_field and
    // unknown_variant deal with that case before calling.
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += ticked(names[i]);
    }
    return out;
}

// Keeps floating point values distinguishable from integers in messages: a bare 3 would become
// 3.0, while 1e+20 already shows its kind. NaN and infinities dump as null and get no suffix.
std::string float_text(double v) {
    std::string s = json(v).dump();
    if (s.find_first_of(".eE") == std::string::npos && s != "null") s += ".0";
    return s;
}

}  // namespace

// Scalars are shown with their value, containers only by kind, so a message does not grow with the
// size of a map or sequence.
std::string describe_value(const json& found) {
    switch (found.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", found.get<bool>() ? "true" : "false");
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", found.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", found.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(found.get<double>()));
        case json::value_t::string:
            // dump adds the quotes and escapes. The replace handler substitutes invalid UTF-8,
            // where the default strict one would throw while an error is being described.
            return "string " + found.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
            break;
    }
    return "value";
}

Error invalid_type(const json& found, std::string_view expected) {
    return invalid_type_described(describe_value(found), expected);
}
// Serves callers whose finding is not a JSON value, such as TaggedCore::read when a tag arrives
// without content.
Error invalid_type_described(std::string_view found_description, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", found_description, expected)};
}
// For a value of an acceptable kind whose content does not fit, such as 300 where the upper bound
// is 255; a wrong kind goes to invalid_type.
Error invalid_value(const json& found, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", describe_value(found), expected)};
}
Error invalid_length(std::size_t count, std::string_view expected) {
    return Error{fmt::format("invalid length {}, expected {}", count, expected)};
}
Error missing_field(std::string_view name) { return Error{"missing field " + ticked(name)}; }
Error duplicate_field(std::string_view name) { return Error{"duplicate field " + ticked(name)}; }
Error unknown_field(std::string_view key, std::span<const std::string> expected) {
    if (expected.empty())
        return Error{fmt::format("unknown field {}, there are no fields", ticked(key))};
    return Error{fmt::format("unknown field {}, expected {}", ticked(key), one_of(expected))};
}
Error unknown_variant(std::string_view name, std::span<const std::string> expected) {
    if (expected.empty())
        return Error{fmt::format("unknown variant {}, there are no variants", ticked(name))};
    return Error{fmt::format("unknown variant {}, expected {}", ticked(name), one_of(expected))};
}
Error custom(std::string message) { return Error{std::move(message)}; }

namespace {

// Builds an ordered_json like nlohmann's own DOM parser, except that a repeated
// object key is appended again instead of overwriting the first one.
class KeepDuplicates {
  public:
    explicit KeepDuplicates(json& root) : root_(root) {}

    // The value callbacks return true, which tells sax_parse to go on; only parse_error returns
    // false.
    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        // The container goes into its parent while still empty and is then filled in place through
        // the stacked pointer, so closing it needs no copy.
        json* slot = place(json::object());
        stack_.push_back(slot);
        return true;
    }
    bool key(json::string_t& k) {
        // Appending to the vector beneath ordered_map bypasses its search for an equal key.
        // {"a":1,"a":2} therefore yields two members.
        auto& members =
            static_cast<json::object_t::Container&>(*stack_.back()->get_ptr<json::object_t*>());
        members.emplace_back(std::move(k), nullptr);
        // The member starts as null and the next value callback fills it. No other key can be
        // appended to this object before then, so the pointer cannot dangle.
        pending_ = &members.back().second;
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        json* slot = place(json::array());
        stack_.push_back(slot);
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
        if (auto pos = what.find("] ");
            what.starts_with("[json.exception") && pos != std::string::npos)
            what = what.substr(pos + 2);
        // sax_parse returns only a bool, so the text is kept for parse() to collect through
        // error().
        error_ = std::move(what);
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    bool put(json v) {
        place(std::move(v));
        return true;
    }
    // Stores v at the parser's current position: the root if no container is open, the end of an
    // open array, or the member the last key created. The returned address is what start_object
    // and start_array push.
    json* place(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json* parent = stack_.back();
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        *pending_ = std::move(v);
        return pending_;
    }

    json& root_;
    // Open containers, outermost first. Only the innermost one grows, so no vector holding an open
    // child reallocates and these pointers stay valid until popped.
    std::vector<json*> stack_;
    json* pending_ = nullptr;
    std::string error_;
};

}  // namespace

// A single pass over the raw text, without recursion or building a tree. It judges size and
// nesting only; malformed JSON can pass and is left for the parser to report.
Status check_limits(std::string_view text, Limits limits) {
    if (text.size() > limits.max_bytes) {
        // Limits that are whole multiples of 1048576 are shown in MiB: 2097152 reads as 2 MiB,
        // 1000 as 1000 bytes.
        return std::unexpected(Error{fmt::format(
            "JSON text of {} bytes is larger than the limit of {}", text.size(),
            limits.max_bytes % (1u << 20) == 0 ? fmt::format("{} MiB", limits.max_bytes >> 20)
                                               : fmt::format("{} bytes", limits.max_bytes))});
    }
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // Brackets inside strings must not count, so the end of a string has to be found
            // exactly. After a backslash one character is skipped: \" leaves the string open,
            // while in \\" the second backslash is the skipped one and the quote closes it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                // Exactly max_depth levels are allowed: with a limit of 2, [[ passes and [[[ is
                // refused.
                if (++depth > limits.max_depth) {
                    return std::unexpected(
                        Error{fmt::format("JSON nested deeper than {} levels", limits.max_depth)});
                }
                break;
            case ']':
            case '}':
                // depth is unsigned, so a stray closing bracket at zero would wrap to a huge
                // number and make the next opening one look too deep.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return {};
}

Result<json> parse(std::string_view text, Limits limits) {
    if (auto s = check_limits(text, limits); !s) return std::unexpected(s.error());
    json root;
    KeepDuplicates sax(root);
    bool ok = false;
    try {
        // The final true selects strict mode, in which text after the first complete value is an
        // error. Syntax errors arrive through sax.parse_error and a false result; the catch covers
        // exceptions thrown while the tree is built.
        ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return std::unexpected(Error{e.what()});
    }
    if (!ok) return std::unexpected(Error{sax.error().empty() ? "parse error" : sax.error()});
    return root;
}

// Searches depth first and returns the first repeat it meets. It recurses once per nesting level,
// so the depth limit applied by parse() also bounds its stack use.
Status refuse_repeated_keys(const json& value) {
    if (value.is_array()) {
        for (const auto& v : value) {
            if (auto s = refuse_repeated_keys(v); !s) return s;
        }
        return {};
    }
    if (!value.is_object()) return {};
    // Each object has its own set, so {"a":{"a":1}} passes. The views point at keys inside value,
    // which is not changed during the walk.
    std::unordered_set<std::string_view> seen;
    seen.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!seen.insert(it.key()).second) return std::unexpected(duplicate_field(it.key()));
        if (auto s = refuse_repeated_keys(it.value()); !s) return s;
    }
    return {};
}

Result<std::string> dump(const json& value, int indent) {
    try {
        // The strict handler throws on invalid UTF-8, and the catch turns that into an Error
        // instead of altering the text. A negative indent gives one compact line.
        return value.dump(indent, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (auto pos = what.find("] ");
            what.starts_with("[json.exception") && pos != std::string::npos)
            what = what.substr(pos + 2);
        return std::unexpected(Error{what});
    }
}

namespace detail {

// Expects lo <= 0 <= hi: the unsigned branch compares with hi alone, and a negative hi would
// become huge in the cast. out is written only on success.
Status read_signed(const json& j, std::int64_t lo, std::int64_t hi, std::string_view name,
                   std::int64_t& out) {
    // This test must come first because is_number_integer() is also true for unsigned values, and
    // reading one above the int64 maximum as signed would turn it negative.
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(hi)) return std::unexpected(invalid_value(j, name));
        out = static_cast<std::int64_t>(v);
        return {};
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if (v < lo || v > hi) return std::unexpected(invalid_value(j, name));
        out = v;
        return {};
    }
    return std::unexpected(invalid_type(j, name));
}

Status read_unsigned(const json& j, std::uint64_t hi, std::string_view name, std::uint64_t& out) {
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > hi) return std::unexpected(invalid_value(j, name));
        out = v;
        return {};
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        // The sign is tested before the cast, since -1 would become 18446744073709551615 and pass
        // when hi is the uint64 maximum.
        if (v < 0 || static_cast<std::uint64_t>(v) > hi)
            return std::unexpected(invalid_value(j, name));
        out = static_cast<std::uint64_t>(v);
        return {};
    }
    return std::unexpected(invalid_type(j, name));
}

// Integers are accepted too. Beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
Status read_float(const json& j, std::string_view name, double& out) {
    if (!j.is_number()) return std::unexpected(invalid_type(j, name));
    out = j.get<double>();
    return {};
}

// Goes through the shortest decimal text that identifies the float, so 0.1f becomes 0.1 and not
// 0.10000000149011612, which a plain cast would give and JSON output would show.
double widen_float(float v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    if (res.ec != std::errc{}) return static_cast<double>(v);
    // from_chars leaves d untouched if it fails, so the plain cast serves as the fallback.
    double d = static_cast<double>(v);
    std::from_chars(buf, res.ptr, d);
    return d;
}

// Accepts "Name" or {"Name": content}. A null content pointer marks the bare form, distinct from a
// pointer to a JSON null. The pointer refers into j and is valid only as long as j is.
Status read_tag(const json& j, std::string& name, const json*& content) {
    if (j.is_string()) {
        name = j.get_ref<const std::string&>();
        content = nullptr;
        return {};
    }
    if (j.is_object()) {
        // Repeated keys count separately in the size, so {"a":1,"a":2} is refused here, as is an
        // empty map.
        if (j.size() != 1) return std::unexpected(invalid_value(j, "map with a single key"));
        auto it = j.begin();
        name = it.key();
        content = &it.value();
        return {};
    }
    return std::unexpected(invalid_type(j, "string or map"));
}

}  // namespace detail

// ---- Records and tagged enumerations ---------------------------------------

namespace detail {

RecordCore::RecordCore(std::string name, Reading reading, std::vector<FieldOps> fields)
    : name_(std::move(name)), reading_(reading), fields_(std::move(fields)) {
    // The default wording for errors; TaggedCore::seal replaces it for records that belong to a
    // variant.
    description_ = "struct " + name_;
    names_.reserve(fields_.size());
    // Loops over the member fields_, because the constructor parameter has been moved from by now.
    for (const auto& f : fields_) names_.push_back(f.name);
}

std::string RecordCore::array_description() const {
    return description_ + " with " + std::to_string(fields_.size()) +
           (fields_.size() == 1 ? " element" : " elements");
}

Error RecordCore::not_a_record(const json& j) const { return invalid_type(j, description_); }

// Maps are matched by key and arrays by position. Fields are written straight into value, so after
// an error it may be partly filled. With record_default, fields missing from the input keep what
// value already holds.
Status RecordCore::read(const json& j, void* value, bool record_default) const {
    if (j.is_object()) return read_object(j, value, record_default);
    if (j.is_array()) return read_array(j, value, record_default);
    return std::unexpected(not_a_record(j));
}

json RecordCore::write(const void* value) const {
    json o = json::object();
    // Appending to the underlying vector keeps the order of fields_ and avoids ordered_map's key
    // search on each insertion.
    auto& members = static_cast<json::object_t::Container&>(*o.get_ptr<json::object_t*>());
    members.reserve(fields_.size());
    for (const auto& f : fields_) members.emplace_back(f.name, f.write(f, value));
    return o;
}

Status RecordCore::read_object(const json& j, void* value, bool record_default) const {
    std::vector<bool> set(fields_.size(), false);
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        std::size_t idx = find(key);
        // find returns fields_.size() for no match. Outside Strict reading an unknown key is
        // skipped with its value, even if repeated.
        if (idx == fields_.size()) {
            if (reading_ == Reading::Strict) return std::unexpected(unknown_field(key, names_));
            continue;
        }
        // Can only trigger because parse() keeps repeated keys in the tree. The check precedes the
        // read, so a second value never overwrites the first.
        if (set[idx]) return std::unexpected(duplicate_field(key));
        auto s = fields_[idx].read(fields_[idx], it.value(), value);
        if (!s) return s;
        set[idx] = true;
    }
    // Fills in what the input left out. record_default takes precedence over a field's own absent
    // function, and a field without one is mandatory.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (set[i]) continue;
        if (record_default) continue;
        if (!fields_[i].absent) return std::unexpected(missing_field(fields_[i].name));
        fields_[i].absent(fields_[i], value);
    }
    return {};
}

Status RecordCore::read_array(const json& j, void* value, bool record_default) const {
    const std::size_t n = j.size();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i < n) {
            auto s = fields_[i].read(fields_[i], j[i], value);
            if (!s) return s;
            continue;
        }
        if (record_default) continue;
        // For a record P with two mandatory fields, [1] gives "invalid length 1, expected struct P
        // with 2 elements".
        if (!fields_[i].absent) return std::unexpected(invalid_length(n, array_description()));
        fields_[i].absent(fields_[i], value);
    }
    // Surplus elements are refused whatever reading_ says. This comes after the loop, so a bad
    // element among the expected ones is reported first.
    if (n > fields_.size()) return std::unexpected(invalid_length(n, "fewer elements in array"));
    return {};
}

std::size_t RecordCore::find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == key) return i;
    return fields_.size();
}

// Call once, after the last alternative is added: names_ supplies the list in unknown_variant
// errors, and a second call would append every name again. Variant records are renamed so their
// errors read like "struct variant Shape::Circle".
void TaggedCore::seal() {
    names_.reserve(alts_.size());
    for (auto& a : alts_) {
        names_.push_back(a.name);
        if (a.record) a.record->set_description("struct variant " + name_ + "::" + a.name);
    }
}

const std::string& TaggedCore::name_of(std::size_t index) const {
    // Static, so the reference returned for an unmatched index outlives the call.
    static const std::string none;
    for (const auto& a : alts_)
        if (a.index == index) return a.name;
    return none;
}

Status TaggedCore::read(const json& j, void* out) const {
    std::string tag_name;
    const json* content = nullptr;
    auto s = read_tag(j, tag_name, content);
    if (!s) return s;
    for (const auto& a : alts_) {
        if (a.name != tag_name) continue;
        // A bare tag suffices only where no content is needed; newtype and struct variants are
        // refused before their reader runs.
        if (!content) {
            if (a.kind == VariantKind::Newtype)
                return std::unexpected(invalid_type_described("unit variant", "newtype variant"));
            if (a.kind == VariantKind::Struct)
                return std::unexpected(invalid_type_described("unit variant", "struct variant"));
            static const json null_content;
            return a.read(a, null_content, out);
        }
        // {"A":null} is accepted as another spelling of "A" for a unit variant; other content is
        // an error.
        if (a.kind == VariantKind::Unit && !content->is_null())
            return std::unexpected(invalid_type(*content, "unit variant"));
        return a.read(a, *content, out);
    }
    return std::unexpected(unknown_variant(tag_name, names_));
}

// Produces the two shapes read_tag accepts: a bare string for a unit variant, a single-key map for
// the rest. index is matched against each alternative's own index, not its position in alts_.
json TaggedCore::write(std::size_t index, const void* v) const {
    for (const auto& a : alts_) {
        if (a.index != index) continue;
        if (a.kind == VariantKind::Unit) return json(a.name);
        json o = json::object();
        o[a.name] = a.write(a, v);
        return o;
    }
    // An index that matches no alternative becomes null, which read() would refuse as neither
    // string nor map.
    return json(nullptr);
}

}  // namespace detail

}  // namespace records
