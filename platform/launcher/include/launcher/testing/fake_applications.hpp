#pragma once
// Installed applications for tests: desktop entries in a private data folder's "applications"
// (put that folder in XDG_DATA_HOME or XDG_DATA_DIRS) whose program only records that it was
// started. Each start appends one line to the folder's "starts" file: the entry's desktop id
// and the arguments it got, joined by '|' ("org.example.Tool|--connection=Office|--edit").

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace launcher::testing {

class FakeApplications {
  public:
    // `data_dir` is the data folder: entries go to its "applications" folder.
    explicit FakeApplications(std::filesystem::path data_dir) : dir_(std::move(data_dir)) {
        std::filesystem::create_directories(dir_ / "applications");
        const auto recorder = dir_ / "record-start";
        std::ofstream(recorder) << "#!/bin/sh\nline=\"$1\"\nshift\nfor a in \"$@\"; do "
                                   "line=\"$line|$a\"; done\nprintf '%s\\n' \"$line\" >> \""
                                << starts_file().string() << "\"\n";
        ::chmod(recorder.c_str(), 0755);
    }

    // An application entry `id` named `name` whose program records its starts; `more` holds
    // further lines of its group ("Categories=...\n").
    void add(const std::string& id, const std::string& name, const std::string& more = "") const {
        std::ofstream(dir_ / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=\""
            << (dir_ / "record-start").string() << "\" " << id << " %U\n"
            << more;
    }
    // An entry written as given.
    void write(const std::string& id, const std::string& text) const {
        std::ofstream(dir_ / "applications" / (id + ".desktop")) << text;
    }
    void remove(const std::string& id) const {
        std::filesystem::remove(dir_ / "applications" / (id + ".desktop"));
    }

    std::vector<std::string> starts() const {
        std::ifstream in(starts_file());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The starts once there are at least `n` (the programs run on their own), or those there
    // are when `bound` has passed.
    std::vector<std::string> wait_for_starts(
        std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        const auto until = std::chrono::steady_clock::now() + bound;
        auto got = starts();
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = starts();
        }
        return got;
    }
    std::filesystem::path starts_file() const { return dir_ / "starts"; }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};

}  // namespace launcher::testing
