// The Agent Models section used as a person uses it: the whole window over a stand-in model
// manager on PATH, clicks aimed at the controls by name, and operations sent through the root
// widget.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "device_pane_window_env.h"
#include "keyboard_test_util.h"
#include "modelhosts/modelhosts.hpp"
#include "sections/agent_models/pane.h"
#include "sections/agent_models/test_env.h"
#include "settings/settings_action.h"
#include "vyrn_model_gateway/gateway.hpp"
#include "xvfb_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace agent_models_test;
using device_pane_test::DevicePaneWindow;
using device_pane_test::Window;
using settings::sections::agent_models::AgentModelsPane;
using vyrn_ui::AccessibilityRole;
using vyrn_ui::Key;

constexpr const char* kOp = "settings.agent-model-operation";

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class AgentModelsWindow : public DevicePaneWindow {
  protected:
    void SetUp() override {
        DevicePaneWindow::SetUp();
        manager_ = std::make_unique<FakeModelManager>(root() / "bin", root() / "manager");
    }
    FakeModelManager& manager() { return *manager_; }
    void no_manager() { fs::remove(root() / "bin" / "vyrn-model-manager"); }

    static std::unique_ptr<Window> agent_models_window() {
        auto w = std::make_unique<Window>(settings::launch_descriptor(), vyrn_ui::Size{1280, 900});
        w->settle();
        // The row is low in the sidebar: scroll the list to its end.
        w->wheel_at({120, 450}, 2000.0);
        w->settle();
        EXPECT_TRUE(w->click("Agent Models", AccessibilityRole::SidebarRow));
        EXPECT_TRUE(w->run_until(
            [&] {
                auto* p = pane_of<AgentModelsPane>(w->root());
                return p && p->model().loaded() && p->model().providers().has_value();
            },
            std::chrono::seconds(15)))
            << "Agent Models did not open";
        w->settle();
        return w;
    }
    static AgentModelsPane& pane(Window& w) { return *pane_of<AgentModelsPane>(w.root()); }
    static bool idle(Window& w) {
        const auto& m = pane(w).model();
        return !m.busy() && !m.refreshing() && !m.provider_work_running() &&
               !m.reading_providers() && !m.save_waiting();
    }
    static bool reveal(Window& w, std::string_view name,
                       std::optional<AccessibilityRole> role = std::nullopt) {
        return device_pane_test::reveal(w, name, role);
    }
    // Saving a key derives the vault's key first: seconds on a busy machine.
    static constexpr std::chrono::seconds kVaultWait{30};
    // Work on its way reads the vault: it waits as long as a save does.
    static bool click_when_shown(Window& w, std::string_view name) {
        w.run_until([&] { return idle(w); }, kVaultWait);
        w.settle();
        if (!w.run_until([&] { return reveal(w, name, AccessibilityRole::Button); }, kVaultWait))
            return false;
        return w.click(name, AccessibilityRole::Button);
    }
    // The labels and values of the whole accessibility tree, one line each.
    static std::string tree_text(Window& w) {
        std::string all;
        for (const auto& e : w.accessibility())
            all += e.node.label + "|" + e.node.value.value_or("") + "\n";
        return all;
    }
    // With VYRN_SHOTS_DIR set, the window is rendered there in a light and a dark
    // theme, to look at.
    static void shots(Window& w, const std::string& name) {
        const auto shots = window_test::shots_dir();
        if (!shots) return;
        const std::string dir = shots->string();
        for (const char* theme : {"Catppuccin Latte", "Vyrn Blue"}) {
            ASSERT_TRUE(settings::apply_settings_action(
                settings::SetSetting{"appearance.theme", std::string(theme)}, w.document()));
            w.turn();
            w.settle();
            EXPECT_TRUE(w.screenshot(std::string(dir) + "/" + name + "-" +
                                     (std::string(theme) == "Vyrn Blue" ? "dark" : "light") +
                                     ".png"));
        }
    }
    static fs::path provider_file() { return *modelhosts::ProviderConfig::path(); }
    static void write_hosted_provider() {
        modelhosts::ProviderConfig config;
        auto p = modelhosts::ProviderProfile::hosted(modelhosts::ProviderProtocol::anthropic);
        p.id = "p1";
        p.label = "Work";
        config.profiles = {p};
        ASSERT_TRUE(modelhosts::ProviderConfig::save(config));
    }

  private:
    std::unique_ptr<FakeModelManager> manager_;
};

