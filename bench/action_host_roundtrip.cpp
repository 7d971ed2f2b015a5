// bench-deps: vyrn_ui crdt
// One `invoke` of a settings action through the action host's socket: the client writes the
// line, the host's thread queues it and wakes a stand-in UI loop, the bridge encodes, decodes
// and applies it to a control document, and the answer travels back. Reported per round trip;
// the median over repetitions is the figure to compare with the 2 ms budget.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "crdt/document.h"
#include "vyrn_actions/executor.h"
#include "vyrn_actions/host.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/action_host_bridge.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/frame.h"

namespace {

using vyrn_actions::ActionArgs;
using vyrn_actions::Json;

// Stands in for the window's root widget. Layout and drawing are empty because no frame is ever
// produced; the bridge is handed this widget only so that an invoked resource can be looked up
// through it.
class Root final : public vyrn_ui::Widget {
  public:
    std::string_view type_name() const override { return "BenchRoot"; }
    std::string_view short_type_name() const override { return "BenchRoot"; }
    void build_layout(vyrn_ui::LayoutPass&) override {}
    void apply_layout(const vyrn_ui::LayoutResults&, vyrn_ui::Point) override {}
    void draw(vyrn_ui::DrawContext&) override {}
    vyrn_ui::Rect get_rect() const override { return {}; }

    std::optional<vyrn_actions::Resource> resource_by_id(vyrn_ui::SyncContext&,
                                                         std::string_view id) override {
        // Any other id is answered with nothing, so the requests below must name exactly this
        // resource.
        if (id != "bench.section:sound") return std::nullopt;
        auto r = vyrn_actions::Resource("bench.section:sound", "settings.section", "Sound");
        for (int i = 0; i < 40; ++i) {
            // All forty actions are built anew at each lookup, so that work is part of any round
            // trip that looks the resource up.
            r = std::move(r).with_action(vyrn_actions::ActionSpec::with_encoder(
                "setting" + std::to_string(i), "A setting", "One of forty", false,
                {vyrn_actions::ActionParam::number("value", "Value")
                     .with_schema(Json{{"minimum", 0.0}, {"maximum", 1.0}})},
                [i](const ActionArgs& a) {
                    // For setting7 with the value 0.07 this gives the payload
                    // {"key":"setting7","value":0.07}. The name "settings.action" must match the
                    // one registered on the app below, which decodes the same two keys.
                    return vyrn_actions::encode_json_action(
                        "settings.action", Json{{"key", "setting" + std::to_string(i)},
                                                {"value", a.number("value").value_or(0)}});
                }));
        }
        return r;
    }
};

// The decoded form of that payload: applying it writes one number under the key at the document's
// root, and a failed put comes back as its message.
class Put final : public vyrn_actions::TypedAction {
  public:
    Put(std::string k, double v) : key_(std::move(k)), value_(v) {}
    std::string debug_string() const override { return "Put"; }
    std::expected<void, std::string> apply(crdt::Document& doc) override {
        auto r = doc.put(crdt::ROOT, key_, crdt::ScalarValue{value_});
        if (!r) return std::unexpected(r.error().message);
        return {};
    }

  private:
    std::string key_;
    double value_;
};

void BM_InvokeRoundTrip(benchmark::State& state) {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/vyrn-bench-host-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    auto path = vyrn_actions::host::prepare_socket_path(dir.string(), "bench.app", ::geteuid());
    if (!path) {
        state.SkipWithError(path.error().c_str());
        return;
    }

    std::mutex m;
    std::condition_variable cv;
    // Guarded by `m`. It remembers a wake that arrives while the loop is busy, when a bare notify
    // would be lost.
    bool woken = false;
    vyrn_actions::host::ActionHost::Options ho;
    ho.socket_path = *path;
    ho.on_request = [&] {
        std::lock_guard lock(m);
        woken = true;
        cv.notify_one();
    };
    auto host = vyrn_actions::host::ActionHost::start(ho);
    if (!host) {
        state.SkipWithError(host.error().c_str());
        return;
    }
    vyrn_ui::app::App app;
    app.action_registry_mut().insert(
        "settings.action",
        [](std::string_view handler,
           std::string_view payload) -> std::expected<std::unique_ptr<vyrn_actions::TypedAction>,
                                                      vyrn_actions::ActionError> {
            // With exceptions turned off, malformed text yields a discarded value, which becomes a
            // decode error.
            Json j = Json::parse(payload, nullptr, false);
            if (j.is_discarded())
                return std::unexpected(
                    vyrn_actions::ActionError::decode(std::string(handler), "bad"));
            return std::make_unique<Put>(j.value("key", ""), j.value("value", 0.0));
        });
    crdt::Document doc;
    Root root;
    // Takes over the host and is given pointers to `app` and `doc`, so it is declared after them
    // and destroyed first.
    vyrn_ui::ActionHostBridge bridge(std::move(*host), &app, &doc, vyrn_ui::ActionHostOptions{});

    // The stand-in UI loop: sleeps until the host wakes it, like the headless loop.
    std::atomic<bool> stop{false};
    // While this thread runs, the benchmark thread leaves `root`, `doc` and `bridge` alone and
    // talks only through the socket.
    std::thread ui([&] {
        vyrn_ui::SyncContext ctx;
        ctx.document = &doc;
        ctx.app = &app;
        while (!stop.load()) {
            {
                std::unique_lock lock(m);
                cv.wait_for(lock, std::chrono::milliseconds(250),
                            [&] { return woken || stop.load(); });
                // Cleared before pumping: a request that comes in during the pump sets it again,
                // and the next wait returns at once.
                woken = false;
            }
            // Runs without `m`, so the host's wake callback need not wait for the pump to end.
            bridge.pump(root, ctx);
        }
    });

    auto client = vyrn_actions::host::ActionClient::connect(*path);
    if (!client) {
        // The thread must be joined before returning, as destroying a joinable std::thread ends
        // the process.
        stop.store(true);
        ui.join();
        state.SkipWithError(client.error().c_str());
        return;
    }
    int n = 0;
    for (auto _ : state) {
        // Request 137 sets setting17 to 0.37; neighbouring requests always differ in both key and
        // value.
        Json req{{"op", "invoke"},
                 {"resource", "bench.section:sound"},
                 {"action", "setting" + std::to_string(n % 40)},
                 {"args", {{"value", (n % 100) / 100.0}}}};
        ++n;
        auto a = client->call(req, 5000);
        if (!a || (*a)["ok"] != true) {
            state.SkipWithError("invoke failed");
            break;
        }
    }
    stop.store(true);
    {
        // Taking `m` after setting `stop` means the loop has either seen the flag or is already
        // waiting, so the notify cannot fall between its check and its sleep.
        std::lock_guard lock(m);
        cv.notify_one();
    }
    ui.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
// Each repetition runs the whole function again, with a new socket, document and thread.
BENCHMARK(BM_InvokeRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
