#pragma once
// Starting an installed application from its desktop entry, as a desktop's launcher does: the
// Exec line by the Desktop Entry rules, run directly (never through a shell), detached from
// the caller.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appentries/desktop.h"

namespace launcher::launch {

struct LaunchError {
    std::string message;
    const std::string& display() const { return message; }
};

// The command line of an entry: its Exec words with the field codes expanded (no files or
// URLs are passed, so %f %F %u %U give nothing; %i gives "--icon" and the icon when there is
// one, %c the name, %k the entry's file, %% a percent sign; the deprecated %d %D %n %N %v %m
// give nothing), followed by `args`. An error for an entry without Exec, quoting that does
// not parse or a field code that is not one of these.
std::expected<std::vector<std::string>, LaunchError> command_line(
    const appentries::desktop::DesktopEntry& entry, const std::vector<std::string>& args = {});

// The application entry with this desktop id in the application folders, the first folder
// that holds the id winning (an entry hidden there hides the id); none for an id that is not
// a plain name ([A-Za-z0-9._+-], not starting with '.').
std::optional<appentries::desktop::DesktopEntry> find_entry(std::string_view desktop_id);

// Whether the entry can be started here: an application with an Exec line whose program (and
// TryExec program, when given) is installed, not meant for a terminal.
bool startable(const appentries::desktop::DesktopEntry& entry);

// Starts the application of `desktop_id` with `args` after its own arguments, in a session of
// its own with its standard streams on /dev/null, and returns once it has started (it is
// reaped when it ends). An error names what is missing: "<id> is not installed", the
// program that was not found, or why it could not start.
std::expected<void, LaunchError> launch(std::string_view desktop_id,
                                        const std::vector<std::string>& args = {});

}  // namespace launcher::launch
