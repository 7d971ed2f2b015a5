/*
 * Turns outside text into checked values: a state directory's metrics.json into compact JSON with
 * a member count, a room string into its workspace number, and a label into a yes or no. The
 * functions share no state and do not call each other. The first two report refusals as error
 * values.
 */
#include "vyrn_relay_protocol/metrics.h"

#include <safewrite/read.h>

#include <nlohmann/json.hpp>
#include <textutil/textutil.hpp>

namespace vyrn_relay_protocol {
namespace fs = std::filesystem;

std::expected<RelayMetrics, MetricsError> load_metrics(const fs::path& state_dir) {
    fs::path path = state_dir / "metrics.json";
    // The byte cap matches the "1 MiB" wording of the TooLarge message below, so change both
    // together.
    auto text = safewrite::read_file(path, std::size_t{1} << 20);
    if (!text) {
        if (text.error().code == safewrite::Refusal::TooLarge)
            return std::unexpected(MetricsError{path.string() + ": larger than 1 MiB"});
        return std::unexpected(MetricsError{path.string() + ": " + text.error().code.message()});
    }
    // With exceptions turned off, bad syntax yields a discarded value, which must be tested before
    // the object check. The ordered type keeps the file's key order in the dump.
    auto j = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(MetricsError{path.string() + ": not valid JSON"});
    if (!j.is_object()) return std::unexpected(MetricsError{path.string() + ": not a JSON object"});
    return RelayMetrics{j.dump(), j.size()};
}

std::expected<std::uint64_t, RoomIdError> room_workspace_id(std::string_view room) {
    // Only the text after the last colon counts: "room:ws:42" gives "42", and "17" is used whole.
    auto colon = room.rfind(':');
    std::string_view digits = colon == std::string_view::npos ? room : room.substr(colon + 1);
    // UINT64_MAX has 20 digits, so longer text is refused here, even when it is only padded with
    // leading zeros.
    if (digits.empty() || digits.size() > 20)
        return std::unexpected(RoomIdError{"room has no workspace number"});
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(RoomIdError{"room has no workspace number"});
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. At v =
        // 1844674407370955161 a final 5 passes, while a final 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10)
            return std::unexpected(RoomIdError{"room workspace number is out of range"});
        v = v * 10 + d;
    }
    return v;
}

namespace home_peer {

bool valid_home_peer_label(std::string_view text) {
    text = textutil::trim(text);
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else
            return false;
        // Keeps the continuation loop from reading past the end when a sequence is cut short.
        if (i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cb & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
        ++count;
        i += len;
    }
    // Counts code points after trimming, not bytes or visible characters.
    return count >= 1 && count <= 64;
}

}  // namespace home_peer

}  // namespace vyrn_relay_protocol
