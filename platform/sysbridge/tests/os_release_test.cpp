/*
 * Checks how pretty_name picks a value out of os-release text and which path system_file chooses.
 * The parser is fed strings directly; the lookup works on a tree under VYRN_SYSTEM_ROOT that grows
 * step by step, so each added file must change both the chosen path and the name read from it.
 */
#include <gtest/gtest.h>

#include <backends/testing/process.hpp>
#include <filesystem>
#include <fstream>
#include <sysbridge/os_release.hpp>

namespace sysbridge::os_release {
namespace {

TEST(OsRelease, PrettyNameQuotesAndFallThrough) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    // Quotes are stripped in both kinds, so "'Vyrn both'" loses two pairs. A value that is only a
    // quote leaves nothing and counts as no name, and a byte that is not UTF-8 becomes U+FFFD.
    const Case cases[] = {
        {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Vyrn OS 3'\n", "Vyrn OS 3"},
        {"PRETTY_NAME=\"'Vyrn both'\"\n", "Vyrn both"},
        {"  PRETTY_NAME=Plain  \r\n", "Plain"},
        // An empty value gives way to a later line.
        {"PRETTY_NAME=\"\"\nPRETTY_NAME=Second\n", "Second"},
        {"PRETTY_NAME=\"'\"\n", std::nullopt},
        {"NAME=Debian\n", std::nullopt},
        {"", std::nullopt},
        {"XPRETTY_NAME=No\n", std::nullopt},
        {"PRETTY_NAME=Bad \xff byte\n", "Bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(pretty_name(c.text), c.name) << c.text;
}

TEST(OsRelease, TheMachinesFileIsEtcThenUsrLib) {
    const auto dir = backends::testing::make_private_dir("vyrn-os-release");
    ASSERT_TRUE(dir);
    const auto root = *dir / "root";
    backends::testing::ScopedEnv env;
    env.set("VYRN_SYSTEM_ROOT", root.string());
    // With neither file present the etc path is still the answer.
    EXPECT_EQ(system_file(), root / "etc/os-release");
    EXPECT_EQ(read_pretty_name(), std::nullopt);

    std::filesystem::create_directories(root / "usr/lib");
    std::ofstream(root / "usr/lib/os-release") << "PRETTY_NAME=\"Vendor Default\"\n";
    EXPECT_EQ(system_file(), root / "usr/lib/os-release");
    EXPECT_EQ(read_pretty_name(), "Vendor Default");

    // The usr/lib file stays in place, so the changed answer proves that etc wins.
    std::filesystem::create_directories(root / "etc");
    std::ofstream(root / "etc/os-release") << "NAME=Local\nPRETTY_NAME=\"Local Edition\"\n";
    EXPECT_EQ(system_file(), root / "etc/os-release");
    EXPECT_EQ(read_pretty_name(), "Local Edition");
    std::filesystem::remove_all(*dir);
}

}  // namespace
}  // namespace sysbridge::os_release
