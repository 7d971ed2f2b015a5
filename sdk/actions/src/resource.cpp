#include "vyrn_actions/resource.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <cmath>

#include "debug_text.h"

namespace vyrn_actions {

namespace detail {

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace detail

Encoder make_encoder(std::function<EncodedAction(const ActionArgs&)> fn) {
    return std::make_shared<const std::function<EncodedAction(const ActionArgs&)>>(std::move(fn));
}

Encoder fixed_encoder(EncodedAction fixed) {
    return make_encoder([fixed = std::move(fixed)](const ActionArgs&) { return fixed; });
}

// ---- ActionParam ----

ActionParam ActionParam::boolean(std::string name, std::string title) {
    ActionParam p;
    p.name = std::move(name);
    p.title = std::move(title);
    p.type = Type::Boolean;
    return p;
}
ActionParam ActionParam::number(std::string name, std::string title) {
    ActionParam p;
    p.name = std::move(name);
    p.title = std::move(title);
    p.type = Type::Number;
    return p;
}
ActionParam ActionParam::text(std::string name, std::string title) {
    ActionParam p;
    p.name = std::move(name);
    p.title = std::move(title);
    p.type = Type::Text;
    return p;
}
ActionParam ActionParam::choice(std::string name, std::string title,
                                std::vector<std::string> choices) {
    ActionParam p;
    p.name = std::move(name);
    p.title = std::move(title);
    p.type = Type::Choice;
    p.choices = std::move(choices);
    return p;
}

ActionParam ActionParam::with_schema(const Json& s) && {
    if (!s.is_object()) return std::move(*this);
    for (const auto& [k, v] : s.items()) {
        if (k == "minimum" && v.is_number()) {
            minimum = v.get<double>();
        } else if (k == "maximum" && v.is_number()) {
            maximum = v.get<double>();
        } else {
            if (!extra_schema.is_object()) extra_schema = Json::object();
            extra_schema[k] = v;
        }
    }
    return std::move(*this);
}
ActionParam ActionParam::with_schema(const Json& s) const& {
    ActionParam copy = *this;
    return std::move(copy).with_schema(s);
}

Json ActionParam::schema() const {
    if (!minimum && !maximum && extra_schema.is_null()) return nullptr;
    Json out = Json::object();
    if (minimum) out["minimum"] = *minimum;
    if (maximum) out["maximum"] = *maximum;
    if (extra_schema.is_object()) {
        for (const auto& [k, v] : extra_schema.items()) out[k] = v;
    }
    return out;
}
ActionParam ActionParam::optional() && {
    required = false;
    return std::move(*this);
}

ParamKind ActionParam::kind() const {
    switch (type) {
        case Type::Boolean:
            return ParamKind::Boolean;
        case Type::Number:
            return ParamKind::Number;
        case Type::Text:
        case Type::Choice:
            return ParamKind::Text;
    }
    return ParamKind::Text;
}

Json ActionParam::json_schema() const {
    Json out = Json::object();
    switch (type) {
        case Type::Boolean:
            out["type"] = "boolean";
            break;
        case Type::Number:
            out["type"] = "number";
            break;
        case Type::Text:
            out["type"] = "string";
            break;
        case Type::Choice:
            out["type"] = "string";
            out["enum"] = choices;
            break;
    }
    if (!title.empty()) out["title"] = title;
    if (minimum) out["minimum"] = *minimum;
    if (maximum) out["maximum"] = *maximum;
    if (extra_schema.is_object()) {
        for (const auto& [k, v] : extra_schema.items()) out[k] = v;
    }
    return out;
}

// ---- ActionContract ----

ActionContract ActionContract::operation(std::vector<std::string> tags) {
    static const auto kStringSchema = std::make_shared<const Json>(Json{{"type", "string"}});
    return ActionContract{std::move(tags), kStringSchema, Scope::DeviceOperation};
}
ActionContract ActionContract::provider() {
    return ActionContract{{"device-local", "agent-provider"}, nullptr, Scope::DeviceOperation};
}
ActionContract ActionContract::setting() {
    return ActionContract{{"configuration", "system-setting"}, nullptr, Scope::Setting};
}

// ---- free functions ----

Json derive_input(const std::vector<ActionParam>& params, const Encoder& /*encoder*/,
                  const std::optional<std::string>& description) {
    // The encoder is opaque; the input is described by the parameters alone.
    Json props = Json::object();
    Json required = Json::array();
    for (const auto& p : params) {
        props[p.name] = p.json_schema();
        if (p.required) required.push_back(p.name);
    }
    Json out = Json::object();
    out["type"] = "object";
    out["properties"] = std::move(props);
    out["required"] = std::move(required);
    out["additionalProperties"] = false;
    if (description && !description->empty()) out["description"] = *description;
    return out;
}

EncodedAction enforce_operation_type(EncodedAction encoded, std::string_view operation_type) {
    if (encoded.action_type == operation_type) return encoded;
    return EncodedAction{std::string(operation_type), {}};
}

namespace {

ParamKind kind_of(const Json& v) {
    if (v.is_boolean()) return ParamKind::Boolean;
    if (v.is_number_integer()) return ParamKind::Integer;
    if (v.is_number()) return ParamKind::Number;
    if (v.is_string()) return ParamKind::Text;
    if (v.is_object()) return ParamKind::Object;
    if (v.is_array()) return ParamKind::Array;
    return ParamKind::Text;
}

}  // namespace

std::optional<ArgError> check_args(const std::vector<ActionParam>& params, const ActionArgs& args) {
    const Json& values = args.json();
    for (const auto& [name, _] : values.items()) {
        bool known = false;
        for (const auto& p : params) known = known || p.name == name;
        if (!known) return ArgUnknown{name};
    }
    for (const auto& p : params) {
        auto it = values.find(p.name);
        // A null counts as absent: JSON callers use it for "not given".
        if (it == values.end() || it->is_null()) {
            if (p.required) return ArgMissing{p.name};
            continue;
        }
        const Json& v = *it;
        switch (p.type) {
            case ActionParam::Type::Boolean:
                if (!v.is_boolean()) return ArgWrongType{p.name, ParamKind::Boolean, kind_of(v)};
                break;
            case ActionParam::Type::Number: {
                if (!v.is_number()) return ArgWrongType{p.name, ParamKind::Number, kind_of(v)};
                double d = v.get<double>();
                if (!std::isfinite(d)) return ArgUnrepresentable{p.name};
                if (p.minimum && d < *p.minimum) {
                    return ArgConstraint{p.name, "must be at least " + Json(*p.minimum).dump()};
                }
                if (p.maximum && d > *p.maximum) {
                    return ArgConstraint{p.name, "must be at most " + Json(*p.maximum).dump()};
                }
                break;
            }
            case ActionParam::Type::Text:
                if (!v.is_string()) return ArgWrongType{p.name, ParamKind::Text, kind_of(v)};
                break;
            case ActionParam::Type::Choice: {
                if (!v.is_string()) return ArgWrongType{p.name, ParamKind::Text, kind_of(v)};
                const auto& s = v.get_ref<const std::string&>();
                bool ok = false;
                for (const auto& c : p.choices) ok = ok || c == s;
                if (!ok) return ArgNotAllowed{p.name, s, p.choices};
                break;
            }
        }
    }
    return std::nullopt;
}

// ---- ActionSpec ----

ActionSpec ActionSpec::for_operation(std::string_view id, std::string_view title,
                                     std::string_view description, std::optional<bool> marker2,
                                     std::string_view operation_type,
                                     std::vector<ActionParam> params,
                                     std::function<EncodedAction(const ActionArgs&)> reader) {
    ActionSpec spec;
    spec.id = std::string(id);
    spec.title = std::string(title);
    spec.description = std::string(description);
    spec.operation_type = std::string(operation_type);
    spec.encoder = make_encoder(
        [reader = std::move(reader), type = std::string(operation_type)](const ActionArgs& args) {
            return enforce_operation_type(reader(args), type);
        });
    spec.params = std::move(params);
    spec.marker1 = false;
    spec.marker2 = marker2;
    return spec;
}

ActionSpec ActionSpec::with_encoder(std::string_view id, std::string_view title,
                                    std::string_view description, bool marker1,
                                    std::vector<ActionParam> params,
                                    std::function<EncodedAction(const ActionArgs&)> reader) {
    ActionSpec spec;
    spec.id = std::string(id);
    spec.title = std::string(title);
    spec.description = std::string(description);
    spec.encoder = make_encoder(std::move(reader));
    spec.params = std::move(params);
    spec.marker1 = marker1;
    spec.marker2 = false;
    return spec;
}

ActionSpec ActionSpec::with_fixed(std::string_view id, std::string_view title, bool marker1,
                                  std::optional<bool> marker2, EncodedAction fixed) {
    ActionSpec spec;
    spec.id = std::string(id);
    spec.title = std::string(title);
    spec.operation_type = fixed.action_type;
    spec.encoder = fixed_encoder(std::move(fixed));
    spec.marker1 = marker1;
    spec.marker2 = marker2;
    return spec;
}

ActionSpec ActionSpec::with_contract(ActionContract c) && {
    contract = std::make_shared<const ActionContract>(std::move(c));
    return std::move(*this);
}
ActionSpec ActionSpec::destructive() && {
    is_destructive = true;
    return std::move(*this);
}
ActionSpec ActionSpec::privileged() && {
    is_privileged = true;
    return std::move(*this);
}

std::expected<EncodedAction, ActionError> ActionSpec::encode(const ActionArgs& args) const {
    if (auto fault = check_args(params, args))
        return std::unexpected(ActionError::invalid_arguments(*fault));
    if (!encoder || !*encoder)
        return std::unexpected(ActionError::encode("action `" + id + "` has no encoder"));
    try {
        return (*encoder)(args);
    } catch (const std::exception& e) {
        return std::unexpected(ActionError::encode(e.what()));
    }
}

std::expected<Json, ActionError> ActionSpec::build_json(const ActionArgs& args) const {
    auto encoded = encode(args);
    if (!encoded) return std::unexpected(encoded.error());
    Json out = Json::object();
    out["action"] = id;
    out["type"] = encoded->action_type;
    if (encoded->payload.empty()) {
        out["payload"] = nullptr;
    } else {
        try {
            out["payload"] = Json::parse(encoded->payload);
        } catch (const Json::exception& e) {
            return std::unexpected(ActionError::encode(e.what()));
        }
    }
    return out;
}

RiskLevel ActionSpec::risk(const ActionArgs& args) const {
    if (!risk_rule || !*risk_rule) return RiskLevel::Low;
    return (*risk_rule)(args);
}

Json ActionSpec::input() const { return derive_input(params, encoder, description); }

uint8_t ActionSpec::effect_code() const {
    if (!marker2) return 2;
    return *marker2 ? 1 : 0;
}

// ---- Resource ----

namespace {

// The list held at `list` for this holder alone. A count of one means no other copy can
// reach it; the fence orders the last other holder's reads before the changes made here.
template <class T>
std::vector<T>& own(std::shared_ptr<std::vector<T>>& list) {
    if (!list) {
        list = std::make_shared<std::vector<T>>();
    } else if (list.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        list = std::make_shared<std::vector<T>>(*list);
    }
    return *list;
}

}  // namespace

const std::vector<ActionSpec>& Resource::actions() const {
    static const std::vector<ActionSpec> none;
    return actions_ ? *actions_ : none;
}
std::vector<ActionSpec>& Resource::actions_mut() { return own(actions_); }
const std::vector<Resource>& Resource::children() const {
    static const std::vector<Resource> none;
    return children_ ? *children_ : none;
}
std::vector<Resource>& Resource::children_mut() { return own(children_); }

Resource Resource::with_action(ActionSpec spec) && {
    actions_mut().push_back(std::move(spec));
    return std::move(*this);
}
Resource Resource::with_action(ActionSpec spec) const& {
    Resource copy = *this;
    return std::move(copy).with_action(std::move(spec));
}
Resource Resource::with_child(Resource child) && {
    children_mut().push_back(std::move(child));
    return std::move(*this);
}
Resource Resource::with_child(Resource child) const& {
    Resource copy = *this;
    return std::move(copy).with_child(std::move(child));
}

const ActionSpec* Resource::action(std::string_view id) const {
    for (const auto& a : actions()) {
        if (a.id == id) return &a;
    }
    return nullptr;
}

// ---- ActionAddress ----

namespace {

void escape_into(std::string& out, std::string_view part) {
    for (char c : part) {
        if (c == '%')
            out += "%25";
        else if (c == '#')
            out += "%23";
        else
            out += c;
    }
}

std::optional<std::string> unescape(std::string_view part) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out += part[i];
            continue;
        }
        if (i + 2 >= part.size()) return std::nullopt;
        std::string_view code = part.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "23")
            out += '#';
        else
            return std::nullopt;
        i += 2;
    }
    return out;
}

}  // namespace

