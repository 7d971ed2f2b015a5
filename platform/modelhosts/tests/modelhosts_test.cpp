/*
 * Checks provider storage and editing against real files in a throwaway directory. The fixture
 * points HOME and XDG_CONFIG_HOME there, so load() and save() run their normal path lookup without
 * touching the person's own configuration. The tests cover the round trip, damaged and unreadable
 * files, a missing configuration directory, the profile helpers, editing by id, and validation
 * messages.
 */
#include "modelhosts/modelhosts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "safewrite/testing/damage.hpp"

namespace fs = std::filesystem;
using namespace modelhosts;

namespace {

// Gives each test its own home directory and puts the environment back afterwards. As the
// environment belongs to the whole process, these tests cannot run side by side on threads.
class ModelHosts : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id separates test programs running at once, and the counter separates tests
        // within one program.
        base_ = fs::temp_directory_path() /
                ("modelhosts-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(base_);
        // Only variables that were set are remembered. One that was unset has no entry here and so
        // stays unset after TearDown().
        for (const char* n : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
        ::setenv("HOME", base_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
        // Spelled out instead of taken from path(), so that the tests also check where the file is
        // placed.
        file_ = base_ / "config" / "vyrn" / "model-providers.json";
    }
    void TearDown() override {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        // Comes after both variables are unset, so only the remembered ones return.
        for (auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
        fs::remove_all(base_);
    }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // proves that the file exists.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A profile that passes validation as it stands: hosted, enabled, https and with no model
    // selected.
    static ProviderProfile profile(std::string id,
                                   std::string endpoint = "https://api.example.com/v1") {
        ProviderProfile p;
        p.id = std::move(id);
        p.label = "Example";
        p.endpoint = std::move(endpoint);
        return p;
    }

    fs::path base_, file_;
    std::vector<std::pair<std::string, std::string>> saved_;
    // Shared by all tests of the fixture, since each test gets a new fixture object.
    static inline int counter_ = 0;
};

TEST_F(ModelHosts, SaveAndLoadRoundTrip) {
    // Nothing has been saved yet, so a missing file has to read as an empty configuration.
    EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});
    ProviderConfig cfg;
    auto a = ProviderProfile::hosted(ProviderProtocol::anthropic);
    // Filled by position: id, label, version, vision, face_recognition, context_window, chat.
    // Reordering the struct's members would change what this line means.
    a.models.push_back({"claude-x", "Claude X", "2", true, false, 200000, true});
    a.selected_model = "claude-x";
    ASSERT_TRUE(cfg.upsert(a).has_value());
    ASSERT_TRUE(cfg.upsert(ProviderProfile::local_vllm()).has_value());
    cfg.default_provider = a.id;
    ASSERT_TRUE(ProviderConfig::save(cfg).has_value());
    EXPECT_EQ(ProviderConfig::path(), file_);
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ProviderConfig::load(), cfg);
    auto text = slurp(file_);
    // The raw text is examined too, because a round trip would still succeed if the stored names
    // changed in both directions at once.
    EXPECT_NE(text.find("\"protocol\": \"anthropic\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"locality\": \"this_device\""), std::string::npos);
}

TEST_F(ModelHosts, DamagedFileIsKeptAsideAndLoadGivesEmpty) {
    fs::create_directories(file_.parent_path());
    // Well-formed JSON with an unknown protocol. The only profile cannot be decoded, so nothing is
    // rescued and no file is written back.
    std::ofstream(file_) << R"({"profiles":[{"id":"x","protocol":"gopher"}]})";
    EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});
    EXPECT_FALSE(fs::exists(file_));
    const fs::path aside = file_.string() + ".bad";
    EXPECT_EQ(slurp(aside), R"({"profiles":[{"id":"x","protocol":"gopher"}]})");
    // A save after the damage creates a new file and must leave the kept one alone.
    ASSERT_TRUE(ProviderConfig::save(ProviderConfig{}).has_value());
    EXPECT_TRUE(fs::exists(aside));
    // A second damaged file is kept beside the first, which stays as it was.
    std::ofstream(file_) << "{\"profiles\": [";
    // This time the text itself breaks off, and ".bad" is taken, so the copy goes to ".bad.1".
    EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});
    EXPECT_EQ(slurp(file_.string() + ".bad.1"), "{\"profiles\": [");
    EXPECT_EQ(slurp(aside), R"({"profiles":[{"id":"x","protocol":"gopher"}]})");
}

