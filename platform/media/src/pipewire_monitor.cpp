#include <unistd.h>
#include <vyrn_rt/detached.h>
#include <vyrn_rt/log.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <condition_variable>
#include <filesystem>
#include <media/pipewire.hpp>
#include <media/pipewire_monitor.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <timedexec/timedexec.hpp>
#include <utility>

namespace media::pipewire {

namespace {

using DumpJson = nlohmann::json;

const DumpJson& at(const DumpJson& o, const char* key) {
    static const DumpJson none;
    if (!o.is_object()) return none;
    auto it = o.find(key);
    return it == o.end() ? none : *it;
}

std::string text_at(const DumpJson& o, const char* key) {
    const DumpJson& v = at(o, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool own_stream(const DumpJson& props) {
    const DumpJson& mark = at(props, kOwnStreamMark);
    const auto pid = static_cast<std::int64_t>(::getpid());
    if (mark.is_number_integer()) return mark.get<std::int64_t>() == pid;
    return mark.is_string() && mark.get<std::string>() == std::to_string(pid);
}

// The parts of an object its owner shows, as text to compare; nothing for an object of no
// interest.
std::optional<std::string> shown_of(const DumpJson& o, Watched watched) {
    const std::string type = text_at(o, "type");
    const DumpJson& info = at(o, "info");
    const DumpJson& props = at(info, "props");
    const DumpJson& params = at(info, "params");
    const std::string cls = text_at(props, "media.class");
    if (type == "PipeWire:Interface:Metadata") {
        if (text_at(at(o, "props"), "metadata.name") != "default") return std::nullopt;
        return at(o, "metadata").dump();
    }
    if (type == "PipeWire:Interface:Node") {
        const bool sound = watched == Watched::Sound;
        const bool node =
            cls == "Audio/Source" || cls == "Audio/Duplex" ||
            (sound ? cls == "Audio/Sink" || cls == "Audio/Source/Virtual" : cls == "Video/Source");
        const bool stream = cls == "Stream/Input/Audio" ||
                            (sound ? cls == "Stream/Output/Audio" : cls == "Stream/Input/Video");
        if (!node && !stream) return std::nullopt;
        if (stream && own_stream(props)) return std::nullopt;
        // The running state and the negotiated format change with playback alone.
        return props.dump() + at(params, "Props").dump();
    }
    if (type == "PipeWire:Interface:Device" && cls == "Audio/Device" && watched == Watched::Sound) {
        return props.dump() + at(params, "EnumProfile").dump() + at(params, "Profile").dump() +
               at(params, "EnumRoute").dump() + at(params, "Route").dump();
    }
    return std::nullopt;
}

}  // namespace

bool GraphNews::take(std::string_view list) {
    const DumpJson objects = DumpJson::parse(list.begin(), list.end(), nullptr, false);
    if (!objects.is_array()) return false;
    bool news = false;
    for (const auto& o : objects) {
        const DumpJson& id_value = at(o, "id");
        if (!id_value.is_number_unsigned()) continue;
        const auto id = id_value.get<std::uint32_t>();
        const bool removed = at(o, "info").is_null() && !o.contains("type");
        if (removed) {
            news = shown_.erase(id) > 0 || news;
            continue;
        }
        auto shown = shown_of(o, watched_);
        auto it = shown_.find(id);
        if (!shown) {
            // An id reused by an object of no interest: the old one went.
            if (it != shown_.end()) {
                shown_.erase(it);
                news = true;
            }
            continue;
        }
        if (it == shown_.end()) {
            shown_.emplace(id, std::move(*shown));
            news = true;
        } else if (it->second != *shown) {
            it->second = std::move(*shown);
            news = true;
        }
    }
    const bool first = std::exchange(first_, false);
    return news && !first;
}

bool ListSplitter::feed(std::string_view text, const std::function<void(std::string_view)>& list,
                        std::size_t cap) {
    for (char c : text) {
        if (depth_ == 0) {
            if (c != '[') continue;
            pending_.clear();
        }
        pending_ += c;
        if (in_string_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                in_string_ = false;
        } else if (c == '"') {
            in_string_ = true;
        } else if (c == '[' || c == '{') {
            ++depth_;
        } else if (c == ']' || c == '}') {
            if (--depth_ == 0) {
                list(pending_);
                pending_.clear();
            }
        }
        if (pending_.size() > cap) {
            pending_.clear();
            depth_ = 0;
            in_string_ = escaped_ = false;
            return false;
        }
    }
    return true;
}

std::chrono::milliseconds restart_pause(int failures, const MonitorOptions& options) {
    auto pause = options.first_pause;
    for (int i = 0; i < failures && pause < options.longest_pause; ++i) pause *= 2;
    return std::min(pause, options.longest_pause);
}

struct Monitor::State {
    Heard heard;
    MonitorOptions options;
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    // `stopped`, read without the lock: a stopped monitor's last output is nobody's news.
    std::atomic<bool> quiet{false};
    std::optional<timedexec::AsyncCommand> child;
    std::atomic<int> starts{0};
    std::atomic<int> lists{0};
    std::atomic<bool> listening{false};
    // The server's socket is watched: its coming or going since the last start is news.
    bool socket_watched = false;
    bool socket_news = false;

    // One child, from its start to its end; whether it sent its first list.
    bool run_child() {
        auto news = std::make_shared<GraphNews>(options.watched);
        auto splitter = std::make_shared<ListSplitter>();
        auto first = std::make_shared<std::atomic<bool>>(true);
        auto sink = [this, news, splitter, first](std::string_view text) {
            splitter->feed(text, [&](std::string_view list) {
                if (quiet) return;
                const bool said = news->take(list);
                ++lists;
                // The first list: what changed before anybody listened was not heard.
                if (first->exchange(false)) {
                    listening = true;
                    heard();
                } else if (said) {
                    heard();
                }
            });
        };
        {
            std::lock_guard lock(mu);
            socket_news = false;
        }
        // The bound only ends a child nobody stopped; it is started again.
        constexpr std::uint64_t kBoundSecs = 24 * 3600;
        auto child_or = timedexec::spawn_streaming({options.program, options.args}, std::nullopt,
                                                   sink, 64 * 1024, kBoundSecs);
        ++starts;
        if (!child_or) {
            vyrn_rt::log::warn("vyrn::media", "sound service monitor could not start",
                               {{"error", child_or.error().text()}});
            return false;
        }
        {
            std::lock_guard lock(mu);
            child.emplace(std::move(*child_or));
            if (stopped) child->stop();
        }
        // Ends when the child does: the server went, or stop() ended it.
        for (;;) {
            auto r = child->wait_for(std::chrono::hours(1));
            if (!std::holds_alternative<timedexec::StillRunning>(r)) break;
        }
        listening = false;
        {
            std::lock_guard lock(mu);
            child.reset();
        }
        return !first->load();
    }

    // Watches the server's socket (once; again after its folder went). Not under `mu`: the
    // watcher's thread, which answers, may be telling of the socket meanwhile.
    static void watch_socket(const std::shared_ptr<State>& state, const std::string& socket) {
        {
            std::lock_guard lock(state->mu);
            if (state->socket_watched) return;
        }
        std::weak_ptr<State> weak = state;
        const bool watched =
            backends::system_watcher()->watch(backends::Announce{{}, {socket}}, [weak](bool holds) {
                auto s = weak.lock();
                if (!s) return;
                std::lock_guard lock(s->mu);
                s->socket_news = true;
                // The folder went: the watch ended, and is set again when needed.
                if (!holds) s->socket_watched = false;
                s->cv.notify_all();
            });
        std::lock_guard lock(state->mu);
        state->socket_watched = watched;
    }

    static void run(const std::shared_ptr<State>& state) {
        int failures = 0;
        for (;;) {
            {
                std::lock_guard lock(state->mu);
                if (state->stopped) return;
            }
            failures = state->run_child() ? 0 : failures + 1;
            // A server that is not there announces itself by its socket: nothing is started
            // until that comes (no child every half minute for as long as the page is open).
            // A socket that is there but does not answer is tried again after a pause.
            const std::string socket = backends::pipewire_socket();
            std::error_code ec;
            const bool absent = failures > 0 && !std::filesystem::exists(socket, ec);
            if (absent) watch_socket(state, socket);
            std::unique_lock lock(state->mu);
            // Looked at again once watched: it may have come before the watch was set.
            if (absent && state->socket_watched && !std::filesystem::exists(socket, ec))
                state->cv.wait(lock, [&] { return state->stopped || state->socket_news; });
            else
                state->cv.wait_for(lock, restart_pause(failures, state->options),
                                   [&] { return state->stopped; });
            if (state->stopped) return;
        }
    }
};

Monitor::Monitor(Heard heard, MonitorOptions options) : state_(std::make_shared<State>()) {
    state_->heard = std::move(heard);
    state_->options = std::move(options);
    try {
        vyrn_rt::start_thread([state = state_] { State::run(state); });
    } catch (const std::system_error& e) {
        // Nothing is followed: the caller's readings still show what they read.
        vyrn_rt::log::warn("vyrn::media", "sound service monitor has no thread",
                           {{"error", e.what()}});
    }
}

Monitor::~Monitor() {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    state_->quiet = true;
    if (state_->child) state_->child->stop();
    state_->cv.notify_all();
}

int Monitor::starts() const { return state_->starts.load(); }
bool Monitor::listening() const { return state_->listening.load(); }
int Monitor::lists() const { return state_->lists.load(); }

}  // namespace media::pipewire