TEST_F(AgentModelsWindow, SetupInstallsThePinnedPackageAndTheBarFollowsTheDownload) {
    auto w = agent_models_window();
    EXPECT_TRUE(w->find("Good fit"));
    ASSERT_TRUE(click_when_shown(*w, "Set up on this device"));
    // The confirmation shows what will be downloaded before anything changes.
    ASSERT_TRUE(reveal(*w,
                       "By continuing, you accept the model license at "
                       "https://models.example/license. Vyrn downloads the pinned snapshot "
                       "once and keeps inference on this device."));
    EXPECT_TRUE(manager().commands().empty());
    manager().serve(
        snapshot_json({model_json("org/qwen-7b", "Qwen 7B", downloading(1073741824, 4294967296))}));
    ASSERT_TRUE(click_when_shown(*w, "Accept license & download"));
    EXPECT_TRUE(w->run_until([&] { return !manager().commands().empty(); }));
    EXPECT_EQ(
        manager().commands(),
        std::vector<std::string>{"install --model org/qwen-7b --revision r1 --accept-license"});

    auto bar_value = [&]() -> std::optional<double> {
        for (const auto& e : w->accessibility())
            if (e.node.label == "Downloading Qwen 7B") return e.node.numeric_value;
        return std::nullopt;
    };
    EXPECT_TRUE(w->run_until([&] { return bar_value() == 0.25; })) << tree_text(*w);
    EXPECT_TRUE(w->find("1.0 GiB of 4.0 GiB downloaded · safe to leave this page"));
    shots(*w, "downloading");
    // The pane reads the service again while the download runs.
    manager().serve(
        snapshot_json({model_json("org/qwen-7b", "Qwen 7B", downloading(3221225472, 4294967296))}));
    EXPECT_TRUE(w->run_until([&] { return bar_value() == 0.75; })) << tree_text(*w);
    manager().serve(snapshot_json({model_json("org/qwen-7b", "Qwen 7B", ready(false))}));
    EXPECT_TRUE(w->run_until([&] {
        return reveal(*w,
                      "Installed and verified. Start it when you want agents to use it; stopped "
                      "models consume no accelerator memory.");
    }));
}

TEST_F(AgentModelsWindow, RemovalTakesTwoPressesButAnOperationActsAtOnce) {
    manager().serve(snapshot_json({model_json("org/qwen-7b", "Qwen 7B", ready(false)),
                                   model_json("b", "Beta", ready(true))}));
    auto w = agent_models_window();
    const std::string remove = "agent-models-remove-[org/qwen-7b]";
    ASSERT_TRUE(click_when_shown(*w, remove));
    EXPECT_TRUE(w->run_until([&] { return w->find("Confirm remove").has_value(); }));
    shots(*w, "confirm-remove");
    EXPECT_TRUE(manager().commands().empty());
    ASSERT_TRUE(click_when_shown(*w, remove));
    EXPECT_TRUE(w->run_until([&] { return !manager().commands().empty(); }));
    EXPECT_EQ(manager().commands(), std::vector<std::string>{"remove --model org/qwen-7b"});

    w->run_until([&] { return idle(*w); });
    EXPECT_EQ(through_root(*w, kOp, R"({"Remove":{"id":"b"}})"),
              "completed: Remove\u2026 request accepted by the local model manager");
    EXPECT_EQ(manager().commands().back(), "remove --model b");
    EXPECT_EQ(through_root(*w, kOp, R"({"Start":{"id":"gone"}})"),
              "failed: Start failed: the local model is not installed");
    manager().refuse("stop");
    EXPECT_EQ(through_root(*w, kOp, R"({"Stop":{"id":"b"}})"),
              "failed: Stop failed: model service refused stop");
    EXPECT_TRUE(
        w->run_until([&] { return reveal(*w, "Stop failed: model service refused stop"); }));
}

