// The JSON record codec: one set of layout rules for every record that is
// stored in a file or carried as an action or operation payload.
//
// Describe a record once, next to its declaration, with a `describe` function
// that argument-dependent lookup finds:
//
//   struct DisplayPrefs {
//     bool auto_brightness = false;
//     bool night_light = false;
//     std::uint32_t night_light_temperature = 3700;
//     double scale = 1.0;
//   };
//   inline const records::Record<DisplayPrefs>& describe(records::tag<DisplayPrefs>) {
//     static const records::Record<DisplayPrefs> r{"DisplayPrefs", records::lenient, {
//         records::field("auto_brightness", &DisplayPrefs::auto_brightness),   // required
//         records::field("night_light", &DisplayPrefs::night_light),
//         records::field("night_light_temperature", &DisplayPrefs::night_light_temperature)
//             .defaults_to(3700),
//         records::field("scale", &DisplayPrefs::scale).defaults_to(1.0),
//     }};
//     return r;
//   }
//
//   enum class PowerAction { Suspend, Lock, Ignore };
//   inline const records::Enum<PowerAction>& describe(records::tag<PowerAction>) {
//     static const records::Enum<PowerAction> e{"PowerAction", {
//         {PowerAction::Suspend, "suspend"}, {PowerAction::Lock, "lock"},
//         {PowerAction::Ignore, "ignore"}}};
//     return e;
//   }
//
//   // Externally tagged enumeration with data, as a std::variant:
//   struct SetSetting { std::string key; SettingValue value; };
//   struct Reset {};
//   using SettingsAction = std::variant<SetSetting, Reset>;
//   inline const records::Tagged<SettingsAction>& describe(records::tag<SettingsAction>) {
//     static const records::Tagged<SettingsAction> t{"SettingsAction",
//         records::struct_variant<SetSetting>("SetSetting", records::lenient, {
//             records::field("key", &SetSetting::key),
//             records::field("value", &SetSetting::value)}),  // {"SetSetting": {...}}
//         records::unit<Reset>("Reset")};                     // "Reset"
//     // records::newtype<bool>("Bool") gives {"Bool": true}; newtype<W>("Name", &W::member)
//     // writes one member of a wrapper struct W the same way.
//     return t;
//   }
//
//   records::Result<DisplayPrefs> d =
//   records::decode<DisplayPrefs>(R"({"auto_brightness":true,"night_light":false})"); if (!d)
//   log(d.error().message);              // e.g. "missing field `night_light`" records::json j =
//   records::encode(*d);        // {"auto_brightness":true,...} in declaration order
//
// Declare `describe` before the first decode or encode of the type in a translation
// unit (best: in the header that declares the type), or the type is not found as
// described there.
//
// A type can also get a hand-made codec by specialising records::Codec<V> with
// static read(const json&, V&) -> Status, write(const V&) -> json and expecting().
//
// Rules:
// - A record reads from an object (keys in any order, matched exactly) or from an
//   array of its fields in declaration order; it writes an object in declaration order.
// - Lenient records skip unknown keys; strict ones refuse them.
// - A field is required unless it has `defaults_to(v)`, is a std::optional (absent =
//   empty, written as null), or the record was given a record-wide default with
//   `defaults_from(value)`.
// - Integers are range-checked for their C++ type; floats accept integers.
// - std::vector is a JSON array, std::map<std::string, V> an object in key order,
//   std::array<V, N> an array of exactly N elements.
// - Refusals use fixed texts: "missing field `x`", "duplicate field `x`",
//   "unknown field `x`, expected ...", "invalid length N, expected ...",
//   "invalid type: ..., expected ...", "invalid value: ..., expected ...",
//   "unknown variant `x`, expected ...".
// - Decoding from text keeps repeated keys so that "duplicate field" can be reported;
//   decoding from an already parsed value sees whatever that value holds.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace records {

using json = nlohmann::ordered_json;

