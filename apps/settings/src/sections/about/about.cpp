// The About page: the facts read from the system's files and the signing identity, and the
// five cards that show them.

#include "sections/about/about.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "safewrite/read.h"
#include "settings/prefs/utility.h"
#include "settings/resources/readers.h"
#include "settings/row_builders.h"
#include "settings/sections.h"
#include "signkeys/signkeys.h"
#include "sysbridge/os_release.hpp"
#include "sysbridge/tool_intent.hpp"
#include "vyrn_ui/format.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::about {

using vyrn_ui::WidgetPtr;
using namespace vyrn_ui::widget;

namespace {

// The small system files are read whole; anything past this is not one of them.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Drops the reason for a failed read. Callers only need to know that there is no text, and then
// keep a fallback.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = safewrite::read_file(path, kMaxFileBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Lines cut at line feeds, a carriage return before one removed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The pieces are views into the caller's text, so that buffer must outlive them. "a\r\nb\n"
    // gives "a" and "b": a final line feed adds no empty line, though empty lines in between are
    // kept.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Spelled out because std::isspace depends on the locale and is undefined for a negative char.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Gives an empty view when the text is empty or all white space, which callers must test for.
// "350.12 1200.50" gives "350.12".
std::string_view first_token(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && is_space(s[b])) ++b;
    std::size_t e = b;
    while (e < s.size() && !is_space(s[e])) ++e;
    return s.substr(b, e - b);
}

// A missing file and a blank one both end in the fallback. The trim also removes the line feed
// that ends the /proc files.
std::string trimmed_or(const std::optional<std::string>& text, std::string_view fallback) {
    if (!text) return std::string(fallback);
    std::string_view t = trim_unicode(*text);
    return t.empty() ? std::string(fallback) : std::string(t);
}

}  // namespace

// Seconds are cut off, not rounded, and leading zero units are left out. 93784 s is 1 day, 2 hours
// and 184 s more, so it gives "1d 2h 3m"; 59 s gives "0m".
std::string uptime_text(std::uint64_t s) {
    const std::uint64_t d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60;
    if (s >= 86400) return fmt::format("{}d {}h {}m", d, h, m);
    if (s >= 3600) return fmt::format("{}h {}m", h, m);
    return fmt::format("{}m", m);
}

std::optional<std::string> uptime_from(std::string_view proc_uptime) {
    const std::string token(first_token(proc_uptime));
    if (token.empty()) return std::nullopt;
    double secs = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), secs);
    // The whole token must be a number, so "12abc" is refused instead of being read as 12.
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    if (std::isnan(secs) || secs < 0) secs = 0;
    // The kernel never reports these; they get no made-up figure.
    if (std::isinf(secs) || secs >= 18446744073709551616.0) return std::nullopt;
    // The range check above must come first, because converting a double of 2^64 or more to this
    // type is undefined. The fraction is dropped.
    return uptime_text(static_cast<std::uint64_t>(secs));
}

// The entry repeats for each logical processor, and the first one with a value wins. Where the
// file has no "model name" line, as on many ARM systems, the result is nullopt.
std::optional<std::string> processor_from(std::string_view cpuinfo) {
    for (std::string_view line : lines_of(cpuinfo)) {
        // Split at the first colon only, so a value may hold colons of its own. Trimming the key
        // removes the tab that pads it before the colon.
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (trim_unicode(line.substr(0, colon)) != "model name") continue;
        std::string_view value = trim_unicode(line.substr(colon + 1));
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

// The number is counted in units of 1024 bytes and the "kB" after it is not read. "MemTotal: 16384
// kB" becomes 16777216 bytes before formatting. A malformed number ends the search with nullopt.
std::optional<std::string> memory_from(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemTotal:";
    for (std::string_view line : lines_of(meminfo)) {
        if (!line.starts_with(kKey)) continue;
        std::string_view token = first_token(line.substr(kKey.size()));
        std::uint64_t kib = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), kib);
        if (token.empty() || ec != std::errc() || end != token.data() + token.size())
            return std::nullopt;
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        // Clamps to the largest value where the multiplication would wrap around, which starts at
        // 2^54 KiB.
        const std::uint64_t bytes = kib > kMax / 1024 ? kMax : kib * 1024;
        return vyrn_ui::format::bytes(bytes);
    }
    return std::nullopt;
}

// Chosen when the program is compiled, so it names the build and not the machine: a 32-bit x86
// build on a 64-bit kernel still says "x86".
std::string_view build_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__arm__)
    return "arm";
#elif defined(__powerpc64__)
    return "powerpc64";
#elif defined(__s390x__)
    return "s390x";
#else
    return "unknown";
#endif
}