// Only what cannot be read for now is an error that leaves the file where it is (a directory in
// its place may hold anything). A damaged file is kept aside under a number, the providers it
// still holds are written back, and the next change goes on.
TEST_F(ModelHosts, CheckedLoadKeepsDamageAsideAndGoesOn) {
    EXPECT_EQ(ProviderConfig::load_checked(), ProviderConfig{});  // no file yet
    ProviderConfig cfg;
    ASSERT_TRUE(cfg.upsert(profile("p1")).has_value());
    ASSERT_TRUE(cfg.upsert(profile("p2")).has_value());
    cfg.default_provider = "p2";
    ASSERT_TRUE(ProviderConfig::save(cfg).has_value());
    EXPECT_EQ(ProviderConfig::load_checked(), cfg);
    // Text of a good file with two profiles, which the first case below cuts short.
    const std::string sound = slurp(file_);

    ProviderConfig only_p1;
    ASSERT_TRUE(only_p1.upsert(profile("p1")).has_value());
    // The text put on disk, and the configuration that must be rescued from it.
    struct Case {
        const char* name;
        std::string text;
        ProviderConfig kept;
    };
    // The first cut ends right after the characters "p2 with their opening quote, since adding 3
    // to the match position leaves out the closing one. The second profile is therefore broken in
    // the middle of its id.
    const std::vector<Case> cases = {
        // The second profile and the default naming it are lost; the first stays.
        {"cut short", sound.substr(0, sound.find("\"p2\"") + 3), only_p1},
        {"a profile that does not read", R"({"profiles":[{"id":"x","protocol":"gopher"}]})", {}},
        {"not JSON", "{\"profiles\": [", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty directory so that the kept file is named ".bad" in each case, not
        // ".bad.1".
        fs::remove_all(file_.parent_path());
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << c.text;
        auto loaded = ProviderConfig::load_checked();
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
        // An empty expectation means that nothing could be rescued, which still counts as a
        // successful load.
        EXPECT_EQ(*loaded, c.kept);
        EXPECT_EQ(slurp(file_.string() + ".bad"), c.text);
        // A change goes on, over what was kept.
        ProviderConfig next = *loaded;
        ASSERT_TRUE(next.upsert(profile("p3")).has_value());
        ASSERT_TRUE(ProviderConfig::save(next).has_value());
        EXPECT_EQ(ProviderConfig::load_checked(), next);
        // The later save and load must not disturb the kept copy.
        EXPECT_EQ(slurp(file_.string() + ".bad"), c.text);
    }

    // A FIFO: refused at once, kept aside like damage.
    fs::remove_all(file_.parent_path());
    {
        safewrite::testing::FifoInPlace fifo(file_);
        ASSERT_TRUE(fifo.made());
        EXPECT_EQ(ProviderConfig::load_checked(), ProviderConfig{});
        EXPECT_TRUE(fs::is_fifo(file_.string() + ".bad"));
        // Opening a FIFO for reading normally blocks until a writer appears, so a load that simply
        // opened it could hang.
        EXPECT_FALSE(fifo.was_waited_on());
    }

    // A directory: an error, and left where and as it is.
    fs::remove_all(file_.parent_path());
    // Makes a directory at the file's own path, with a child that shows whether its contents were
    // left alone.
    fs::create_directories(file_ / "inside");
    auto loaded = ProviderConfig::load_checked();
    ASSERT_FALSE(loaded.has_value());
    // Only the beginning is compared, as the rest is the system's own error text.
    EXPECT_TRUE(loaded.error().text().starts_with("the provider file could not be read: "))
        << loaded.error().text();
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
    // No entry beside it may carry ".bad" in its name, which shows that nothing was moved aside.
    for (auto& e : fs::directory_iterator(file_.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".bad"), std::string::npos);
}

TEST_F(ModelHosts, NoConfigurationDirectory) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With both variables gone path() has no value: loading gives an empty configuration, while
    // saving has to fail. TearDown() restores the environment.
    EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});
    auto saved = ProviderConfig::save(ProviderConfig{});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), "no configuration directory");
}