// A decoding failure: the message text is what callers hand on.
struct Error {
    std::string message;
    const std::string& what() const noexcept { return message; }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

enum class Reading { Lenient, Strict };
inline constexpr Reading lenient = Reading::Lenient;
inline constexpr Reading strict = Reading::Strict;

// Argument type of the `describe` functions found by argument-dependent lookup.
template <class T>
struct tag {};

// ---- Messages --------------------------------------------------------------

// "integer `5`", "floating point `1.5`", "string \"x\"", "boolean `true`",
// "null", "sequence", "map".
std::string describe_value(const json& found);
Error invalid_type(const json& found, std::string_view expected);
Error invalid_type_described(std::string_view found_description, std::string_view expected);
Error invalid_value(const json& found, std::string_view expected);
Error invalid_length(std::size_t count, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_field(std::string_view key, std::span<const std::string> expected);
Error unknown_variant(std::string_view name, std::span<const std::string> expected);
Error custom(std::string message);

// ---- Text ------------------------------------------------------------------

// The bounds of every JSON text that comes from another program or from disk: deeper
// nesting or a longer text is refused before anything is built from it, so nothing later
// (copying, comparing, writing a value back) recurses without end or holds a huge document.
struct Limits {
    std::size_t max_depth = 64;
    std::size_t max_bytes = std::size_t{4} << 20;
};
inline constexpr Limits kLimits{};

// Refuses a text over the byte limit ("JSON text of N bytes is larger than the limit of
// 4 MiB") or with arrays and objects nested deeper than the depth limit ("JSON nested
// deeper than 64 levels"). A scan of the bytes only; the text need not be valid JSON.
Status check_limits(std::string_view text, Limits limits = kLimits);

// Parses JSON text within `limits`, keeping repeated object keys in place (so record
// decoding can refuse a repeated field). Syntax errors give "parse error at line L,
// column C: ...".
Result<json> parse(std::string_view text, Limits limits = kLimits);

// Refuses a value (as `parse` keeps it) in which some object, at any depth, holds a key twice:
// "duplicate field `x`" for the first such key in document order.
Status refuse_repeated_keys(const json& value);

// What can be kept of a JSON text that does not parse (a file cut short or damaged in the
// middle): every value that was complete before the first fault, with the arrays and objects
// still open there closed after their last complete member. A number the text ends in is left
// out (it may have lost digits). Null when no value had begun, or the text is over the byte
// limit; nesting deeper than the depth limit is cut. A repeated key keeps its last value.
json salvage(std::string_view text, Limits limits = kLimits);

// The same bounds for a reader that wants nlohmann's own value type (plain or ordered)
// with its usual handling of repeated keys (the last one wins).
template <class J>
Result<J> parse_value(std::string_view text, Limits limits = kLimits) {
    if (auto s = check_limits(text, limits); !s) return std::unexpected(s.error());
    J value = J::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::unexpected(Error{"not valid JSON"});
    return value;
}

// Serialises a value; indent < 0 gives the compact form. Fails (never throws) when a
// string holds invalid UTF-8.
Result<std::string> dump(const json& value, int indent = -1);

// ---- Codecs ----------------------------------------------------------------

// Codec<V>: static Status read(const json&, V&); static json write(const V&);
// static std::string expecting(). Specialised below for the built-in types and for
// every type that has a `describe(records::tag<V>)` function.
template <class V>
struct Codec;

// Where ADL cannot find `describe` (a std::variant of built-in types such as
// std::variant<bool, std::int64_t>), specialise Describe instead:
//   template <> struct records::Describe<SettingValue> {
//     static const records::Tagged<SettingValue>& get();
//   };
template <class V>
struct Describe;

template <class V>
concept HasDescribeTrait = requires {
    Describe<V>::get();
};

template <class V>
concept Described = HasDescribeTrait<V> || requires {
    describe(tag<V>{});
};

template <class V>
const auto& description_of() {
    if constexpr (HasDescribeTrait<V>)
        return Describe<V>::get();
    else
        return describe(tag<V>{});
}

template <class V>
concept Encodable = requires(const V& v) {
    Codec<V>::write(v);
};

template <>
struct Codec<bool> {
    static Status read(const json& j, bool& out) {
        if (!j.is_boolean()) return std::unexpected(invalid_type(j, expecting()));
        out = j.get<bool>();
        return {};
    }
    static json write(bool v) { return json(v); }
    static std::string expecting() { return "a boolean"; }
};

namespace detail {
Status read_signed(const json& j, std::int64_t lo, std::int64_t hi, std::string_view name,
                   std::int64_t& out);
Status read_unsigned(const json& j, std::uint64_t hi, std::string_view name, std::uint64_t& out);
Status read_float(const json& j, std::string_view name, double& out);
// Widens a float to the double whose shortest text equals the float's shortest text
// (0.1f is written as 0.1, not 0.10000000149011612).
double widen_float(float v);

template <class X>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

template <class I>
std::string integer_name() {
    return std::string(std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
}
}  // namespace detail

template <std::integral I>
requires(!std::same_as<I, bool>) struct Codec<I> {
    static Status read(const json& j, I& out) {
        if constexpr (std::is_signed_v<I>) {
            std::int64_t v = 0;
            auto s = detail::read_signed(j, std::numeric_limits<I>::min(),
                                         std::numeric_limits<I>::max(), expecting(), v);
            if (!s) return s;
            out = static_cast<I>(v);
        } else {
            std::uint64_t v = 0;
            auto s = detail::read_unsigned(j, std::numeric_limits<I>::max(), expecting(), v);
            if (!s) return s;
            out = static_cast<I>(v);
        }
        return {};
    }
    static json write(I v) { return json(v); }
    static std::string expecting() { return detail::integer_name<I>(); }
};

template <std::floating_point F>
struct Codec<F> {
    static Status read(const json& j, F& out) {
        double v = 0;
        auto s = detail::read_float(j, expecting(), v);
        if (!s) return s;
        out = static_cast<F>(v);
        return {};
    }
    static json write(F v) {
        if constexpr (std::same_as<F, float>)
            return json(detail::widen_float(v));
        else
            return json(static_cast<double>(v));
    }
    static std::string expecting() { return sizeof(F) == 4 ? "f32" : "f64"; }
};

template <>
struct Codec<std::string> {
    static Status read(const json& j, std::string& out) {
        if (!j.is_string()) return std::unexpected(invalid_type(j, expecting()));
        out = j.get_ref<const std::string&>();
        return {};
    }
    static json write(const std::string& v) { return json(v); }
    static std::string expecting() { return "a string"; }
};

template <class V>
struct Codec<std::optional<V>> {
    static Status read(const json& j, std::optional<V>& out) {
        if (j.is_null()) {
            out.reset();
            return {};
        }
        V v{};
        auto s = Codec<V>::read(j, v);
        if (!s) return s;
        out = std::move(v);
        return {};
    }
    static json write(const std::optional<V>& v) { return v ? Codec<V>::write(*v) : json(nullptr); }
    static std::string expecting() { return "option"; }
};

template <class V>
struct Codec<std::vector<V>> {
    static Status read(const json& j, std::vector<V>& out) {
        if (!j.is_array()) return std::unexpected(invalid_type(j, expecting()));
        std::vector<V> items;
        items.reserve(j.size());
        for (const auto& e : j) {
            V v{};
            auto s = Codec<V>::read(e, v);
            if (!s) return s;
            items.push_back(std::move(v));
        }
        out = std::move(items);
        return {};
    }
    static json write(const std::vector<V>& v) {
        json a = json::array();
        for (const auto& e : v) a.push_back(Codec<V>::write(e));
        return a;
    }
    static std::string expecting() { return "a sequence"; }
};

template <class V, std::size_t N>
struct Codec<std::array<V, N>> {
    static Status read(const json& j, std::array<V, N>& out) {
        if (!j.is_array()) return std::unexpected(invalid_type(j, expecting()));
        if (j.size() != N) return std::unexpected(invalid_length(j.size(), expecting()));
        std::array<V, N> items{};
        for (std::size_t i = 0; i < N; ++i) {
            auto s = Codec<V>::read(j[i], items[i]);
            if (!s) return s;
        }
        out = items;
        return {};
    }
    static json write(const std::array<V, N>& v) {
        json a = json::array();
        for (const auto& e : v) a.push_back(Codec<V>::write(e));
        return a;
    }
    static std::string expecting() { return "an array of length " + std::to_string(N); }
};

// Ordered map from text: written in ascending key order; a repeated key keeps the last value.
template <class V>
struct Codec<std::map<std::string, V>> {
    static Status read(const json& j, std::map<std::string, V>& out) {
        if (!j.is_object()) return std::unexpected(invalid_type(j, expecting()));
        std::map<std::string, V> m;
        for (auto it = j.begin(); it != j.end(); ++it) {
            V v{};
            auto s = Codec<V>::read(it.value(), v);
            if (!s) return s;
            m.insert_or_assign(it.key(), std::move(v));
        }
        out = std::move(m);
        return {};
    }
    static json write(const std::map<std::string, V>& v) {
        json o = json::object();
        for (const auto& [k, e] : v) o[k] = Codec<V>::write(e);
        return o;
    }
    static std::string expecting() { return "a map"; }
};

// Any described type (Record, Enum or Tagged): the description does the work.
template <Described V>
struct Codec<V> {
    static Status read(const json& j, V& out) { return description_of<V>().read(j, out); }
    static json write(const V& v) { return description_of<V>().write(v); }
    static std::string expecting() { return description_of<V>().description(); }
};

// ---- Records ---------------------------------------------------------------

namespace detail {

// A member pointer (or other trivially copyable value) kept as bytes, so that one untyped
// structure can carry it to a function that knows its type.
struct Stored {
    alignas(std::max_align_t) unsigned char bytes[16] = {};

    template <class P>
    static Stored of(P p) {
        static_assert(std::is_trivially_copyable_v<P> && sizeof(P) <= sizeof(bytes));
        Stored s;
        std::memcpy(s.bytes, &p, sizeof p);
        return s;
    }
    template <class P>
    P as() const {
        P p;
        std::memcpy(&p, bytes, sizeof p);
        return p;
    }
};

template <class X>
void destroy(const void* p) {
    delete static_cast<const X*>(p);
}

// An owned value of any type behind one pointer type, so that owning it needs no
// instantiation per type beyond `destroy`.
template <class X>
std::shared_ptr<const void> own(X value) {
    return std::shared_ptr<const void>(static_cast<const void*>(new X(std::move(value))),
                                       &destroy<X>);
}

// One field of a record, reaching the record through an untyped pointer so that the
// reading and writing rules are compiled once (records.cpp), not once per record type.
struct FieldOps {
    std::string name;
    Status (*read)(const FieldOps&, const json&, void* record) = nullptr;
    json (*write)(const FieldOps&, const void* record) = nullptr;
    // Fills in an absent field; none: the field is required.
    void (*absent)(const FieldOps&, void* record) = nullptr;
    // The member pointer, for the functions above.
    Stored member;
    // The value an absent field takes, when the field has one.
    std::shared_ptr<const void> fallback;
};

// Everything a record does that does not depend on its C++ type.
class RecordCore {
  public:
    RecordCore(std::string name, Reading reading, std::vector<FieldOps> fields);

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    std::string array_description() const;
    Reading reading() const { return reading_; }
    const std::vector<FieldOps>& fields() const { return fields_; }
    void set_description(std::string d) { description_ = std::move(d); }

    // True when `j` has a form a record reads from (an object or an array).
    static bool readable(const json& j) { return j.is_object() || j.is_array(); }
    Error not_a_record(const json& j) const;
    // Reads an object or array into `value`, which holds the record's starting value;
    // with `record_default`, absent fields keep what `value` holds.
    Status read(const json& j, void* value, bool record_default) const;
    json write(const void* value) const;

  private:
    Status read_object(const json& j, void* value, bool record_default) const;
    Status read_array(const json& j, void* value, bool record_default) const;
    std::size_t find(std::string_view key) const;

    std::string name_;
    std::string description_;
    Reading reading_;
    std::vector<FieldOps> fields_;
    std::vector<std::string> names_;
};

}  // namespace detail

// One field of a record of type T, type-erased.
template <class T>
struct Field : detail::FieldOps {};

namespace detail {
template <class T>
std::vector<FieldOps> erase_fields(std::vector<Field<T>> fields) {
    return std::vector<FieldOps>(std::make_move_iterator(fields.begin()),
                                 std::make_move_iterator(fields.end()));
}
}  // namespace detail

// What `field()` gives: converts to Field<T>; `defaults_to(v)` gives the value a
// field takes when its key (or array element) is absent.
template <class T, class M, class C>
struct FieldBuilder {
    std::string name;
    M T::*member;
    std::optional<M> fallback;

    FieldBuilder&& defaults_to(M v) && {
        fallback = std::move(v);
        return std::move(*this);
    }

    operator Field<T>() && {
        Field<T> f;
        f.name = std::move(name);
        f.member = detail::Stored::of(member);
        f.read = &read_member;
        f.write = &write_member;
        if (fallback) {
            f.fallback = detail::own<M>(std::move(*fallback));
            f.absent = &take_fallback;
        } else if constexpr (detail::is_optional<M>::value) {
            f.absent = &reset_member;
        }
        return f;
    }

    static M& member_of(const detail::FieldOps& f, void* t) {
        return static_cast<T*>(t)->*f.member.as<M T::*>();
    }
    static Status read_member(const detail::FieldOps& f, const json& j, void* t) {
        return C::read(j, member_of(f, t));
    }
    static json write_member(const detail::FieldOps& f, const void* t) {
        return C::write(static_cast<const T*>(t)->*f.member.as<M T::*>());
    }
    static void take_fallback(const detail::FieldOps& f, void* t) {
        member_of(f, t) = *static_cast<const M*>(f.fallback.get());
    }
    static void reset_member(const detail::FieldOps& f, void* t) { member_of(f, t).reset(); }
};

// field("name", &T::member) uses Codec<M>; field<MyCodec>("name", &T::member) a codec
// of its own (same static read/write/expecting interface).
template <class C = void, class T, class M>
auto field(std::string name, M T::*member) {
    using UseCodec = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return FieldBuilder<T, M, UseCodec>{std::move(name), member, std::nullopt};
}

template <class T>
class Record {
  public:
    Record(std::string name, Reading reading, std::vector<Field<T>> fields)
        : core_(std::move(name), reading, detail::erase_fields(std::move(fields))) {}

    // Every absent field takes its value from `value` (a record-wide default); the
    // array form then accepts any shorter length.
    Record&& defaults_from(T value) && {
        record_default_ = std::make_shared<T>(std::move(value));
        return std::move(*this);
    }

    // "struct X" or "struct variant E::V".
    const std::string& description() const { return core_.description(); }
    // "struct X with N elements" ("... with 1 element").
    std::string array_description() const { return core_.array_description(); }
    const std::string& name() const { return core_.name(); }
    Reading reading() const { return core_.reading(); }
    const std::vector<detail::FieldOps>& fields() const { return core_.fields(); }

    void set_description(std::string d) { core_.set_description(std::move(d)); }

    Status read(const json& j, T& out) const {
        if (!detail::RecordCore::readable(j)) return std::unexpected(core_.not_a_record(j));
        T value = record_default_ ? *record_default_ : T{};
        auto s = core_.read(j, &value, record_default_ != nullptr);
        if (!s) return s;
        out = std::move(value);
        return {};
    }

    json write(const T& v) const { return core_.write(&v); }

  private:
    detail::RecordCore core_;
    std::shared_ptr<const T> record_default_;
};

// ---- Enumerations without data (C++ enums) ---------------------------------

namespace detail {
// Reads the variant name of an externally tagged value: a string, or an object with
// exactly one member. `content` is set to the member's value (null for a string).
Status read_tag(const json& j, std::string& name, const json*& content);
}  // namespace detail

template <class E>
class Enum {
  public:
    Enum(std::string name, std::vector<std::pair<E, std::string>> variants)
        : name_(std::move(name)), variants_(std::move(variants)) {
        for (const auto& v : variants_) names_.push_back(v.second);
    }

    std::string description() const { return "enum " + name_; }
    const std::vector<std::pair<E, std::string>>& variants() const { return variants_; }

    // The stored name of a value ("" for a value with no name).
    const std::string& name_of(E e) const {
        static const std::string none;
        for (const auto& v : variants_)
            if (v.first == e) return v.second;
        return none;
    }
    std::optional<E> from_name(std::string_view n) const {
        for (const auto& v : variants_)
            if (v.second == n) return v.first;
        return std::nullopt;
    }

    Status read(const json& j, E& out) const {
        std::string tag_name;
        const json* content = nullptr;
        auto s = detail::read_tag(j, tag_name, content);
        if (!s) return s;
        auto e = from_name(tag_name);
        if (!e) return std::unexpected(unknown_variant(tag_name, names_));
        if (content && !content->is_null())
            return std::unexpected(invalid_type(*content, "unit variant"));
        out = *e;
        return {};
    }
    json write(E e) const { return json(name_of(e)); }

  private:
    std::string name_;
    std::vector<std::pair<E, std::string>> variants_;
    std::vector<std::string> names_;
};

// ---- Externally tagged enumerations with data (std::variant) ---------------

enum class VariantKind { Unit, Newtype, Struct };

namespace detail {

// The position of Alt among the alternatives of the std::variant V.
template <class Alt, class V>
struct variant_index;
template <class Alt, class... Ts>
struct variant_index<Alt, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<Alt, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i)
            if (same[i]) return i;
        return sizeof...(Ts);
    }();
    static_assert(value < sizeof...(Ts), "not an alternative of the variant");
};

}  // namespace detail

