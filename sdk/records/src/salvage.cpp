#include <records/records.h>

#include <vector>

namespace records {

namespace {

// Builds the value as nlohmann's DOM parser does, but leaves it usable when the text stops
// making sense: every container is in its parent from its first byte, so stopping anywhere
// leaves the complete members in place; only what was half there is taken out again.
class Salvager {
  public:
    Salvager(json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

    bool null() { return put(json(nullptr), false); }
    bool boolean(bool v) { return put(json(v), false); }
    bool number_integer(json::number_integer_t v) { return put(json(v), true); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v), true); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v), true); }
    bool string(json::string_t& v) { return put(json(std::move(v)), false); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v)), false); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(json::string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        // A number the text ends in may have lost digits ("100" cut to "10"): not kept.
        if (last_was_number_ && position >= text_size_) drop_last();
        return false;
    }

    void set_text_size(std::size_t size) { text_size_ = size; }

  private:
    bool put(json v, bool number) {
        json* slot = place(std::move(v));
        last_was_number_ = number;
        last_ = slot;
        return true;
    }
    bool open(json container) {
        if (stack_.size() >= max_depth_) return false;
        stack_.push_back(place(std::move(container)));
        last_was_number_ = false;
        return true;
    }
    bool close() {
        stack_.pop_back();
        last_was_number_ = false;
        return true;
    }
    json* place(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    void drop_last() {
        if (stack_.empty()) {
            root_ = nullptr;
            return;
        }
        json& parent = *stack_.back();
        if (parent.is_array() && !parent.empty() && &parent.back() == last_)
            parent.erase(parent.size() - 1);
        else if (parent.is_object())
            parent.erase(key_);
    }

    json& root_;
    std::size_t max_depth_;
    std::vector<json*> stack_;
    std::string key_;
    bool last_was_number_ = false;
    json* last_ = nullptr;
    std::size_t text_size_ = 0;
};

}  // namespace

json salvage(std::string_view text, Limits limits) {
    json root;
    if (text.size() > limits.max_bytes) return root;
    Salvager sax(root, limits.max_depth);
    sax.set_text_size(text.size());
    try {
        json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
    } catch (const std::exception&) {
        // Whatever was built before the fault stays.
    }
    return root;
}

}  // namespace records
