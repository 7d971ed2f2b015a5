// Every published action of every section, invoked by another program on a fresh start of the
// real vyrn-settings over the simulated device: an answer of done comes only with the stored or
// system state changed as asked (or, for a value already held, unchanged and said so), and every
// refusal leaves the state as it was. Each action is asked for with values that differ from
// each other, so one of them differs from what is stored, and with an invalid one.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "action_host_e2e_env.h"
#include "device/store.hpp"
#include "vyrn_actions/host.h"

namespace settings_e2e {
namespace {

using State = std::map<std::string, std::string>;

// What one invoke may come to.
enum class Expect {
    // Done with the state changed, or refused with it unchanged.
    Changes,
    // Done with the state changed or, for a value it already holds, unchanged and said so; or
    // refused with it unchanged.
    ChangesOrAlready,
    // A request that changes nothing stored (navigation, a refresh, a test tone): done or
    // refused, a refusal leaving the state unchanged.
    Request,
    // An invalid value, or one that waits for the person's confirmation (nobody can give it
    // headless): refused with the state unchanged.
    Refused,
};

struct Try {
    Json args;
    Expect expect;
};

// Actions that ask for something other than a stored change.
const std::set<std::string> kRequests = {
    "open",          "refresh",       "run-diagnostics", "scan",          "diagnostics",
    "test-left",     "test-right",    "microphone-meter", "discover",     "open-disks",
    "open-backups",  "check",         "refresh-firmware", "review-rollback", "add-mail",
    "add-caldav",    "add-webdav",    "add-nextcloud",   "apply",         "confirm",
    "revert",
};

// Free-text values: a valid one of each kind and an invalid one.
struct TextValues {
    std::vector<std::string> valid;
    std::string invalid;
};

class EveryPublishedAction : public ActionHostEndToEnd {
  protected:
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        if (IsSkipped()) return;
        // Another login user, so the Users section has an account item; one installed
        // application that posts notifications and opens text, never the machine's own.
        Json d = Json::parse(device::seed_document().dump());
        d["users"] = Json::parse(R"({"automatic_login": [], "accounts": [
            {"login": "sam", "full_name": "Sam", "uid": 1002, "admin": false}]})");
        std::ofstream(device_file()) << d.dump();
        const fs::path apps = root_ / "xdg" / "applications";
        fs::create_directories(apps);
        std::ofstream(apps / "org.example.Notes.desktop")
            << "[Desktop Entry]\nType=Application\nName=Notes\nExec=/bin/true %f\n"
               "MimeType=text/plain;\n";
        extra_env_ = {"XDG_DATA_DIRS=" + (root_ / "xdg").string()};
    }

    // Every file of the fresh start that holds state: the settings, the device, the caches.
    State state() const {
        State s;
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), root_).string();
            if (rel.starts_with("run/") || rel.starts_with("tool-") || rel == "settings.log" ||
                rel.ends_with(".lock"))
                continue;
            s[rel] = read_all(e.path());
        }
        return s;
    }
    static std::string changed_files(const State& a, const State& b) {
        std::string out;
        for (const auto& [k, v] : b)
            if (!a.contains(k) || a.at(k) != v) out += " " + k;
        for (const auto& [k, v] : a)
            if (!b.contains(k)) out += " -" + k;
        return out;
    }

    Json call(const Json& request) {
        auto answer = client_->call(request, 120000);
        if (!answer) return Json{{"ok", false}, {"error", answer.error()}, {"code", "transport"}};
        return *answer;
    }

    // The valid and invalid values of a parameter, from its schema (and for free text, from
    // what the action is).
    static std::vector<Try> tries_for(const std::string& action, const std::string& param,
                                      const Json& schema, int index) {
        const std::string type = schema.value("type", "");
        auto with = [&](Json v) { return Json{{param, std::move(v)}}; };
        if (type == "boolean")
            return {{with(true), Expect::ChangesOrAlready},
                    {with(false), Expect::Changes},
                    {with("maybe"), Expect::Refused}};
        if (type == "number") {
            const double lo = schema.value("minimum", 0.0);
            const double hi = schema.value("maximum", 1.0);
            return {{with(lo), Expect::ChangesOrAlready},
                    {with(hi), Expect::Changes},
                    {with(hi + 1.0), Expect::Refused}};
        }
        if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
            std::vector<Try> out;
            if (e->size() >= 2) {
                out.push_back({with((*e)[0]), Expect::ChangesOrAlready});
                out.push_back({with((*e)[1]), Expect::Changes});
            } else if (e->size() == 1) {
                out.push_back({with((*e)[0]), Expect::ChangesOrAlready});
            }
            out.push_back({with("not one of the choices"), Expect::Refused});
            return out;
        }
        // Free text: the keyboard shortcuts' chords (each its own, and then the one the
        // shortcut before it took), the time zone and the installed layout.
        TextValues values;
        if (action == "timezone") {
            values = {{"Europe/Berlin", "America/New_York"}, "Mars/Olympus_Mons"};
        } else if (action == "add-source") {
            values = {{"German"}, "Klingon (pIqaD)"};
        } else {
            values = {{fmt::format("Ctrl+Alt+F{}", index + 1)}, "nonsense"};
        }
        std::vector<Try> out;
        for (std::size_t i = 0; i < values.valid.size(); ++i)
            out.push_back({with(values.valid[i]),
                           i + 1 == values.valid.size() ? Expect::Changes
                                                        : Expect::ChangesOrAlready});
        out.push_back({with(values.invalid), Expect::Refused});
        if (param == "choice" && action != "timezone" && index > 0)
            out.push_back({with(fmt::format("Ctrl+Alt+F{}", index)), Expect::Refused});
        return out;
    }

    std::optional<vyrn_actions::host::ActionClient> client_;
};

