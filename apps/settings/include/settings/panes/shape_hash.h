#pragma once
// A running 64-bit FNV-1a over the values a pane's tree shape depends on: two equal sums stand for
// equal values (each text is preceded by its length, so no two lists of values run together)
// without a text being made on every sync.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace settings::panes {

class ShapeHash {
  public:
    ShapeHash& add(std::string_view text) {
        number(text.size());
        for (unsigned char c : text) byte(c);
        return *this;
    }
    ShapeHash& add(const std::string& text) { return add(std::string_view(text)); }
    ShapeHash& add(const char* text) { return add(std::string_view(text)); }
    template <class T>
    requires std::integral<T> || std::is_enum_v<T> ShapeHash& add(T value) {
        if constexpr (std::is_enum_v<T>)
            number(std::uint64_t(std::to_underlying(value)));
        else
            number(std::uint64_t(value));
        return *this;
    }
    template <class T>
    ShapeHash& add(const std::optional<T>& value) {
        byte(value ? 1 : 0);
        if (value) add(*value);
        return *this;
    }
    template <class... T>
    ShapeHash& all(const T&... values) {
        (add(values), ...);
        return *this;
    }

    std::uint64_t value() const { return h_; }

  private:
    void byte(unsigned char c) { h_ = (h_ ^ c) * 1099511628211ull; }
    void number(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
    }

    std::uint64_t h_ = 14695981039346656037ull;
};

}  // namespace settings::panes
