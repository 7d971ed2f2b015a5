// The Devices & Sync settings saved through a fake privileged helper that records each run's
// arguments and standard input.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "safewrite/safewrite.h"
#include "safewrite/testing/held_commits.hpp"
#include "sections/devices_sync/apply_model.h"
#include "sections/devices_sync/test_env.h"
#include "vyrn_rt/watchdog.h"

namespace {

using device_mesh_test::MeshEnv;
namespace dm = settings::sections::devices_sync;
using Op = settings::sections::devices_sync::DeviceMeshOperation;
namespace fs = std::filesystem;

class MeshApply : public MeshEnv {
  protected:
    void SetUp() override {
        MeshEnv::SetUp();
        fake = root() / "fake";
        fs::create_directories(fake);
        pkexec = fake / "pkexec";
        std::ofstream(pkexec) << "#!/bin/sh\n"
                              << "d='" << fake.string() << "'\n"
                              << "i=$(ls \"$d/runs\" 2>/dev/null | wc -l)\n"
                              << "mkdir -p \"$d/runs/$i\"\n"
                              << "printf '%s\\n' \"$@\" > \"$d/runs/$i/argv\"\n"
                              << "cat > \"$d/runs/$i/stdin\"\n"
                              << "while [ -e \"$d/hold\" ]; do sleep 0.02; done\n"
                              << "cat \"$d/stderr\" >&2 2>/dev/null\n"
                              << "exit $(cat \"$d/exit-code\" 2>/dev/null || echo 0)\n";
        fs::permissions(pkexec, fs::perms::owner_all);
        write(root() / "config" / "vyrn" / "state.json",
              R"({"workspaces":[{"id":9,"name":"Notes"},{"id":7,"name":"Atlas"}]})");
    }
    dm::DeviceMeshSettings settings() const {
        dm::DeviceMeshSettings::Options o;
        o.programs.pkexec = pkexec.string();
        o.relay_config_path = root() / "relay.toml";
        return dm::DeviceMeshSettings(o, dm::read_mesh_files(o.relay_config_path));
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    int runs() const {
        std::error_code ec;
        if (!fs::exists(fake / "runs", ec)) return 0;
        return static_cast<int>(std::distance(fs::directory_iterator(fake / "runs"), {}));
    }
    std::string stdin_of(int run) const {
        return read_file(fake / "runs" / std::to_string(run) / "stdin");
    }
    // Polls until `n` reports came or ten seconds passed.
    static std::vector<dm::OperationReport> reports(dm::DeviceMeshSettings& s, std::size_t n) {
        std::vector<dm::OperationReport> out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            for (auto& r : s.poll()) out.push_back(std::move(r));
            if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }

    fs::path fake, pkexec;
};

TEST_F(MeshApply, AnAlwaysOnServerIsAppliedWithTheExactDocument) {
    auto s = settings();
    EXPECT_EQ(s.status_text(), "Not configured on this device");
    s.run(Op(Op::SetRole{"Always-on server"}), 100);
    EXPECT_EQ(s.status_text(), "Saving changes…");
    EXPECT_TRUE(s.take_reports().empty());  // not reported before the apply ends

    const auto got = reports(s, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].succeeded);
    EXPECT_EQ(got[0].message, dm::kMeshSavedText);
    EXPECT_EQ(s.status_text(), "Saved");
    ASSERT_EQ(runs(), 1);
    EXPECT_EQ(read_file(fake / "runs/0/argv"), "/usr/libexec/vyrn-home-peer-control\napply\n");
    EXPECT_EQ(
        stdin_of(0),
        R"({"identity_root":")" + identity_root.string() +
            R"(","role":"always-on","workspace_ids":[7,9],"replication":"full",)"
            R"("inbound_relay":true,"remote_control_relay":false,"app_serving":false,"compute":false})");
}