TEST_F(ModelHosts, ProfileConstructorsAndLabels) {
    auto a = ProviderProfile::hosted(ProviderProtocol::anthropic);
    auto b = ProviderProfile::hosted(ProviderProtocol::anthropic);
    auto o = ProviderProfile::hosted(ProviderProtocol::openai_compatible);
    // Same protocol, so only the random suffix can tell the two ids apart.
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(a.id.starts_with("anthropic-"));
    EXPECT_TRUE(a.endpoint.starts_with("https://"));
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.locality, ProviderLocality::hosted);
    EXPECT_EQ(o.protocol, ProviderProtocol::openai_compatible);
    EXPECT_FALSE(a.is_local_vllm_candidate());
    auto local = ProviderProfile::local_vllm();
    EXPECT_TRUE(local.is_local_vllm_candidate());
    EXPECT_FALSE(local.enabled);

    a.label = "  Work Claude ";
    EXPECT_EQ(a.display_label(), "Work Claude");
    // Blanks only, so the protocol's label takes over.
    a.label = "   ";
    EXPECT_EQ(a.display_label(), "Anthropic");
    EXPECT_EQ(wire_text(ProviderProtocol::openai_compatible), "openai-compatible");
    EXPECT_EQ(label(ProviderLocality::private_network), "Private network");
}

TEST_F(ModelHosts, UpsertRemoveAndIds) {
    ProviderConfig cfg;
    ASSERT_TRUE(cfg.upsert(profile("a")).has_value());
    ASSERT_TRUE(cfg.upsert(profile("b")).has_value());
    auto changed = profile("a");
    changed.label = "Changed";
    ASSERT_TRUE(cfg.upsert(changed).has_value());
    // Still two profiles, and the changed one is still first: it was replaced where it stood, not
    // removed and appended.
    ASSERT_EQ(cfg.profiles.size(), 2u);
    EXPECT_EQ(cfg.profiles[0].label, "Changed");
    cfg.default_provider = "a";
    cfg.remove("a");
    EXPECT_EQ(cfg.find("a"), nullptr);
    // Removing the provider that was the default must clear the default too.
    EXPECT_FALSE(cfg.default_provider.has_value());
    // The last id is built with an explicit length of 3; without it the string would end at the
    // NUL and be the acceptable id "a".
    for (std::string bad :
         {std::string(""), std::string("x/y"), std::string("../../x"), std::string("a\0b", 3)})
        EXPECT_FALSE(cfg.upsert(profile(bad)).has_value()) << bad;
    // Only "b" is left, so none of the refused ids got into the list.
    EXPECT_EQ(cfg.profiles.size(), 1u);
}

TEST_F(ModelHosts, ValidationErrors) {
    // The faultless starting point for the cases below. Each of them changes one thing, so a
    // single message can be expected.
    ProviderConfig clean;
    auto ok = profile("ok");
    ok.models.push_back({"m", "m", std::nullopt, false, false, 0, true});
    ok.selected_model = "m";
    ASSERT_TRUE(clean.upsert(ok).has_value());
    auto local = ProviderProfile::local_vllm();  // plain http on loopback is fine for local
    ASSERT_TRUE(clean.upsert(local).has_value());
    clean.default_provider = "ok";
    EXPECT_TRUE(clean.validation_errors().empty());

    // A change applied to a copy of the clean configuration, and the exact message it must cause.
    struct Case {
        const char* name;
        std::function<void(ProviderConfig&)> change;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"duplicate", [](ProviderConfig& c) { c.profiles.push_back(c.profiles[0]); },
              "provider id \"ok\" is used more than once"},
             {"no name", [](ProviderConfig& c) { c.profiles[0].label = " "; },
              "\"OpenAI-compatible\" has no name"},
             {"no endpoint", [](ProviderConfig& c) { c.profiles[0].endpoint = ""; },
              "\"Example\" has no endpoint"},
             {"plain http hosted",
              [](ProviderConfig& c) { c.profiles[0].endpoint = "http://api.example.com/v1"; },
              "the endpoint of \"Example\" must use HTTPS"},
             {"not a url", [](ProviderConfig& c) { c.profiles[0].endpoint = "api.example.com"; },
              "the endpoint of \"Example\" is not an http or https address"},
             {"missing default", [](ProviderConfig& c) { c.default_provider = "gone"; },
              "the default provider \"gone\" does not exist"},
             {"disabled default", [](ProviderConfig& c) { c.profiles[0].enabled = false; },
              "the default provider \"Example\" is disabled"},
             {"unlisted model", [](ProviderConfig& c) { c.profiles[0].selected_model = "other"; },
              "the model \"other\" of \"Example\" is not in its model list"},
         }) {
        // A fresh copy for each case keeps the changes from adding up.
        ProviderConfig cfg = clean;
        c.change(cfg);
        auto errors = cfg.validation_errors();
        // Exactly one message: a blank endpoint, for instance, must not be reported as a malformed
        // address as well.
        ASSERT_EQ(errors.size(), 1u) << c.name << ": " << (errors.empty() ? "" : errors[0].message);
        EXPECT_EQ(errors[0].message, c.message) << c.name;
    }
}

}  // namespace