TEST_F(AgentModelsWindow, SaveKeyStoresTheKeyEmptiesTheFieldAndNeverShowsIt) {
    write_hosted_provider();
    auto w = agent_models_window();
    const std::string field = "agent-models-api-key-[p1]";
    const std::string secret = "sk-live-4f7a9c2e1b";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(reveal(*w, field));
    ASSERT_TRUE(w->click(field));
    w->settle();
    w->type(secret);
    w->settle();
    const std::string typed_tree = tree_text(*w);
    ASSERT_TRUE(click_when_shown(*w, "Save key"));
    const bool saved =
        w->run_until([&] { return reveal(*w, "API key saved in the Vyrn vault."); }, kVaultWait);
    const std::string after_tree = tree_text(*w);
    shots(*w, "providers");
    // An empty field is refused by the vault.
    const bool clicked_again = click_when_shown(*w, "Replace key");
    const bool refused = w->run_until(
        [&] { return reveal(*w, "API key was not saved: API key is empty"); }, kVaultWait);
    const std::string log =
        ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(saved) << after_tree;
    EXPECT_TRUE(clicked_again);
    EXPECT_TRUE(refused) << tree_text(*w);
    auto stored = vyrn_model_gateway::api_key("p1");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->view(), secret);
    // The field is empty and the key is nowhere a person or another program could read it.
    auto* input = dynamic_cast<vyrn_ui::widget::TextInput*>([&]() -> vyrn_ui::Widget* {
        std::function<vyrn_ui::Widget*(vyrn_ui::Widget&)> find =
            [&](vyrn_ui::Widget& x) -> vyrn_ui::Widget* {
            if (x.widget_id() == field) return &x;
            for (auto* c : x.children_mut())
                if (auto* f = find(*c)) return f;
            return nullptr;
        };
        return find(w->root());
    }());
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->text().empty());
    for (const auto& [what, text] :
         {std::pair{"tree while typed", typed_tree}, std::pair{"tree after saving", after_tree},
          std::pair{"tree now", tree_text(*w)}, std::pair{"log", log}})
        EXPECT_EQ(text.find(secret), std::string::npos) << what;
    EXPECT_EQ(slurp(provider_file()).find(secret), std::string::npos);
}

// A provider's stored key was given for its host: saving details that move the endpoint to
// another host first says so, then removes the key or keeps it as the person chooses; a move
// within the same host asks nothing.
TEST_F(AgentModelsWindow, MovingTheEndpointToAnotherHostAsksBeforeTheKeyGoes) {
    write_hosted_provider();
    ASSERT_TRUE(vyrn_model_gateway::set_api_key("p1", "sk-live-4f7a9c2e1b"));
    auto key_stored = [] {
        auto k = vyrn_model_gateway::api_key("p1");
        return k && k->has_value();
    };
    auto endpoint = [] {
        auto config = modelhosts::ProviderConfig::load_checked();
        return config && config->find("p1") ? config->find("p1")->endpoint : std::string();
    };
    auto w = agent_models_window();
    const std::string field = "agent-models-url-[p1]";
    auto set_endpoint = [&](std::string_view url) {
        ASSERT_TRUE(reveal(*w, field));
        ASSERT_TRUE(w->click(field));
        w->key(Key::End);
        w->key(Key::Home, vyrn_ui::Modifiers{.shift = true});
        w->type(url);
        w->settle();
    };
    const std::string told =
        "The endpoint moves from api.anthropic.com to models.example.net. The stored API key "
        "was given for api.anthropic.com: saving removes it from the vault unless you keep it "
        "for the new host.";

    // Cancelled: nothing saved, the key stays.
    set_endpoint("https://models.example.net/v1");
    ASSERT_TRUE(click_when_shown(*w, "Save details"));
    ASSERT_TRUE(w->run_until([&] { return reveal(*w, told); })) << tree_text(*w);
    shots(*w, "endpoint-move");
    ASSERT_TRUE(click_when_shown(*w, "Cancel"));
    EXPECT_TRUE(w->run_until([&] { return !w->find(told).has_value(); }));
    EXPECT_EQ(endpoint(), "https://api.anthropic.com/v1");
    EXPECT_TRUE(key_stored());

    // Kept: saved, and the key goes with the provider to the new host.
    ASSERT_TRUE(click_when_shown(*w, "Save details"));
    ASSERT_TRUE(click_when_shown(*w, "Save and keep the key"));
    ASSERT_TRUE(w->run_until([&] { return reveal(*w, "Provider details saved."); }, kVaultWait));
    EXPECT_EQ(endpoint(), "https://models.example.net/v1");
    EXPECT_TRUE(key_stored());

    // Another path on the same host asks nothing.
    set_endpoint("https://models.example.net/v2");
    ASSERT_TRUE(click_when_shown(*w, "Save details"));
    ASSERT_TRUE(
        w->run_until([&] { return endpoint() == "https://models.example.net/v2"; }, kVaultWait));
    EXPECT_TRUE(key_stored());

    // Removed: saved, and the key is gone from the vault.
    set_endpoint("https://other.example.org/v1");
    ASSERT_TRUE(click_when_shown(*w, "Save details"));
    ASSERT_TRUE(click_when_shown(*w, "Save and remove the key")) << tree_text(*w);
    ASSERT_TRUE(w->run_until([&] { return !key_stored(); }, kVaultWait));
    EXPECT_EQ(endpoint(), "https://other.example.org/v1");
    // The card learns it from the vault read again.
    EXPECT_TRUE(w->run_until([&] { return reveal(*w, "No API key stored."); }, kVaultWait));
}