TEST_F(EveryPublishedAction, IsDoneOnlyWhenTheStateHoldsItAndRefusedWithTheStateUnchanged) {
    start_serving();
    auto c = vyrn_actions::host::ActionClient::connect(socket_);
    ASSERT_TRUE(c) << c.error();
    client_.emplace(std::move(*c));

    const Json list = call({{"op", "list"}});
    ASSERT_TRUE(list.value("ok", false)) << list.dump();
    std::set<std::string> sections;
    int text_index = 0;
    for (const auto& r : list["resources"]) {
        if (r.value("actions", 0) == 0) continue;
        const std::string id = r["id"];
        if (id.starts_with("settings.section:")) sections.insert(id);
        const Json shown = call({{"op", "show"}, {"resource", id}});
        ASSERT_TRUE(shown.value("ok", false)) << id << ": " << shown.dump();
        for (const auto& a : shown["resource"]["actions"]) {
            const std::string action = a["id"];
            SCOPED_TRACE(id + " " + action);
            const Json props = a["input"].value("properties", Json::object());
            std::vector<Try> tries;
            if (a.value("destructive", false) || a.value("privileged", false)) {
                Json args = Json::object();
                for (const auto& [name, schema] : props.items()) {
                    auto t = tries_for(action, name, schema, text_index);
                    args = t.front().args;
                }
                tries.push_back({args, Expect::Refused});
            } else if (kRequests.contains(action)) {
                tries.push_back({Json::object(), Expect::Request});
            } else if (props.empty()) {
                // A fixed change: the second time the value is held, or (a toggle) turned back.
                tries.push_back({Json::object(), Expect::ChangesOrAlready});
                tries.push_back({Json::object(), Expect::ChangesOrAlready});
            } else {
                for (const auto& [name, schema] : props.items()) {
                    auto t = tries_for(action, name, schema, text_index);
                    tries.insert(tries.end(), t.begin(), t.end());
                }
                if (props.contains("choice") && !props["choice"].contains("enum")) ++text_index;
            }
            for (const auto& t : tries) {
                const State before = state();
                const Json answer =
                    call({{"op", "invoke"}, {"resource", id}, {"action", action}, {"args", t.args}});
                const State after = state();
                const Json outcome = answer.value("outcome", Json::object());
                const std::string kind = outcome.value("kind", "");
                const bool done =
                    answer.value("ok", false) && (kind.empty() || kind == "completed");
                const std::string said =
                    done ? outcome.value("message", answer.value("summary", ""))
                         : answer.value("error", outcome.value("message", ""));
                const bool changed = before != after;
                const std::string what = fmt::format("{} → {} ({}), changed:{}", t.args.dump(),
                                                     done ? "done" : "refused", said,
                                                     changed_files(before, after));
                if (!done) {
                    EXPECT_FALSE(changed) << "refused, yet the state changed: " << what;
                    // A transport failure or a time-out is no answer at all.
                    EXPECT_NE(answer.value("code", ""), "transport") << what;
                    EXPECT_NE(kind, "pending") << what;
                    continue;
                }
                switch (t.expect) {
                    case Expect::Refused:
                        ADD_FAILURE() << "done for what must be refused: " << what;
                        break;
                    case Expect::Changes:
                        EXPECT_TRUE(changed) << "done, yet nothing changed: " << what;
                        break;
                    case Expect::ChangesOrAlready:
                        EXPECT_TRUE(changed || said.find("already") != std::string::npos ||
                                    said.find("Nothing to change") != std::string::npos)
                            << "done, yet nothing changed and nothing says it was so: " << what;
                        break;
                    case Expect::Request:
                        break;
                }
            }
        }
    }
    // The whole tree was walked: every section publishes at least its "open".
    EXPECT_EQ(sections.size(), 22u);
}

}  // namespace
}  // namespace settings_e2e
