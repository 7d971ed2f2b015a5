#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <media/pipewire.hpp>
#include <media/pipewire_monitor.hpp>
#include <media/testing/pipewire_server.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace media::pipewire {
namespace {

using testing::PipeWireServer;

bool eventually(const std::function<bool()>& ok,
                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ---- Which updates are news ------------------------------------------------------------------

std::string sink(double volume, const char* state = "suspended", int rate = 0) {
    return fmt::format(R"({{"id":30,"type":"PipeWire:Interface:Node","info":{{"state":"{}",)"
                       R"("props":{{"media.class":"Audio/Sink","node.name":"speakers"}},)"
                       R"("params":{{"Props":[{{"channelVolumes":[{},{}],"mute":false}}],)"
                       R"("Format":[{{"rate":{}}}]}}}}}})",
                       state, volume, volume, rate);
}
std::string client(int id) {
    return fmt::format(
        R"({{"id":{},"type":"PipeWire:Interface:Client","info":{{"props":{{"application.name":"pw-dump"}}}}}})",
        id);
}
std::string stream(int id, std::optional<long> mark) {
    std::string props = R"("media.class":"Stream/Output/Audio","application.name":"Tone")";
    if (mark) props += fmt::format(R"(,"{}":{})", kOwnStreamMark, *mark);
    return fmt::format(R"({{"id":{},"type":"PipeWire:Interface:Node","info":{{"props":{{{}}}}}}})",
                       id, props);
}
std::string defaults(const char* sink_name) {
    return fmt::format(
        R"({{"id":35,"type":"PipeWire:Interface:Metadata","props":{{"metadata.name":"default"}},)"
        R"("metadata":[{{"subject":0,"key":"default.audio.sink","value":{{"name":"{}"}}}}]}})",
        sink_name);
}
std::string gone(int id) { return fmt::format(R"({{"id":{},"info":null}})", id); }
std::string list(const std::vector<std::string>& objects) {
    std::string out = "[";
    for (const auto& o : objects) out += (out.size() > 1 ? ",\n" : "\n") + o;
    return out + "\n]";
}

TEST(PipeWireGraphNews, WhatIsShownIsNewsAndTheToolsAndOwnStreamsAreNot) {
    const std::string first = list({sink(0.5), client(40), defaults("speakers")});
    const long own = ::getpid();
    struct Case {
        const char* what;
        std::string update;
        bool news;
    };
    const Case cases[] = {
        {"the sink's volume", list({sink(0.3)}), true},
        {"the sink runs and negotiates a format, nothing else", list({sink(0.5, "running", 48000)}),
         false},
        {"a tool connects (a reading)", list({client(41)}), false},
        {"a tool leaves", list({gone(40)}), false},
        {"the sink goes", list({gone(30)}), true},
        {"another program's stream comes", list({stream(50, std::nullopt)}), true},
        {"another process's test stream comes", list({stream(50, own + 1)}), true},
        {"this process's own test stream comes", list({stream(50, own)}), false},
        {"the default output changes", list({defaults("headphones")}), true},
        {"a link comes", list({R"({"id":60,"type":"PipeWire:Interface:Link","info":{}})"}), false},
        {"an id of the sink reused by a client", list({gone(30), client(30)}), true},
        {"not an object list", "{\"id\": 30}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GraphNews news;
        EXPECT_FALSE(news.take(first)) << "the first list is what later ones are compared with";
        EXPECT_EQ(news.take(c.update), c.news);
        // The same update again says nothing new.
        EXPECT_FALSE(news.take(c.update));
    }
}

// Who captures: inputs, cameras and recording streams; what plays is no news there.
TEST(PipeWireGraphNews, ForCaptureOnlyInputsCamerasAndRecordingsAreNews) {
    auto node = [](int id, const char* cls, const char* extra = "") {
        return fmt::format(
            R"({{"id":{},"type":"PipeWire:Interface:Node","info":{{"props":{{"media.class":"{}"}},)"
            R"("params":{{"Props":[{{"mute":{}}}]}}}}}})",
            id, cls, *extra ? extra : "false");
    };
    const std::string first = list({sink(0.5), node(31, "Audio/Source")});
    const std::pair<std::string, bool> cases[] = {
        {list({sink(0.3)}), false},
        {list({stream(50, std::nullopt)}), false},
        {list({node(51, "Stream/Input/Audio")}), true},
        {list({node(52, "Stream/Input/Video")}), true},
        {list({node(53, "Video/Source")}), true},
        {list({node(31, "Audio/Source", "true")}), true},
        {list({gone(31)}), true},
    };
    for (const auto& [update, want] : cases) {
        GraphNews news(Watched::Capture);
        news.take(first);
        EXPECT_EQ(news.take(update), want) << update;
    }
}

TEST(PipeWireGraphNews, ListsAreCutWhereTheyEndWhateverThePiecesTheyComeIn) {
    const std::string text = "[{\"a\":\"]}[\\\"\"},[1]]\n junk [2]\n[{\"b\":{}}]";
    std::vector<std::string> whole;
    ListSplitter at_once;
    EXPECT_TRUE(at_once.feed(text, [&](std::string_view l) { whole.emplace_back(l); }));
    EXPECT_EQ(whole,
              (std::vector<std::string>{"[{\"a\":\"]}[\\\"\"},[1]]", "[2]", "[{\"b\":{}}]"}));
    // Byte by byte: the same lists.
    std::vector<std::string> pieces;
    ListSplitter bytewise;
    for (char c : text)
        bytewise.feed(std::string_view(&c, 1), [&](std::string_view l) { pieces.emplace_back(l); });
    EXPECT_EQ(pieces, whole);
    // An unfinished list beyond the cap is dropped, and the next one is read.
    std::vector<std::string> after;
    ListSplitter capped;
    EXPECT_FALSE(capped.feed(
        "[\"" + std::string(100, 'x'), [&](std::string_view l) { after.emplace_back(l); }, 64));
    EXPECT_TRUE(capped.feed(
        "\"]\n[3]", [&](std::string_view l) { after.emplace_back(l); }, 64));
    EXPECT_EQ(after, std::vector<std::string>{"[3]"});
}

TEST(PipeWireMonitor, ThePauseBeforeAStartAgainGrowsToItsLongest) {
    const MonitorOptions o{.first_pause = std::chrono::milliseconds(500),
                           .longest_pause = std::chrono::milliseconds(30'000)};
    const std::pair<int, long> cases[] = {{0, 500},    {1, 1000},   {2, 2000},   {5, 16000},
                                          {6, 30'000}, {7, 30'000}, {60, 30'000}};
    for (auto [failures, ms] : cases)
        EXPECT_EQ(restart_pause(failures, o).count(), ms) << failures << " failures";
}

// ---- Against a private server ----------------------------------------------------------------

// The clients of the server that are pw-dump runs (a monitor, or the dump that counts them).
int dump_clients(const PipeWireServer& pw) {
    int n = 0;
    const auto d = pw.dump();
    if (!d.is_array()) return -1;
    for (const auto& o : d) {
        if (o.value("type", "") != "PipeWire:Interface:Client") continue;
        const auto& props = o["info"]["props"];
        if (props.is_object() && props.value("application.process.binary", "") == "pw-dump") ++n;
    }
    return n;
}

struct Heard {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    Monitor::Heard fn() {
        return [c = count] { ++*c; };
    }
    int operator()() const { return count->load(); }
};

TEST(PipeWireMonitor, HearsAChangeOfTheServerButNotItsOwnReadingsAndStopsWithItsOwner) {
    PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    Heard heard;
    auto monitor = std::make_unique<Monitor>(heard.fn());
    ASSERT_TRUE(eventually([&] { return monitor->listening(); }));
    // What changed before it listened was not heard: its first list is news, once.
    EXPECT_TRUE(eventually([&] { return heard() == 1; }));
    EXPECT_GE(dump_clients(pw), 2);
    const int at_start = heard();

    // Another program turns the output down.
    ASSERT_TRUE(pw.run({"wpctl", "set-volume", std::to_string(pw.sink_id()), "0.3"}).ok());
    ASSERT_TRUE(eventually([&] { return heard() > at_start; }));

    // What a pane does when told: read the graph and the levels. Those tools' comings and
    // goings reach the monitor as lists of their own, which are no news.
    const int before = heard();
    const int lists = monitor->lists();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(read_graph().has_value());
        ASSERT_TRUE(pw.run({"wpctl", "get-volume", std::to_string(pw.sink_id())}).ok());
    }
    ASSERT_TRUE(eventually([&] { return monitor->lists() >= lists + 3; }))
        << monitor->lists() - lists << " lists";
    EXPECT_EQ(heard(), before);

    // A new output is news.
    ASSERT_TRUE(pw.add_null_node("vyrn-monitor-sink", "Audio/Sink", "Monitor Speakers"));
    EXPECT_TRUE(eventually([&] { return heard() > before; }));

    // Gone with its owner: the child leaves the server.
    monitor.reset();
    EXPECT_TRUE(eventually([&] { return dump_clients(pw) == 1; })) << dump_clients(pw);
}

TEST(PipeWireMonitor, AServerThatGoesIsAwaitedByItsSocketAndTheOneThatComesIsNews) {
    PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    Heard heard;
    Monitor monitor(heard.fn(), {.first_pause = std::chrono::milliseconds(100),
                                 .longest_pause = std::chrono::milliseconds(200)});
    ASSERT_TRUE(eventually([&] { return monitor.listening() && heard() == 1; }));
    const int starts = monitor.starts();

    // Going, the server may say that its objects went; after that, nothing is heard. Its
    // socket went with it: nothing is started meanwhile (on the pauses alone, a child every
    // 200 ms).
    pw.stop();
    ASSERT_TRUE(eventually([&] { return !monitor.listening(); }));
    ASSERT_FALSE(std::filesystem::exists(pw.runtime_dir() / "pipewire-0"));
    const int gone = heard();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(monitor.starts(), starts + 2);
    EXPECT_EQ(heard(), gone);

    // The server comes back where it was: followed again at once, and what it holds was
    // never heard, so that is news.
    ASSERT_EQ(pw.start_again(), "");
    EXPECT_TRUE(eventually([&] { return monitor.listening(); }));
    EXPECT_TRUE(eventually([&] { return heard() > gone; }));
}

// A socket that is there but answers nothing (a server that died without cleaning up) is
// tried again after a pause, each a little longer.
TEST(PipeWireMonitor, ASocketThatDoesNotAnswerIsTriedAgainAfterAPause) {
    PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    pw.stop();
    std::ofstream(pw.runtime_dir() / "pipewire-0") << "";
    Monitor monitor([] {}, {.first_pause = std::chrono::milliseconds(50),
                            .longest_pause = std::chrono::milliseconds(100)});
    EXPECT_TRUE(eventually([&] { return monitor.starts() >= 4; })) << monitor.starts();
    EXPECT_FALSE(monitor.listening());
}

}  // namespace
}  // namespace media::pipewire