// One variant of a tagged enumeration. `read` and `write` reach the std::variant through
// an untyped pointer so that the tag rules are compiled once (records.cpp).
struct Alternative {
    std::string name;
    VariantKind kind = VariantKind::Unit;
    // The index of the variant's alternative in the std::variant.
    std::size_t index = 0;
    // Reads the content (the member's value; null for a bare string) into the variant.
    Status (*read)(const Alternative&, const json&, void* variant) = nullptr;
    // The content to write under the name (unused for unit variants).
    json (*write)(const Alternative&, const void* variant) = nullptr;
    // A newtype's member pointer, for the functions above.
    detail::Stored member;
    // A struct variant's fields.
    std::shared_ptr<detail::RecordCore> record;
};

namespace detail {

// Everything a tagged enumeration does that does not depend on its C++ type.
class TaggedCore {
  public:
    explicit TaggedCore(std::string name) : name_(std::move(name)) {}
    void add(Alternative a) { alts_.push_back(std::move(a)); }
    // Called once every alternative is added.
    void seal();

    const std::string& name() const { return name_; }
    const std::vector<Alternative>& alternatives() const { return alts_; }
    // The name of the variant whose alternative has that index ("" for none).
    const std::string& name_of(std::size_t index) const;
    Status read(const json& j, void* out) const;
    json write(std::size_t index, const void* v) const;