std::string ActionAddress::encode() const {
    std::string out;
    out.reserve(resource.size() + action.size() + 1);
    escape_into(out, resource);
    out += '#';
    escape_into(out, action);
    return out;
}

std::optional<ActionAddress> ActionAddress::decode(std::string_view text) {
    auto hash = text.find('#');
    if (hash == std::string_view::npos || text.find('#', hash + 1) != std::string_view::npos)
        return std::nullopt;
    auto r = unescape(text.substr(0, hash));
    auto a = unescape(text.substr(hash + 1));
    if (!r || !a) return std::nullopt;
    return ActionAddress{std::move(*r), std::move(*a)};
}

std::string ActionAddress::debug_string() const {
    return fmt::format("ActionAddress {{ resource: {}, action: {} }}",
                       detail::debug_quote(resource), detail::debug_quote(action));
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8_sequence(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) > 0x8F) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

std::string json_quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t n = utf8_sequence(text.substr(i));
            if (n == 0) {
                out += "\xef\xbf\xbd";  // U+FFFD for a byte that is not UTF-8
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

EncodedAction encode_text_action(std::string action_type, std::string_view text) {
    return EncodedAction{std::move(action_type), json_quote(text)};
}

EncodedAction encode_json_action(std::string action_type, const Json& value) {
    std::string payload;
    payload.reserve(128);
    payload = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return EncodedAction{std::move(action_type), std::move(payload)};
}

// ---- humanize_identifier ----

std::string humanize_identifier(std::string_view identifier) {
    std::vector<std::string> words;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty()) words.push_back(std::move(cur));
        cur.clear();
    };
    for (size_t i = 0; i < identifier.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(identifier[i]);
        if (c == '_' || c == '-' || c == '.' || std::isspace(c)) {
            flush();
            continue;
        }
        if (std::isupper(c) && !cur.empty()) {
            unsigned char prev = static_cast<unsigned char>(cur.back());
            bool next_lower = i + 1 < identifier.size() &&
                              std::islower(static_cast<unsigned char>(identifier[i + 1]));
            // "setSetting" splits before S; "HTTPServer" splits before the S of "Server".
            if (std::islower(prev) || std::isdigit(prev) || (std::isupper(prev) && next_lower))
                flush();
        }
        cur += static_cast<char>(c);
    }
    flush();
    std::string out;
    for (size_t w = 0; w < words.size(); ++w) {
        std::string word = words[w];
        bool acronym = word.size() > 1;
        for (unsigned char c : word) acronym = acronym && (std::isupper(c) || std::isdigit(c));
        if (!acronym) {
            for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (w == 0 && !word.empty())
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        if (w) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace vyrn_actions
