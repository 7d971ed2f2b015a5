// End to end for damaged stored files: the real vyrn-settings starts with a FIFO in place of
// every file it stores, answers other programs, reports each one, and still saves a change.
#include "action_host_e2e_env.h"
#include "safewrite/testing/damage.hpp"
#include "settings/sections/external_accounts/journal.h"

namespace {

using namespace settings_e2e;

class StoredFilesEndToEnd : public ActionHostEndToEnd {};

TEST_F(StoredFilesEndToEnd, AFifoInPlaceOfEveryStoredFileIsReportedAndTheProgramGoesOn) {
    const fs::path config = root_ / "config" / "vyrn";
    const fs::path accounts = root_ / "data" / "vyrn" / "accounts";
    const std::vector<fs::path> files = {
        settings_file(),
        config / "shortcuts.json",
        config / "desktop-controls.json",
        config / "model-providers.json",
        config / "theme.json",
        accounts / "accounts.json",
        accounts / std::string(settings::kMutationJournalFile),
        device_file(),
    };
    std::vector<std::unique_ptr<safewrite::testing::FifoInPlace>> fifos;
    for (const auto& f : files) {
        fifos.push_back(std::make_unique<safewrite::testing::FifoInPlace>(f));
        ASSERT_TRUE(fifos.back()->made()) << f;
    }

    start_serving();
    auto list = tool({"list"});
    EXPECT_EQ(list.status, 0) << list.output;
    auto theme = tool({"invoke", "settings.section:appearance", "theme", "choice=Nord"});
    EXPECT_EQ(theme.status, 0) << theme.output;
    // The change is saved: the settings document is a file again, holding it.
    EXPECT_TRUE(eventually([&] {
        return fs::is_regular_file(settings_file()) &&
               read_all(settings_file()).find("Nord") != std::string::npos;
    })) << read_all(root_ / "settings.log");

    const std::string log = read_all(root_ / "settings.log");
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        EXPECT_FALSE(fifos[i]->was_waited_on()) << "something blocked on it";
        // Reported: kept aside under a numbered name, or named in a warning.
        const bool kept = fs::is_fifo(files[i].string() + ".bad");
        EXPECT_TRUE(kept || log.find(files[i].string()) != std::string::npos) << log;
    }
}

}  // namespace