// Gathers each fact on its own, so one unreadable file does not affect the rest. A fact that
// cannot be read keeps the initial value from SystemFacts, except the kernel and host name, which
// get their fallbacks here. An empty os_release path selects the system's own file; proc is used
// as given.
SystemFacts read_system_facts(const SystemPaths& paths) {
    SystemFacts f;
    const auto os_release =
        paths.os_release.empty() ? sysbridge::os_release::system_file() : paths.os_release;
    if (auto v = sysbridge::os_release::read_pretty_name(os_release)) f.os_name = std::move(*v);
    f.kernel = trimmed_or(read_text(paths.proc / "sys/kernel/osrelease"), "unknown");
    if (auto t = read_text(paths.proc / "uptime"))
        if (auto v = uptime_from(*t)) f.uptime = std::move(*v);
    f.hostname = trimmed_or(read_text(paths.proc / "sys/kernel/hostname"), "this-device");
    f.architecture = std::string(build_architecture());
    if (auto t = read_text(paths.proc / "cpuinfo"))
        if (auto v = processor_from(*t)) f.processor = std::move(*v);
    if (auto t = read_text(paths.proc / "meminfo"))
        if (auto v = memory_from(*t)) f.memory = std::move(*v);
    // A cached scan of the application folders; the page reads its facts as it is built.
    f.identity_backup_installed =
        sysbridge::tool_intent::find_tool(sysbridge::tool_intent::Tool::IdentityBackup).has_value();
    // A blank name leaves identity_name unset, yet the key is still taken. The page can therefore
    // show "Not connected" as the person beside a fingerprint made from the key.
    if (auto id = signkeys::unix::load()) {
        std::string name(trim_unicode(id->name));
        if (!name.empty()) f.identity_name = std::move(name);
        f.identity_key = id->public_key;
    }
    return f;
}

std::string identity_fingerprint(const SystemFacts& facts) {
    std::uint64_t code = 0;
    if (facts.identity_key) {
        // Packs the first eight key bytes with the first one highest, so the hex reads in key
        // order: 01 23 45 67 89 ab cd ef gives "0123·4567·89ab·cdef".
        for (int i = 0; i < 8; ++i) code = (code << 8) | (*facts.identity_key)[i];
    } else {
        // FNV-1a of the host name from a start of our own ("VyrnSett"), so a device without an
        // identity keeps one code across builds and runs.
        code = 0x5679726e53657474ULL;
        // Read as unsigned so that a byte of 0x80 or more is not sign-extended, which would flip
        // the upper bits of the code.
        for (unsigned char c : facts.hostname) {
            code ^= c;
            code *= 0x100000001b3ULL;
        }
    }
    // Padding to 16 digits keeps leading zeros, and the four cuts below rely on that length.
    const std::string hex = fmt::format("{:016x}", code);
    return hex.substr(0, 4) + "·" + hex.substr(4, 4) + "·" + hex.substr(8, 4) + "·" +
           hex.substr(12, 4);
}

// Builds the page from the facts alone and reads nothing itself, so it can be given made-up facts.
// Cards appear in the order they are pushed.
WidgetPtr about_content(const SystemFacts& facts) {
    std::vector<WidgetPtr> cards;
    {
        auto icon = IconWidget::new_(std::string(icon_name_for_code(9)), 34);
        icon->with_color(TextColor::Accent);
        auto names = Column::new_();
        names->with_spacing(4);
        names->push(sized_text(facts.hostname, 20));
        names->push(secondary_line(facts.os_name, 12));
        auto row = Row::new_();
        row->with_spacing(16);
        row->push(std::move(icon));
        row->push(std::move(names));
        cards.push_back(Card::new_(std::move(row)));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(label_value_row("Person", facts.identity_name.value_or("Not connected")));
        rows.push_back(label_value_row("Identity", identity_fingerprint(facts)));
        rows.push_back(caption_text(
            "This is the identity selected for the current workspace. Apps receive its public "
            "profile; private signing material stays outside the sandbox."));
        cards.push_back(boxed_card("Workspace identity", section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(caption_text(
            "Create an encrypted portable copy of your identity. Vyrn asks for a passphrase, lets "
            "you choose where to save it, and verifies the copy before confirming success."));
        // The button exists only if the tool was found when the facts were read; a tool installed
        // later shows up once the page is built again.
        if (facts.identity_backup_installed) {
            auto button = Button::new_("about.identity-backup.button", "Create encrypted backup…");
            button->with_fixed_size(236, 40);
            rows.push_back(tool_button(std::move(button), resources::open_identity_backup_tool,
                                       "Identity backup opened in its own window."));
        } else {
            // Nothing to press that would only fail.
            rows.push_back(label_value_row("Backup tool", "Not installed"));
        }
        cards.push_back(boxed_card("Identity backup", section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(label_value_row("OS", facts.os_name));
        rows.push_back(label_value_row("Kernel", facts.kernel));
        rows.push_back(label_value_row("Architecture", facts.architecture));
        rows.push_back(label_value_row("Uptime", facts.uptime));
        cards.push_back(boxed_card("System", section_column(std::move(rows))));
    }
    {
        std::vector<WidgetPtr> rows;
        rows.push_back(label_value_row("Processor", facts.processor));
        rows.push_back(label_value_row("Memory", facts.memory));
        cards.push_back(boxed_card("Hardware", section_column(std::move(rows))));
    }
    return section_column_wide(std::move(cards));
}

// Reads the facts afresh on each call and before any widget is made, so the uptime shown is the
// one at that moment.
WidgetPtr build_about_section() { return about_content(read_system_facts()); }

}  // namespace settings::sections::about
