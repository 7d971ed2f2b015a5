#pragma once
// Following a PipeWire server while something shows its graph: one long-running
// `pw-dump --monitor` child, whose object lists say which objects came, changed or went.
//
// Only what the owner shows is news (see Watched): for the Sound section, audio nodes and
// streams (their properties and volumes), sound cards (profiles and routes) and the "default"
// metadata (default devices and stream targets). Clients, modules, ports and links come and go
// with every tool run (the readings the news itself starts among them), a node's running state
// changes with playback, and this process's own test streams are its own doing: none of them
// is news, so one change makes one reading and never a storm of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace media::pipewire {

// What a monitor's owner shows: the Sound section (outputs and inputs with their volumes,
// application streams, cards, the default devices), or who captures (inputs and their mute,
// cameras, recording streams, the default input).
enum class Watched { Sound, Capture };

// Which updates of pw-dump's object lists speak of what is shown. The first list is what the
// server holds when the monitor starts; each later one holds the objects that changed since
// (whole) and those removed ({"id": N, "info": null}).
class GraphNews {
  public:
    explicit GraphNews(Watched watched = Watched::Sound) : watched_(watched) {}
    // Takes the next object list; true when it changes what is shown. The first list of a
    // monitor only sets what later ones are compared with. Text that is not an object list
    // is no news.
    bool take(std::string_view list);

  private:
    Watched watched_;
    // Per object id of interest, a digest of the parts shown.
    std::unordered_map<std::uint32_t, std::string> shown_;
    bool first_ = true;
};

// Cuts a stream of text into top-level JSON arrays as they complete (strings and escapes
// honoured); anything between them is skipped.
class ListSplitter {
  public:
    // Feeds text; `list` runs for each array completed by it. False when an unfinished array
    // grew beyond `cap` bytes (it is dropped).
    bool feed(std::string_view text, const std::function<void(std::string_view)>& list,
              std::size_t cap = std::size_t{64} << 20);

  private:
    std::string pending_;
    int depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

struct MonitorOptions {
    Watched watched = Watched::Sound;
    // The program and its arguments (tests name another).
    std::string program = "pw-dump";
    std::vector<std::string> args = {"--monitor", "--no-colors"};
    // The pause before starting the child again after it ended; doubled after each child that
    // ended before its first list (a server that does not answer), up to the longest. While the
    // server's socket is missing, nothing is started until it comes.
    std::chrono::milliseconds first_pause{500};
    std::chrono::milliseconds longest_pause{30'000};
};

// The pause before the next start when `failures` children in a row ended before their first
// list: first_pause, doubled for each, at most longest_pause.
std::chrono::milliseconds restart_pause(int failures, const MonitorOptions& options);

class Monitor {
  public:
    // Runs on the monitor's own threads for each piece of news, and at each child's first list
    // (what changed before it listened was not heard); it must not block.
    using Heard = std::function<void()>;

    // Starts following at once, on a thread of its own.
    explicit Monitor(Heard heard, MonitorOptions options = {});
    // Stops the child; nothing is waited for.
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Children started so far.
    int starts() const;
    // A child runs and has sent its first list: changes from now on are heard.
    bool listening() const;
    // Object lists received from every child so far, news or not.
    int lists() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace media::pipewire