  private:
    std::string name_;
    std::vector<Alternative> alts_;
    std::vector<std::string> names_;
};

}  // namespace detail

// A variant without data, written as its name: Alt is an empty struct (or monostate).
template <class Alt, class V = void>
struct UnitBuilder {
    std::string name;
};
template <class Alt>
UnitBuilder<Alt> unit(std::string name) {
    return {std::move(name)};
}

// A variant holding one value, written as {"Name": value}. Without a member pointer,
// Alt itself is the value; with one, Alt is a wrapper struct and the member the value.
namespace detail {
template <class Alt, class M>
struct member_ptr {
    using type = M Alt::*;
};
template <class Alt>
struct member_ptr<Alt, void> {
    using type = std::nullptr_t;
};
}  // namespace detail

template <class Alt, class M = void, class C = void>
struct NewtypeBuilder {
    std::string name;
    typename detail::member_ptr<Alt, M>::type member = nullptr;
};
template <class Alt, class C = void>
NewtypeBuilder<Alt, void, C> newtype(std::string name) {
    return {std::move(name)};
}
template <class Alt, class C = void, class M>
NewtypeBuilder<Alt, M, C> newtype(std::string name, M Alt::*member) {
    return {std::move(name), member};
}

// A variant with named fields, written as {"Name": {fields...}}.
template <class Alt>
struct StructBuilder {
    std::string name;
    std::shared_ptr<detail::RecordCore> record;
};
template <class Alt>
StructBuilder<Alt> struct_variant(std::string name, Reading reading,
                                  std::vector<Field<Alt>> fields) {
    auto rec = std::make_shared<detail::RecordCore>(name, reading,
                                                    detail::erase_fields(std::move(fields)));
    return {std::move(name), std::move(rec)};
}

