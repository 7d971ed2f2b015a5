// End to end for damaged stored files: the real vyrn-settings starts with a FIFO or a huge file
// in place of every file it stores, answers other programs, reports each one, and still saves a
// change.
#include "action_host_e2e_env.h"
#include "safewrite/testing/damage.hpp"
#include "sections/external_accounts/journal.h"

namespace {

using namespace settings_e2e;

class StoredFilesEndToEnd : public ActionHostEndToEnd {
  protected:
    // Every file the program stores and reads back.
    std::vector<fs::path> stored_files() const {
        const fs::path config = root_ / "config" / "vyrn";
        const fs::path accounts = root_ / "data" / "vyrn" / "accounts";
        return {
            settings_file(),
            config / "shortcuts.json",
            config / "desktop-controls.json",
            config / "model-providers.json",
            config / "theme.json",
            accounts / "accounts.json",
            accounts / std::string(settings::sections::external_accounts::kMutationJournalFile),
            device_file(),
        };
    }
    // The program answers another program and saves a change: the settings document is a
    // file again, holding it.
    void expect_served_and_saved() {
        auto list = tool({"list"});
        EXPECT_EQ(list.status, 0) << list.output;
        auto theme = tool({"invoke", "settings.section:appearance", "theme", "choice=Nord"});
        EXPECT_EQ(theme.status, 0) << theme.output;
        EXPECT_TRUE(eventually([&] {
            return fs::is_regular_file(settings_file()) &&
                   read_all(settings_file()).find("Nord") != std::string::npos;
        })) << read_all(root_ / "settings.log");
    }
};

TEST_F(StoredFilesEndToEnd, AFifoInPlaceOfEveryStoredFileIsReportedAndTheProgramGoesOn) {
    const std::vector<fs::path> files = stored_files();
    std::vector<std::unique_ptr<safewrite::testing::FifoInPlace>> fifos;
    for (const auto& f : files) {
        fifos.push_back(std::make_unique<safewrite::testing::FifoInPlace>(f));
        ASSERT_TRUE(fifos.back()->made()) << f;
    }

    start_serving();
    expect_served_and_saved();

    const std::string log = read_all(root_ / "settings.log");
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        EXPECT_FALSE(fifos[i]->was_waited_on()) << "something blocked on it";
        // Reported: kept aside under a numbered name, or named in a warning.
        const bool kept = fs::is_fifo(files[i].string() + ".bad");
        EXPECT_TRUE(kept || log.find(files[i].string()) != std::string::npos) << log;
    }
}

// A 4 GiB file (sparse: it takes no room on disk) in place of every stored file, the program
// under a 3 GiB address-space limit: each file is kept aside or reported without being read
// whole, and the program starts, answers and saves. Read whole, one such file ended every start.
TEST_F(StoredFilesEndToEnd, AHugeFileInPlaceOfEveryStoredFileIsKeptAsideAndTheProgramStarts) {
    constexpr std::uintmax_t kHuge = std::uintmax_t{4} << 30;
    const std::vector<fs::path> files = stored_files();
    for (const auto& f : files) ASSERT_TRUE(safewrite::testing::make_sparse(f, kHuge)) << f;
    if (safewrite::testing::kAddressSpaceCanBeLimited) {
        if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is needed (util-linux)";
        launcher_ = {"/usr/bin/prlimit", "--as=" + std::to_string(std::uintmax_t{3} << 30), "--"};
    }

    start_serving();
    expect_served_and_saved();
    // Where no limit can apply (a sanitized build), the peak shows a whole read.
    EXPECT_LT(status_kib(app_.pid, "VmHWM").value_or(0), 1024 * 1024) << "a file was read whole";

    const std::string log = read_all(root_ / "settings.log");
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        const fs::path aside = f.string() + ".bad";
        std::error_code ec;
        const bool kept = fs::file_size(aside, ec) == kHuge;
        EXPECT_TRUE(kept || log.find(f.string()) != std::string::npos) << log;
    }
}

}  // namespace