TEST_F(MeshApply, OperationsDuringAnApplyAreFoldedIntoOneMore) {
    write(fake / "hold", "");
    auto s = settings();
    s.run(Op(Op::SetService{"app_serving", true}), 1);
    s.run(Op(Op::SetService{"compute", true}), 2);
    s.run(Op(Op::SetService{"remote_control_relay", true}), 3);
    EXPECT_TRUE(s.reapply_pending());
    EXPECT_EQ(s.status_text(), "Saving latest changes…");
    EXPECT_TRUE(s.poll().empty());

    fs::remove(fake / "hold");
    const auto got = reports(s, 3);
    ASSERT_EQ(got.size(), 3u);
    for (const auto& r : got) EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(got[0].operation, Op(Op::SetService{"app_serving", true}));  // the first apply's own
    ASSERT_EQ(runs(), 2);
    EXPECT_NE(stdin_of(0).find(R"("app_serving":true,"compute":false)"), std::string::npos);
    EXPECT_NE(stdin_of(1).find(R"("remote_control_relay":true,"app_serving":true,"compute":true)"),
              std::string::npos)
        << stdin_of(1);
}

// An operation that sets what is already set is applied all the same: the apply repairs a
// system changed behind the program's back.
TEST_F(MeshApply, AnOperationMatchingTheSavedStateIsStillApplied) {
    auto s = settings();
    const Op compute(Op::SetService{"compute", true});
    s.run(compute, 1);
    auto got = reports(s, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].succeeded);
    ASSERT_EQ(runs(), 1);

    s.run(compute, 2);  // the same configuration as the one saved
    EXPECT_TRUE(s.applying());
    EXPECT_TRUE(s.take_reports().empty()) << "answered when its own apply ends";
    got = reports(s, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].succeeded);
    ASSERT_EQ(runs(), 2);
    EXPECT_EQ(stdin_of(1), stdin_of(0));

    // During an apply, the same value is saved by one more apply after it.
    write(fake / "hold", "");
    s.run(compute, 3);
    s.run(compute, 4);
    EXPECT_TRUE(s.reapply_pending());
    fs::remove(fake / "hold");
    got = reports(s, 2);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& r : got) EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(runs(), 4);
}

TEST_F(MeshApply, ARefusedApplyFailsEveryOperationWaitingForIt) {
    struct Case {
        std::string stderr_text;
        std::string status;
    };
    const Case cases[] = {
        {"", "Not saved: administrator approval was not granted"},
        {"relay.toml is read-only\n", "Not saved: relay.toml is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        write(fake / "exit-code", "1");
        write(fake / "stderr", c.stderr_text);
        write(fake / "hold", "");
        auto s = settings();
        s.run(Op(Op::SetService{"compute", true}), 1);
        s.run(Op(Op::SetService{"app_serving", true}), 2);  // folded, then abandoned
        fs::remove(fake / "hold");
        const auto got = reports(s, 2);
        ASSERT_EQ(got.size(), 2u);
        for (const auto& r : got) {
            EXPECT_FALSE(r.succeeded);
            EXPECT_EQ(r.message, c.status);
        }
        EXPECT_EQ(s.status_text(), c.status);
        EXPECT_FALSE(s.applying());
    }
    EXPECT_EQ(runs(), 2);  // one apply per case, no re-apply after a failure
}

TEST_F(MeshApply, RefusalsStartNothing) {
    auto s = settings();
    s.run(Op(Op::SetRole{"Nope"}), 1);
    auto got = s.take_reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].succeeded);
    EXPECT_EQ(got[0].message, "unsupported device role");

    // Without an absolute identity root nothing starts.
    set("VYRN_IDENTITY_ROOT", "relative");
    unset("HOME");
    unset("XDG_DATA_HOME");
    std::error_code ec;
    if (!fs::is_directory("/var/lib/vyrn/device", ec)) {
        s.run(Op(Op::SetService{"compute", true}), 2);
        got = s.take_reports();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got[0].succeeded);
        EXPECT_EQ(got[0].message, "Not saved: the identity root is not set");
        EXPECT_EQ(s.status_text(), "Not saved: the identity root is not set");
    }
    EXPECT_EQ(runs(), 0);
}