template <class V>
class Tagged {
  public:
    // Each entry is a unit(), newtype() or struct_variant() builder.
    template <class... Builders>
    Tagged(std::string name, Builders&&... builders) : core_(std::move(name)) {
        (add(std::forward<Builders>(builders)), ...);
        core_.seal();
    }

    std::string description() const { return "enum " + core_.name(); }
    const std::vector<Alternative>& alternatives() const { return core_.alternatives(); }

    // The variant name of a value.
    const std::string& name_of(const V& v) const { return core_.name_of(v.index()); }

    Status read(const json& j, V& out) const { return core_.read(j, &out); }

    json write(const V& v) const { return core_.write(v.index(), &v); }

  private:
    template <class Alt>
    static constexpr std::size_t index_of = detail::variant_index<Alt, V>::value;

    // The variant is changed only once its new value has been read whole.
    template <class Alt>
    static void store(void* out, Alt&& value) {
        static_cast<V*>(out)->template emplace<index_of<Alt>>(std::move(value));
    }
    template <class Alt>
    static const Alt& held(const void* v) {
        return *std::get_if<index_of<Alt>>(static_cast<const V*>(v));
    }

    template <class Alt>
    static Status read_unit(const Alternative&, const json&, void* out) {
        store<Alt>(out, Alt{});
        return {};
    }

