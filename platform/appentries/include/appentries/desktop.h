#pragma once
// Reading freedesktop.org desktop entries (".desktop" files) of the machine.
// Exec lines are parsed for the program name only; nothing here ever runs them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appentries::desktop {

// The [Desktop Entry] group of one file, with the keys the panes use.
struct DesktopEntry {
    std::string id;  // desktop-file id: path under applications/ with "/" as "-"
    std::filesystem::path path;
    std::string type;  // "Application", "Link", ...
    std::string name;  // unlocalised Name
    std::optional<std::string> exec;
    // TryExec: a program that must be installed for the entry to count.
    std::optional<std::string> try_exec;
    std::optional<std::string> icon;
    std::optional<std::string> startup_wm_class;
    std::optional<std::string> vyrn_app_id;  // X-Vyrn-AppId
    bool no_display = false;
    bool hidden = false;
    bool terminal = false;                // Terminal=true: runs in a terminal
    std::vector<std::string> mime_types;  // MimeType=, in file order, empty items dropped
    std::vector<std::string> categories;  // Categories=, in file order, empty items dropped
};

// Parses the text of a desktop file. Returns nothing when the file has no
// [Desktop Entry] group or no Name. Localised keys (Name[de]) are ignored.
std::optional<DesktopEntry> parse(std::string_view text);

// Reads and parses one file (missing or unreadable: nothing).
std::optional<DesktopEntry> read_file(const std::filesystem::path& path);

// The program an Exec line starts: its first word, with quoting removed.
// Nothing when the line is empty or its quoting is broken.
std::optional<std::string> exec_program(std::string_view exec);

// The words of an Exec value (string escapes already undone, as DesktopEntry::exec holds it)
// by the Desktop Entry quoting rules: words part at spaces and tabs; a word in double quotes
// keeps its blanks, and within the quotes a backslash makes the next '"', '`', '$' or '\'
// literal. Field codes stay as they are. Nothing when a quote is not closed, is followed by
// more of the same word, or stands inside an unquoted word. Other characters the rules reserve
// for quoted words are taken as they stand: nothing here goes through a shell.
std::optional<std::vector<std::string>> exec_words(std::string_view exec);

// "applications" directories in precedence order: $XDG_DATA_HOME (or
// ~/.local/share), then each absolute entry of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share). Relative entries are ignored, as the base
// directory rules ask.
std::vector<std::filesystem::path> application_dirs();

// Every application entry that should be shown: Type=Application, not
// NoDisplay, not Hidden. When two directories hold the same id, the earlier
// directory wins (even when its entry is hidden: that is how a user hides a
// system entry). Sorted by id for a stable order. `visited`, when given, receives every
// directory read (the given ones that exist and those below them).
std::vector<DesktopEntry> scan_applications(const std::vector<std::filesystem::path>& dirs,
                                            std::vector<std::filesystem::path>* visited = nullptr);

// The MIME-type list split into URL schemes (x-scheme-handler/<scheme>) and
// plain media types.
struct HandledTypes {
    std::vector<std::string> schemes;
    std::vector<std::string> mime_types;
};
HandledTypes split_mime_types(const std::vector<std::string>& mime_types);

}  // namespace appentries::desktop