// The form's "Save details" stores what is typed: a typed model joins the list as a model to
// talk to (as local models are), and an emptied name is stored and named among the problems.
TEST_F(AgentModelsWindow, SaveDetailsStoresTheFormAsTyped) {
    write_hosted_provider();
    auto w = agent_models_window();
    const std::string name = "agent-models-label-[p1]", model = "agent-models-model-[p1]";
    ASSERT_TRUE(reveal(*w, model));
    ASSERT_TRUE(w->click(model));
    w->type("claude-coder");
    ASSERT_TRUE(reveal(*w, name));
    ASSERT_TRUE(w->click(name));
    w->key(vyrn_ui::Key::End);
    w->key(vyrn_ui::Key::Backspace, vyrn_ui::Modifiers{.ctrl = true});
    w->settle();
    ASSERT_TRUE(click_when_shown(*w, "agent-models-save-provider-[p1]"));
    EXPECT_TRUE(w->run_until([&] { return reveal(*w, "Provider details saved."); }))
        << tree_text(*w);
    auto config = modelhosts::ProviderConfig::load_checked();
    ASSERT_TRUE(config);
    const auto* p = config->find("p1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->label, "");
    EXPECT_EQ(p->selected_model, "claude-coder");
    ASSERT_EQ(p->models.size(), 1u);
    EXPECT_EQ(p->models[0].id, "claude-coder");
    EXPECT_EQ(p->models[0].label, "claude-coder");
    EXPECT_TRUE(p->models[0].chat);
    EXPECT_TRUE(w->run_until([&] {
        for (const auto& e : w->accessibility())
            if (e.node.label.starts_with("Provider configuration: ") &&
                e.node.label.ends_with("has no name"))
                return true;
        return false;
    })) << tree_text(*w);
}

TEST_F(AgentModelsWindow, AProviderFileThatCannotBeReadIsReportedAndLeftAlone) {
    // A running local model would be registered, were the file readable.
    manager().serve(snapshot_json(
        {model_json("org/qwen-7b", "Qwen 7B", ready(true, "http://127.0.0.1:8000/v1"))}));
    // A directory in its place may hold anything: it is not the program's to move.
    fs::remove_all(provider_file());
    fs::create_directories(provider_file() / "x");
    {
        auto w = agent_models_window();
        EXPECT_TRUE(w->run_until([&] {
            for (const auto& e : w->accessibility())
                if (e.node.label.starts_with("Provider configuration: ") &&
                    e.node.label.find("the provider file could not be read: Is a directory") !=
                        std::string::npos)
                    return true;
            return false;
        })) << tree_text(*w);
        // Adding a provider is refused rather than saved over the file.
        ASSERT_TRUE(click_when_shown(*w, "Add Anthropic"));
        w->run_until([&] { return idle(*w); });
        w->settle();
        EXPECT_TRUE(fs::is_directory(provider_file() / "x"));
        for (auto& e : fs::directory_iterator(provider_file().parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".bad"), std::string::npos);
    }
    fs::remove_all(provider_file());
    // Readable again: the running endpoint becomes the local provider.
    auto w = agent_models_window();
    EXPECT_TRUE(w->run_until([&] {
        auto config = modelhosts::ProviderConfig::load_checked();
        return config && config->find("local-vllm") && config->find("local-vllm")->enabled;
    }));
}

// A damaged provider file does not block changes until someone removes it by hand: it is kept
// aside under a number, the providers it still holds stay, and adding one works at once.
TEST_F(AgentModelsWindow, ADamagedProviderFileIsKeptAsideAndChangesGoOn) {
    no_manager();
    write_hosted_provider();
    const std::string sound = slurp(provider_file());
    const std::string damaged = sound.substr(0, sound.rfind('}'));  // cut short at the end
    std::ofstream(provider_file(), std::ios::binary | std::ios::trunc) << damaged;
    auto w = agent_models_window();
    ASSERT_TRUE(click_when_shown(*w, "Add Anthropic"));
    EXPECT_TRUE(w->run_until([&] {
        auto config = modelhosts::ProviderConfig::load_checked();
        return config && config->profiles.size() == 2;
    }));
    EXPECT_EQ(slurp(provider_file().string() + ".bad"), damaged);
    auto config = modelhosts::ProviderConfig::load_checked();
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->find("p1")) << "the provider the damaged file still held is kept";
}