TEST_F(MeshApply, AContinuitySwitchIsSavedWithoutThePrivilegedHelper) {
    auto s = settings();
    s.run(Op(Op::SetService{"continuity.clipboard", true}), 1700);
    const auto got = s.take_reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].succeeded);
    EXPECT_FALSE(s.applying());
    const auto doc = settings_json();
    EXPECT_EQ(doc["continuity"]["clipboard"], true);
    ASSERT_EQ(doc["continuity"]["audit"].size(), 1u);
    EXPECT_EQ(doc["continuity"]["audit"][0]["recorded_at_secs"], 1700);

    // Set again to the value it has: still a change the person made, so it is recorded.
    s.run(Op(Op::SetService{"continuity.clipboard", true}), 1701);
    ASSERT_EQ(s.take_reports().size(), 1u);
    const auto again = settings_json()["continuity"]["audit"];
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1]["recorded_at_secs"], 1701);
    EXPECT_EQ(again[1]["capability"], "clipboard");
    EXPECT_EQ(again[1]["enabled"], true);
    EXPECT_EQ(runs(), 0);
}

// On the window's thread a Continuity switch only hands its file to the committer: the switch is
// answered when the committer ended the write, not before. One the committer cannot finish (a
// full disk) is answered with its error, and the choices go back to what the file holds.
TEST_F(MeshApply, AContinuitySwitchIsAnsweredWhenTheCommitterEndedItsSave) {
    struct Case {
        const char* name;
        int fault;
    };
    for (const auto& c : {Case{"a committed save", 0}, Case{"a full disk", ENOSPC}}) {
        SCOPED_TRACE(c.name);
        fs::remove(settings_file());
        auto s = settings();
        ASSERT_FALSE(s.continuity().clipboard);
        // The committer holds the write as a slow disk would, then fails it or not.
        safewrite::testing::HeldCommits held(c.fault);
        const auto handed = safewrite::writes_handed_over();
        {
            vyrn_rt::watchdog::Turn turn;
            s.run(Op(Op::SetService{"continuity.clipboard", true}), 1800);
        }
        const bool waiting = s.saving_continuity();
        const bool answered_early = !s.take_reports().empty() || !s.poll().empty();
        held.release();
        EXPECT_GT(safewrite::writes_handed_over(), handed) << "the sync is the committer's";
        EXPECT_TRUE(waiting);
        EXPECT_FALSE(answered_early) << "not answered before the file holds it";

        const auto got = reports(s, 1);
        safewrite::set_commit_fault(nullptr);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(s.saving_continuity());
        EXPECT_EQ(got[0].operation, Op(Op::SetService{"continuity.clipboard", true}));
        if (c.fault == 0) {
            EXPECT_TRUE(got[0].succeeded) << got[0].message;
            EXPECT_EQ(got[0].message, dm::kMeshSavedText);
            EXPECT_TRUE(s.continuity().clipboard);
            EXPECT_FALSE(s.continuity_error());
            EXPECT_EQ(settings_json()["continuity"]["clipboard"], true);
        } else {
            EXPECT_FALSE(got[0].succeeded);
            EXPECT_TRUE(got[0].message.starts_with("Continuity choices were not saved: "))
                << got[0].message;
            EXPECT_NE(got[0].message.find(std::strerror(ENOSPC)), std::string::npos)
                << got[0].message;
            EXPECT_NE(got[0].message.find("settings.json"), std::string::npos) << got[0].message;
            EXPECT_FALSE(s.continuity().clipboard) << "the switch shows what the file holds";
            ASSERT_TRUE(s.continuity_error());
            EXPECT_EQ(*s.continuity_error(), got[0].message);
            EXPECT_FALSE(fs::exists(settings_file()));
        }
        EXPECT_EQ(runs(), 0);
    }
}

