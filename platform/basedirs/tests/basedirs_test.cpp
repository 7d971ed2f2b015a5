/*
 * Checks the order of fallbacks by changing the real environment of the test process and calling
 * the lookups after each change. This works because the lookups keep no cached values. The
 * variables outlive a test body, so each test sets or clears values before it relies on them, and
 * the second one removes its system root at the end.
 */
#include "basedirs/basedirs.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Runs in two stages: first with HOME set, to show which variables override it, then with HOME
// removed, to show that the lookups end in nullopt rather than in a relative path.
TEST(Basedirs, XdgVariablesThenHomeThenNone) {
    ::setenv("HOME", "/home/ada", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // relative values are ignored
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    // HOME is set as well, so this shows that an absolute XDG value takes precedence.
    EXPECT_EQ(basedirs::config_dir(), std::filesystem::path("/cfg"));
    // The relative value counts as unset, so the result is built from HOME and not from the
    // working directory.
    EXPECT_EQ(basedirs::data_dir(), std::filesystem::path("/home/ada/.local/share"));
    EXPECT_EQ(basedirs::state_dir(), std::filesystem::path("/home/ada/.local/state"));
    // HOME is still set here, which proves that the runtime directory has no fallback under it.
    EXPECT_EQ(basedirs::runtime_dir(), std::nullopt);

    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(basedirs::config_dir(), std::nullopt);
    EXPECT_EQ(basedirs::cache_dir(), std::nullopt);
}

TEST(Basedirs, SystemFilesAreReadUnderTheSystemRootWhenOneIsSet) {
    ::unsetenv("VYRN_SYSTEM_ROOT");
    EXPECT_EQ(basedirs::system_file("/etc/passwd"), std::filesystem::path("/etc/passwd"));
    ::setenv("VYRN_SYSTEM_ROOT", "relative/root", 1);  // ignored, as relative XDG values are
    // A relative root leaves the path as it was, just like an unset one.
    EXPECT_EQ(basedirs::system_file("/etc/passwd"), std::filesystem::path("/etc/passwd"));
    ::setenv("VYRN_SYSTEM_ROOT", "/tmp/fixture", 1);
    // The whole absolute path is kept below the root, including its etc folder, so a fixture tree
    // mirrors the layout of the real machine.
    EXPECT_EQ(basedirs::system_file("/etc/passwd"),
              std::filesystem::path("/tmp/fixture/etc/passwd"));
    EXPECT_EQ(basedirs::system_file("/usr/lib/os-release"),
              std::filesystem::path("/tmp/fixture/usr/lib/os-release"));
    ::unsetenv("VYRN_SYSTEM_ROOT");
}