TEST_F(AgentModelsWindow, WithoutAModelManagerProvidersStayEditable) {
    no_manager();
    write_hosted_provider();
    auto w = agent_models_window();
    EXPECT_TRUE(w->find("Local model service unavailable"));
    EXPECT_FALSE(w->find("Recommended for this device"));
    shots(*w, "no-manager");
    ASSERT_TRUE(click_when_shown(*w, "Add Anthropic"));
    EXPECT_TRUE(w->run_until([&] {
        auto config = modelhosts::ProviderConfig::load_checked();
        return config && config->profiles.size() == 2;
    }));
    std::string new_id;
    const auto added = modelhosts::ProviderConfig::load_checked();
    ASSERT_TRUE(added);
    for (const auto& p : added->profiles)
        if (p.id != "p1") new_id = p.id;
    // The new provider shows, without leaving the section.
    EXPECT_TRUE(w->run_until([&] {
        int anthropic = 0;
        for (const auto& e : w->accessibility())
            if (e.node.label == "Use OpenAI-compatible") ++anthropic;
        return anthropic == 2;
    }));
    // The keyboard goes on in the new provider's first field, not the one already there.
    EXPECT_TRUE(keyboard_test::focused_is(*w, "agent-models-label-[" + new_id + "]"))
        << "the focus is on " << keyboard_test::focused(*w);
    ASSERT_TRUE(click_when_shown(*w, "agent-models-enabled-[p1]"));
    EXPECT_TRUE(w->run_until([&] {
        auto config = modelhosts::ProviderConfig::load_checked();
        return config && config->find("p1") && !config->find("p1")->enabled;
    }));
    EXPECT_EQ(through_root(*w, kOp, R"("StageAccelerator")"),
              "failed: Accelerator setup could not start: model service is unavailable: could "
              "not start vyrn-model-manager: No such file or directory");
}

// The real program on a private X server, clicked with real X events: the section found through
// the search field, then a provider added while no model manager is installed.
TEST_F(AgentModelsWindow, TheExecutableUnderXvfbAddsAProviderOnARealClick) {
    if (auto why = xvfb_test::missing()) GTEST_SKIP() << *why;
    no_manager();
    const std::string search_id = "settings.search";
    // Where the field, the row and the button are, from the same window built in-process at the
    // same size.
    vyrn_ui::Point search_at{}, row_at{}, add_at{};
    {
        Window w(settings::launch_descriptor(), {1280, 800});
        w.settle();
        auto search = w.find(search_id);
        ASSERT_TRUE(search);
        search_at = Window::centre_of(*search);
        ASSERT_TRUE(w.click(search_id));
        w.type("agent");
        w.settle();
        auto row = w.find("Agent Models", AccessibilityRole::SidebarRow);
        ASSERT_TRUE(row);
        row_at = Window::centre_of(*row);
        ASSERT_TRUE(w.click("Agent Models", AccessibilityRole::SidebarRow));
        w.run_until([&] {
            auto* p = pane_of<AgentModelsPane>(w.root());
            return p && p->model().loaded() && p->model().providers().has_value();
        });
        w.settle();
        auto add = w.find("Add Anthropic", AccessibilityRole::Button);
        ASSERT_TRUE(add);
        ASSERT_LT(add->rect.y1, 800);
        add_at = Window::centre_of(*add);
    }
    xvfb_test::Program program(root() / "vyrn-settings.log");
    if (!program.started()) GTEST_SKIP() << "Xvfb did not start on " << program.display();
    auto added = [] {
        auto config = modelhosts::ProviderConfig::load_checked();
        return config && !config->profiles.empty();
    };
    bool changed = false;
    if (program.mapped() && program.click(search_at) && program.type("agent")) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (program.click(row_at)) {
            // A click that came before the pane was drawn is tried once more.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            changed = program.click(add_at) && xvfb_test::within(std::chrono::seconds(4), added);
            if (!changed)
                changed =
                    program.click(add_at) && xvfb_test::within(std::chrono::seconds(6), added);
        }
    }
    program.stop();
    ASSERT_TRUE(program.mapped()) << "the Settings window never mapped on " << program.display();
    EXPECT_TRUE(changed) << "the program said:\n" << program.log();
}

}  // namespace