// Another program (or this one's action host) saves the Continuity section between the files'
// read and a switch made here: the switch goes over what the file holds then, and what the other
// program saved stays, in the file and on the switches shown. A section it left unreadable or
// took away gets this program's choices whole.
TEST_F(MeshApply, AContinuitySwitchKeepsWhatAnotherProgramSavedMeanwhile) {
    using records::json;
    using Cap = dm::ContinuityCapability;
    const auto set = [](const char* service, bool on) { return Op(Op::SetService{service, on}); };
    const auto record = [](auto change) {
        dm::ContinuityPrivacy r;
        r.enabled = true;
        r.audit = {{1000, std::nullopt, true}};
        change(r);
        return r;
    };
    const dm::ContinuityPrivacy at_read = record([](auto&) {});
    dm::ContinuityPrivacy full_trail = at_read;
    full_trail.audit.clear();
    for (std::uint64_t t = 1100; t < 1100 + dm::kAuditLimit; ++t)
        full_trail.audit.push_back({t, Cap::Media, t % 2 == 0});

    struct Case {
        std::string name;
        std::optional<json> other;  // the section another program leaves; none: it took it away
        std::vector<Op> ops;        // made here in a row, a second apart from 1700
        bool held = false;          // the committer holds every write until the last switch
        dm::ContinuityPrivacy want;
    };
    const std::vector<Case> cases = {
        {"another switch",
         records::encode(record([](auto& r) { r.media = true; })),
         {set("continuity.clipboard", true)},
         false,
         record([](auto& r) {
             r.media = r.clipboard = true;
             r.audit.push_back({1700, Cap::Clipboard, true});
         })},
        {"its own trail entries",
         records::encode(record([](auto& r) {
             r.notifications = true;
             r.audit.push_back({1500, Cap::Notifications, true});
             r.audit.push_back({1501, std::nullopt, true});
         })),
         {set("continuity.clipboard", true)},
         false,
         record([](auto& r) {
             r.notifications = r.clipboard = true;
             r.audit.push_back({1500, Cap::Notifications, true});
             r.audit.push_back({1501, std::nullopt, true});
             r.audit.push_back({1700, Cap::Clipboard, true});
         })},
        {"the same switch, set here to the value it showed",
         records::encode(record([](auto& r) {
             r.clipboard = true;
             r.audit.push_back({1500, Cap::Clipboard, true});
         })),
         {set("continuity.clipboard", false)},
         false,
         record([](auto& r) {
             r.audit.push_back({1500, Cap::Clipboard, true});
             r.audit.push_back({1700, Cap::Clipboard, false});
         })},
        {"the master switch turned off",
         records::encode(record([](auto& r) { r.enabled = false; })),
         {set("continuity.media", true)},
         false,
         record([](auto& r) {
             r.enabled = false;
             r.media = true;
             r.audit.push_back({1700, Cap::Media, true});
         })},
        {"a full trail keeps the newest entries",
         records::encode(full_trail),
         {set("continuity.clipboard", true)},
         false,
         [&] {
             auto r = full_trail;
             r.clipboard = true;
             r.audit.erase(r.audit.begin());
             r.audit.push_back({1700, Cap::Clipboard, true});
             return r;
         }()},
        {"two switches while the first is still being written",
         records::encode(record([](auto& r) { r.media = true; })),
         {set("continuity.clipboard", true), set("continuity.file_transfer", true)},
         true,
         record([](auto& r) {
             r.media = r.clipboard = r.file_transfer = true;
             r.audit.push_back({1700, Cap::Clipboard, true});
             r.audit.push_back({1701, Cap::FileTransfer, true});
         })},
        {"an unreadable section",
         json{{"enabled", false}, {"media", true}, {"teleport", true}},
         {set("continuity.clipboard", true)},
         false,
         record([](auto& r) {
             r.clipboard = true;
             r.audit.push_back({1700, Cap::Clipboard, true});
         })},
        {"the section taken away",
         std::nullopt,
         {set("continuity.clipboard", true)},
         false,
         record([](auto& r) {
             r.clipboard = true;
             r.audit.push_back({1700, Cap::Clipboard, true});
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(settings_file(),
              json{{"version", 1}, {"continuity", records::encode(at_read)}}.dump());
        auto s = settings();
        ASSERT_EQ(s.continuity(), at_read);
        auto doc = settings_json();
        if (c.other)
            doc["continuity"] = *c.other;
        else
            doc.erase("continuity");
        write(settings_file(), doc.dump());

        std::optional<safewrite::testing::HeldCommits> held;
        if (c.held) held.emplace();
        {
            // On the window's thread, where the committer ends the writes.
            vyrn_rt::watchdog::Turn turn;
            for (std::size_t i = 0; i < c.ops.size(); ++i) s.run(c.ops[i], 1700 + i);
        }
        if (held) {
            EXPECT_TRUE(s.saving_continuity()) << "the saves were not queued";
            held->release();
        }
        const auto got = reports(s, c.ops.size());
        safewrite::set_commit_fault(nullptr);
        ASSERT_EQ(got.size(), c.ops.size());
        for (const auto& r : got) EXPECT_TRUE(r.succeeded) << r.message;
        // Compared as the section's text, which a failure shows readably.
        const json want = records::encode(c.want);
        EXPECT_EQ(records::encode(dm::load_continuity(settings_file())), want);
        EXPECT_EQ(records::encode(s.continuity()), want) << "the switches show what the file holds";
        EXPECT_EQ(settings_json()["version"], 1);
    }
}

// The choices read again after another program changed the file are taken only when no save of
// this window came since the read began: an older read would take back a switch just saved.
TEST_F(MeshApply, AReadOfTheContinuityChoicesIsTakenOnlyWithoutASaveSinceItBegan) {
    using records::json;
    enum class Between { Nothing, AFinishedSave, ASaveStillBeingWritten };
    struct Case {
        const char* name;
        Between between;
        bool taken;
    };
    for (const auto& c :
         {Case{"nothing", Between::Nothing, true},
          Case{"a finished save", Between::AFinishedSave, false},
          Case{"a save still being written", Between::ASaveStillBeingWritten, false}}) {
        SCOPED_TRACE(c.name);
        write(settings_file(), json{{"version", 1}, {"continuity", {{"enabled", true}}}}.dump());
        auto s = settings();
        // Another program turns Media on; the read of it begins.
        auto doc = settings_json();
        doc["continuity"]["media"] = true;
        write(settings_file(), doc.dump());
        const auto saves = s.continuity_saves_made();
        const auto read = dm::load_continuity(settings_file());
        ASSERT_TRUE(read.media);

        std::optional<safewrite::testing::HeldCommits> held;
        if (c.between == Between::ASaveStillBeingWritten) held.emplace();
        if (c.between == Between::AFinishedSave) {
            // Off the window's thread the save ends before the run returns.
            s.run(Op(Op::SetService{"continuity.clipboard", true}), 1700);
            ASSERT_FALSE(s.saving_continuity());
        } else if (held) {
            vyrn_rt::watchdog::Turn turn;
            s.run(Op(Op::SetService{"continuity.clipboard", true}), 1700);
            ASSERT_TRUE(s.saving_continuity());
        }
        // Compared as the section's text, which a failure shows readably.
        const auto text = [](const dm::ContinuityPrivacy& r) { return records::encode(r).dump(); };
        const auto shown = s.continuity();
        EXPECT_EQ(s.take_read_continuity(read, saves), c.taken);
        if (c.taken) {
            EXPECT_EQ(text(s.continuity()), text(read));
        } else {
            EXPECT_EQ(text(s.continuity()), text(shown)) << "a read older than a save was taken";
        }
        if (held) held->release();
        if (c.between != Between::Nothing) {
            const auto got = reports(s, 1);
            safewrite::set_commit_fault(nullptr);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(got[0].succeeded) << got[0].message;
            EXPECT_TRUE(s.continuity().clipboard);
        }
        // What the window shows, the file holds: the switch saved here and the one read.
        EXPECT_TRUE(s.continuity().media);
        EXPECT_EQ(text(s.continuity()), text(dm::load_continuity(settings_file())));
        EXPECT_EQ(runs(), 0);
    }
}

}  // namespace
