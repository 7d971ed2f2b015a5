// Damaged files this process kept aside, for the program to tell the person: a line in a log
// is read by nobody who uses the window, and settings that went back to their defaults without
// a word look like settings that were lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace safewrite {

struct KeptAside {
    std::filesystem::path path;     // the file that was damaged
    std::filesystem::path kept_as;  // where its bytes are kept
    bool operator==(const KeptAside&) const = default;
};

// Called wherever a damaged file is kept aside (move_aside and the copy kept by read_stored
// note theirs themselves).
void note_kept_aside(const std::filesystem::path& path, const std::filesystem::path& kept_as);
// Every file noted so far, oldest first.
std::vector<KeptAside> kept_aside();
// How many have been noted: a reader compares it with what it saw last.
std::uint64_t kept_aside_count();
// Called after every note, on the thread that noted it (a program wakes its window). An empty
// function removes it.
void on_kept_aside(std::function<void()> listener);

}  // namespace safewrite
