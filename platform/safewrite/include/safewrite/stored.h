// How a store reads its file, so that every stored file is handled alike: nothing there is the
// store's defaults; a sound file is decoded; a damaged one (too large, not a regular file, or
// refused by the store's decoder) is kept aside under a numbered name ("<name>.bad", ".bad.1",
// …, never over an earlier copy), what it still holds is written back in its place, and the
// damage is handed back so the store can report it. Nothing is read whole that is over the
// limit, and nothing is waited on (safewrite::read_file).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "safewrite/read.h"
#include "safewrite/safewrite.h"

namespace safewrite {

struct Damage {
    std::string reason;             // what is wrong with the file
    std::filesystem::path kept_as;  // where the damaged file is kept
    std::string text;               // its bytes when it could be read (empty otherwise)
    std::string write_back_error;   // set when what it still held could not be written back
};

// Neither a value nor damage: there was no file (or only blanks, which lose nothing when
// replaced). After damage, `value` is what was written back in the file's place, if anything.
template <class T>
struct Found {
    std::optional<T> value;
    std::optional<Damage> damage;
};

// How a store goes on after damage. `salvage(text)` answers what the damaged bytes still hold
// (nothing to keep: std::nullopt); `write_back(value)` puts it in the file's place with an
// atomic replace. Without them, the damaged file is only moved aside.
template <class T>
struct Recovery {
    std::function<std::optional<T>(std::string_view)> salvage;
    std::function<std::expected<void, std::string>(const T&)> write_back;
};

namespace detail {
bool is_blank(std::string_view text);
// One repair at a time in this process: a reader that found damage looks again under it, so
// two readers never both keep a copy, and none reads the gap while the file is replaced.
std::mutex& repair_mutex();
// Keeps the bytes under the next numbered name (created exclusively, owner-only), leaving the
// file in place until it is replaced.
std::expected<std::filesystem::path, IoError> copy_aside(const std::filesystem::path& path,
                                                         std::string_view bytes);
}  // namespace detail

// `decode(std::string_view)` answers std::expected<T, std::string>. A file that cannot be read
// for now (no permission, an I/O error, a directory in its place) is an error and stays.
template <class T, class Decode>
std::expected<Found<T>, IoError> read_stored(const std::filesystem::path& path, Decode&& decode,
                                             const Recovery<T>& recovery = {},
                                             std::size_t limit = kStoredFileLimit) {
    std::unique_lock<std::mutex> repairing;
    for (;;) {
        Found<T> found;
        Damage damage;
        auto text = read_file(path, limit);
        if (text) {
            if (detail::is_blank(*text)) return found;
            auto value = decode(std::string_view(*text));
            if (value) {
                found.value = std::move(*value);
                return found;
            }
            damage.reason = std::move(value.error());
            damage.text = std::move(*text);
        } else if (is_missing(text.error())) {
            return found;
        } else if (is_damaged(text.error())) {
            damage.reason = text.error().message;
        } else {
            return std::unexpected(text.error());
        }
        if (!repairing.owns_lock()) {
            repairing = std::unique_lock(detail::repair_mutex());
            continue;  // another reader may have repaired it meanwhile
        }
        std::optional<T> kept;
        if (!damage.text.empty() && recovery.salvage) kept = recovery.salvage(damage.text);
        if (kept && recovery.write_back) {
            auto aside = detail::copy_aside(path, damage.text);
            if (!aside) return std::unexpected(aside.error());
            damage.kept_as = std::move(*aside);
            if (auto written = recovery.write_back(*kept); !written) {
                damage.write_back_error = std::move(written.error());
                kept.reset();
                std::error_code ec;
                std::filesystem::remove(path, ec);  // its copy is kept
            }
        } else {
            auto aside = move_aside(path);
            if (!aside) return std::unexpected(aside.error());
            damage.kept_as = std::move(*aside);
            kept.reset();
        }
        found.value = std::move(kept);
        found.damage = std::move(damage);
        return found;
    }
}

}  // namespace safewrite
