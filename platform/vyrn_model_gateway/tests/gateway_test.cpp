#include "vyrn_model_gateway/gateway.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace gw = vyrn_model_gateway;

namespace {

class Gateway : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("gateway-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(base_);
        for (const char* n : {"HOME", "XDG_DATA_HOME"})
            if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
        ::setenv("HOME", base_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        for (auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
        fs::remove_all(base_);
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool clear_text_anywhere(std::string_view needle) {
        for (auto& e : fs::recursive_directory_iterator(base_))
            if (e.is_regular_file() && slurp(e.path()).find(needle) != std::string::npos)
                return true;
        return false;
    }

    fs::path base_;
    std::vector<std::pair<std::string, std::string>> saved_;
    static inline int counter_ = 0;
};

TEST_F(Gateway, KeyIsStoredSealedAndRemoved) {
    const std::string key = "sk-ant-test-0123456789abcdef";
    EXPECT_EQ(gw::secret_configured("anthropic-1"), false);
    ASSERT_TRUE(gw::set_api_key("anthropic-1", "  " + key + "\n").has_value());
    ASSERT_TRUE(gw::set_api_key("other", "k2").has_value());
    EXPECT_EQ(gw::secret_configured("anthropic-1"), true);
    auto stored = gw::api_key("anthropic-1");
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->view(), key);  // surrounding white space dropped

    auto dir = base_ / "data" / "vyrn" / "model-gateway";
    EXPECT_EQ(*gw::vault_dir(), dir);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "keys.enc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "keys.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(clear_text_anywhere(key));

    ASSERT_TRUE(gw::set_api_key("anthropic-1", "replacement-key").has_value());
    EXPECT_EQ((*gw::api_key("anthropic-1"))->view(), "replacement-key");

    ASSERT_TRUE(gw::remove_api_key("anthropic-1").has_value());
    EXPECT_EQ(gw::secret_configured("anthropic-1"), false);
    EXPECT_EQ(gw::secret_configured("other"), true);
    EXPECT_TRUE(gw::remove_api_key("never-stored").has_value());
    EXPECT_FALSE(clear_text_anywhere("replacement-key"));
}

TEST_F(Gateway, BadKeysAndIdsAreRefused) {
    struct Case {
        std::string id, key, error;
    };
    for (const auto& c : std::vector<Case>{
             {"p", "", "API key is empty"},
             {"p", " \t\n", "API key is empty"},
             {"p", "abc\ndef", "API key contains control characters"},
             {"../p", "k", "invalid provider id: it contains a path separator"},
             {"..", "k", "invalid provider id: it contains \"..\""},
             {std::string("p\0q", 3), "k", "invalid provider id: it contains a NUL character"},
             {"", "k", "invalid provider id: it is empty"},
         }) {
        auto r = gw::set_api_key(c.id, c.key);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_FALSE(gw::remove_api_key("a/b").has_value());
    EXPECT_FALSE(gw::secret_configured("a/b").has_value());
    EXPECT_FALSE(fs::exists(base_ / "data" / "vyrn" / "model-gateway" / "keys.enc"));
}

TEST_F(Gateway, UnreadableVaultIsAnErrorAndLeftAlone) {
    ASSERT_TRUE(gw::set_api_key("p", "first-key").has_value());
    auto file = base_ / "data" / "vyrn" / "model-gateway" / "keys.enc";
    std::string bytes = slurp(file);
    bytes[bytes.size() - 3] ^= 0x01;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    EXPECT_FALSE(gw::secret_configured("p").has_value());
    auto set = gw::set_api_key("q", "second-key");
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(set.error().text().starts_with("the provider key vault could not be read"))
        << set.error().text();
    EXPECT_FALSE(gw::remove_api_key("p").has_value());
    EXPECT_EQ(slurp(file), bytes);
}

TEST_F(Gateway, NoDataDirectoryIsAnError) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_FALSE(gw::vault_dir().has_value());
    auto r = gw::set_api_key("p", "k");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(gw::secret_configured("p").has_value());
}

}  // namespace