    template <class Alt, class M, class C>
    struct Newtype {
        using UseCodec =
            std::conditional_t<std::is_void_v<C>,
                               Codec<std::conditional_t<std::is_void_v<M>, Alt, M>>, C>;
        static auto& value_of(const Alternative& a, auto& alt) {
            if constexpr (std::is_void_v<M>)
                return alt;
            else
                return alt.*a.member.as<M Alt::*>();
        }
        static Status read(const Alternative& a, const json& j, void* out) {
            Alt value{};
            auto s = UseCodec::read(j, value_of(a, value));
            if (!s) return s;
            store<Alt>(out, std::move(value));
            return {};
        }
        static json write(const Alternative& a, const void* v) {
            return UseCodec::write(value_of(a, held<Alt>(v)));
        }
    };

    template <class Alt>
    static Status read_struct(const Alternative& a, const json& j, void* out) {
        Alt value{};
        auto s = a.record->read(j, &value, false);
        if (!s) return s;
        store<Alt>(out, std::move(value));
        return {};
    }
    template <class Alt>
    static json write_struct(const Alternative& a, const void* v) {
        return a.record->write(&held<Alt>(v));
    }

    template <class Alt, class X>
    void add(UnitBuilder<Alt, X> b) {
        Alternative a;
        a.name = std::move(b.name);
        a.kind = VariantKind::Unit;
        a.index = index_of<Alt>;
        a.read = &read_unit<Alt>;
        core_.add(std::move(a));
    }

