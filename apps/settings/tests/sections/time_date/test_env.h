#pragma once
// A small tz database for the Time & Date tests: a zone table of six placed zones, a zone list
// (tzdata.zi) and the compiled zone files of those zones and UTC, copied from the system's
// tzdata. Pointed at by TZDIR while a TzFixture lives.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace time_date_test {

// The zones of the fixture's table, as the table writes them.
inline constexpr const char* kZoneTable =
    "# tzdb timezone descriptions, a few of them\n"
    "#\n"
    "AR\t-3436-05827\tAmerica/Argentina/Buenos_Aires\tBuenos Aires (BA, CF)\n"
    "US\t+404251-0740023\tAmerica/New_York\tEastern (most areas)\n"
    "GB,GG,IM,JE\t+513030-0000731\tEurope/London\n"
    "DE,DK,NO,SE,SJ\t+5230+01322\tEurope/Berlin\tmost of Germany\n"
    "JP\t+353916+1394441\tAsia/Tokyo\n"
    "AU\t-3352+15113\tAustralia/Sydney\tNew South Wales (most areas)\n";

// Every installed id of the fixture, sorted.
inline const std::vector<std::string> kInstalled = {"America/Argentina/Buenos_Aires",
                                                    "America/New_York",
                                                    "Asia/Tokyo",
                                                    "Australia/Sydney",
                                                    "Europe/Berlin",
                                                    "Europe/London",
                                                    "UTC"};

class TzFixture {
  public:
    explicit TzFixture(const std::filesystem::path& dir) : dir_(dir) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_);
        std::ofstream(dir_ / "zone1970.tab") << kZoneTable;
        std::ofstream zi(dir_ / "tzdata.zi");
        for (const auto& id : kInstalled) {
            zi << "Z " << id << " 0 - UTC\n";
            const fs::path from = fs::path("/usr/share/zoneinfo") / id;
            fs::create_directories((dir_ / id).parent_path());
            std::error_code ec;
            fs::copy_file(from, dir_ / id, fs::copy_options::overwrite_existing, ec);
            if (ec) missing_ = from.string();
        }
        const char* old = std::getenv("TZDIR");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TZDIR", dir_.c_str(), 1);
    }
    ~TzFixture() {
        if (saved_)
            ::setenv("TZDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TZDIR");
    }
    TzFixture(const TzFixture&) = delete;
    TzFixture& operator=(const TzFixture&) = delete;

    // The system zone file that could not be copied (tzdata missing), empty when all were.
    const std::string& missing() const { return missing_; }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::optional<std::string> saved_;
    std::string missing_;
};

}  // namespace time_date_test