    template <class Alt, class M, class C>
    void add(NewtypeBuilder<Alt, M, C> b) {
        Alternative a;
        a.name = std::move(b.name);
        a.kind = VariantKind::Newtype;
        a.index = index_of<Alt>;
        if constexpr (!std::is_void_v<M>) a.member = detail::Stored::of(b.member);
        a.read = &Newtype<Alt, M, C>::read;
        a.write = &Newtype<Alt, M, C>::write;
        core_.add(std::move(a));
    }

    template <class Alt>
    void add(StructBuilder<Alt> b) {
        Alternative a;
        a.name = std::move(b.name);
        a.kind = VariantKind::Struct;
        a.index = index_of<Alt>;
        a.read = &read_struct<Alt>;
        a.write = &write_struct<Alt>;
        a.record = std::move(b.record);
        core_.add(std::move(a));
    }

    detail::TaggedCore core_;
};

// ---- Entry points ----------------------------------------------------------

template <class T>
Result<T> decode(const json& j) {
    T value{};
    auto s = Codec<T>::read(j, value);
    if (!s) return std::unexpected(std::move(s.error()));
    return value;
}

template <class T>
Result<T> decode(std::string_view text) {
    auto j = parse(text);
    if (!j) return std::unexpected(std::move(j.error()));
    return decode<T>(*j);
}
template <class T>
Result<T> decode(const std::string& text) {
    return decode<T>(std::string_view(text));
}
template <class T>
Result<T> decode(const char* text) {
    return decode<T>(std::string_view(text));
}

template <class T>
json encode(const T& value) {
    return Codec<T>::write(value);
}

// Compact text (indent < 0) or pretty text; fails only on invalid UTF-8 in a string.
template <class T>
Result<std::string> encode_text(const T& value, int indent = -1) {
    return dump(encode(value), indent);
}

}  // namespace records
