// vyrn-actions: reach the settings window's published actions from a terminal or a script.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/records.h"
#include "vyrn_actions/host.h"

namespace {

using vyrn_actions::Json;
namespace host = vyrn_actions::host;

// Used when --app is absent. The app id matters only for finding the socket, so a --socket path
// makes it irrelevant.
constexpr std::string_view kDefaultApp = "so.vyrn.settings";

// The caller picks the stream: --help writes to stdout and exits 0, while a usage error writes to
// stderr, so a script reading stdout gets no help text in place of an answer.
void usage(FILE* out) {
    std::fputs(
        "usage: vyrn-actions [--json] [--socket PATH] [--app ID] [--timeout SECONDS] COMMAND\n"
        "\n"
        "commands:\n"
        "  list                                   the published resources\n"
        "  show RESOURCE                          a resource and its actions\n"
        "  invoke RESOURCE ACTION [name=value …]  run an action (values are JSON when they\n"
        "                                         parse as JSON, else text)\n"
        "  operation TYPE JSON [--no-wait]        start an operation and wait for its outcome\n"
        "  poll OPERATION [--cancel]              the outcome of a started operation\n"
        "  search QUERY                           search the settings\n"
        "\n"
        "--json prints the answer as one JSON line. The exit status is 0 on success, 1 when the\n"
        "settings refuse or the operation fails (the reason is on stderr), 2 for a usage error.\n",
        out);
}

// Filled by main and read-only afterwards. The first entry of words is the command and the rest
// are its arguments. An unset timeout_s leaves the command's own default in force.
struct Options {
    bool json = false;
    std::optional<std::string> socket;
    std::string app{kDefaultApp};
    std::optional<int> timeout_s;
    std::vector<std::string> words;
};

// The caller's JSON text as it goes out: checked to be JSON but never re-encoded, so the
// settings read what the caller wrote (a key given twice included, which they refuse). Line
// breaks, which JSON allows only between tokens, become spaces: a request is one line.
std::optional<std::string> raw_json(std::string_view text) {
    // The parse result is only tested and then dropped, because the text itself is what gets sent.
    if (!records::parse(text)) return std::nullopt;
    std::string out(text);
    // A raw line break inside a JSON string is not valid JSON and has already failed the parse, so
    // this replacement can only touch whitespace between tokens and never alters a value.
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return out;
}

// An argument's value: its text when it is JSON, else the text as a JSON string.
std::string value_text(std::string_view text) {
    // For example 5 goes out as the number 5, true as a boolean, and hello as the string "hello".
    // To send the text 5 as a string, the caller has to include the JSON quotes: "5".
    if (auto raw = raw_json(text)) return std::move(*raw);
    // Command line bytes need not be valid UTF-8. The replace handler substitutes bad bytes, where
    // the default handler would throw.
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The request line: the envelope's members, then one member given as JSON text.
std::string with_raw_member(const Json& envelope, std::string_view name, std::string_view raw) {
    // The envelope must be an object with at least one member, since a comma is added straight
    // after it. With {"op":"invoke"}, name args and raw {"x":1}, the line becomes
    // {"op":"invoke","args":{"x":1}}. The raw text is spliced in unchecked, so it must already be
    // valid one-line JSON, which raw_json and the invoke branch of build_request see to.
    std::string line = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    line.pop_back();  // the closing brace of an object that has "op"
    line += fmt::format(",{}:{}}}", Json(std::string(name)).dump(), raw);
    return line;
}

// Strings come out without their quotes, for reading in a terminal. Anything else keeps its JSON
// form, so a list of types prints as a JSON array.
std::string scalar_text(const Json& j) {
    if (j.is_string()) return j.get<std::string>();
    return j.dump();
}

// Called by report for outcomes that did not fail; failures go to stderr there instead. A pending
// outcome prints without its message.
void print_outcome(const Json& outcome) {
    std::string kind = outcome.value("kind", "");
    std::string message = outcome.value("message", "");
    if (kind == "completed") {
        std::printf("completed%s%s\n", message.empty() ? "" : ": ", message.c_str());
    } else if (kind == "pending") {
        std::printf("pending\n");
    } else {
        std::printf("%s%s%s\n", kind.c_str(), message.empty() ? "" : ": ", message.c_str());
    }
    if (auto it = outcome.find("outputs"); it != outcome.end() && it->is_array()) {
        for (const auto& o : *it) std::printf("  output: %s\n", o.dump().c_str());
    }
    // A null value is treated like a missing one, so an action that returns nothing prints no
    // value line.
    if (auto it = outcome.find("value"); it != outcome.end() && !it->is_null()) {
        std::printf("  value: %s\n", it->dump().c_str());
    }
}

void print_list(const Json& answer) {
    for (const auto& r : answer.value("resources", Json::array())) {
        int depth = r.value("depth", 0);
        int actions = r.value("actions", 0);
        // The %*s with an empty string prints depth * 2 spaces, so depth 2 indents by four. The
        // action count is left out at 0 and reads "1 action" or "3 actions" otherwise. The
        // formatted temporary lives until the printf call ends, which keeps its c_str() valid.
        std::printf("%*s%s  %s  [%s]%s\n", depth * 2, "", r.value("id", "").c_str(),
                    r.value("title", "").c_str(), r.value("kind", "").c_str(),
                    actions > 0
                        ? fmt::format("  {} action{}", actions, actions == 1 ? "" : "s").c_str()
                        : "");
    }
}

// Builds one parameter line from its JSON schema. An optional volume of type integer with minimum
// 0 and maximum 100 gives "volume=integer 0..100 (optional)", indented by six spaces.
std::string param_line(const std::string& name, const Json& schema, bool required) {
    std::string type = schema.contains("type") ? scalar_text(schema["type"]) : "value";
    std::string extra;
    if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
        std::vector<std::string> names;
        for (const auto& v : *e) names.push_back(scalar_text(v));
        extra = fmt::format(" one of: {}", fmt::join(names, ", "));
    }
    if (schema.contains("minimum") || schema.contains("maximum")) {
        // A missing bound leaves its side blank, so a minimum of 1 alone shows as "1..". Each
        // contains check has to come before its lookup, because operator[] on a const Json must
        // not be given an absent key.
        extra += fmt::format(" {}..{}", schema.contains("minimum") ? schema["minimum"].dump() : "",
                             schema.contains("maximum") ? schema["maximum"].dump() : "");
    }
    return fmt::format("      {}={}{}{}", name, type, extra, required ? "" : " (optional)");
}

void print_show(const Json& answer) {
    const Json& r = answer["resource"];
    std::printf("%s  %s  [%s]\n", r.value("id", "").c_str(), r.value("title", "").c_str(),
                r.value("kind", "").c_str());
    if (auto p = r.find("parent"); p != r.end() && p->is_string())
        std::printf("  parent: %s\n", p->get<std::string>().c_str());
    auto children = r.value("children", Json::array());
    if (!children.empty()) {
        std::printf("  children:\n");
        for (const auto& c : children) std::printf("    %s\n", scalar_text(c).c_str());
    }
    auto actions = r.value("actions", Json::array());
    if (!actions.empty()) std::printf("  actions:\n");
    for (const auto& a : actions) {
        // Collected first so that they can be joined in one pair of parentheses, or left out
        // altogether when there are none.
        std::vector<std::string> marks;
        if (a.contains("operation_type") && a["operation_type"].is_string()) {
            marks.push_back("operation " + a["operation_type"].get<std::string>());
        }
        if (a.value("destructive", false)) marks.push_back("destructive");
        if (a.value("privileged", false)) marks.push_back("privileged");
        std::printf("    %s  %s%s\n", a.value("id", "").c_str(), a.value("title", "").c_str(),
                    marks.empty() ? "" : fmt::format("  ({})", fmt::join(marks, ", ")).c_str());
        if (auto d = a.find("description");
            d != a.end() && d->is_string() && !d->get<std::string>().empty()) {
            std::printf("      %s\n", d->get<std::string>().c_str());
        }
        // These copies are named because items() in the loop below only refers to its object; a
        // temporary there could be gone while the loop still runs.
        const Json input = a.value("input", Json::object());
        const Json props = input.value("properties", Json::object());
        const Json required = input.value("required", Json::array());
        for (const auto& [name, schema] : props.items()) {
            // The schema lists required parameters by name in a separate array, so each name is
            // looked up there. With no such array every parameter is shown as optional.
            bool req = std::find(required.begin(), required.end(), Json(name)) != required.end();
            std::printf("%s\n", param_line(name, schema, req).c_str());
        }
    }
}

void print_search(const Json& answer) {
    auto hits = answer.value("hits", Json::array());
    // An empty result is still a success: the command says so on stdout and exits 0.
    if (hits.empty()) std::printf("no results\n");
    for (const auto& h : hits) {
        std::printf("%s  (%s)  %s\n", h.value("title", "").c_str(), h.value("group", "").c_str(),
                    h.value("address", "").c_str());
    }
}

// A request to the action host: its members, the caller's text of "args" or "payload" (sent
// after the other members), and how long to wait for the answer.
struct Request {
    Json req = Json::object();
    // Member name and JSON text. It stays outside req because parsing it into a Json object would
    // merge repeated keys before the settings could see them.
    std::optional<std::pair<std::string, std::string>> raw_member;
    // In seconds; call_host converts to milliseconds. Commands that set nothing else keep this
    // value.
    int timeout_s = 15;
};

// The request a command line asks for; the exit code when it asks for none.
std::expected<Request, int> build_request(const Options& o) {
    const std::string& cmd = o.words[0];
    Request r;
    Json& req = r.req;
    // The count includes the command itself, so need(2) asks for one argument.
    auto need = [&](size_t n) {
        if (o.words.size() < n) {
            std::fprintf(stderr, "vyrn-actions: `%s` needs more arguments\n", cmd.c_str());
            usage(stderr);
            return false;
        }
        return true;
    };
    if (cmd == "list") {
        req["op"] = "list";
    } else if (cmd == "show" || cmd == "describe") {
        if (!need(2)) return std::unexpected(2);
        req["op"] = "show";
        req["resource"] = o.words[1];
    } else if (cmd == "invoke") {
        if (!need(3)) return std::unexpected(2);
        req["op"] = "invoke";
        req["resource"] = o.words[1];
        req["action"] = o.words[2];
        std::string args = "{";
        for (size_t i = 3; i < o.words.size(); ++i) {
            // Splits at the first equals sign, so a=b=c gives the name a and the value b=c. An
            // empty name is refused, while an empty value such as a= is let through.
            auto eq = o.words[i].find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "vyrn-actions: argument `%s` is not name=value\n",
                             o.words[i].c_str());
                return std::unexpected(2);
            }
            // A name given twice is sent twice: the settings refuse it rather than take one.
            if (args.size() > 1) args += ',';
            // The object is written by hand to keep repeated names. The words level=5 and
            // mode=dark end up as {"level":5,"mode":"dark"}, and no pairs at all gives {}.
            args +=
                Json(o.words[i].substr(0, eq)).dump(-1, ' ', false, Json::error_handler_t::replace);
            args += ':';
            args += value_text(std::string_view(o.words[i]).substr(eq + 1));
        }
        args += '}';
        r.raw_member = {"args", std::move(args)};
        r.timeout_s = 150;  // a destructive action may wait for the person, then for the operation
    } else if (cmd == "operation") {
        if (!need(3)) return std::unexpected(2);
        req["op"] = "operation";
        req["type"] = o.words[1];
        auto payload = raw_json(o.words[2]);
        if (!payload) {
            std::fprintf(stderr, "vyrn-actions: the operation payload is not JSON: %s\n",
                         o.words[2].c_str());
            return std::unexpected(2);
        }
        r.raw_member = {"payload", std::move(*payload)};
        for (size_t i = 3; i < o.words.size(); ++i) {
            if (o.words[i] == "--no-wait") {
                // The member is sent only when waiting is turned off; otherwise the request says
                // nothing about it.
                req["wait"] = false;
            } else {
                std::fprintf(stderr, "vyrn-actions: unknown option %s\n", o.words[i].c_str());
                return std::unexpected(2);
            }
        }
        r.timeout_s = 150;
    } else if (cmd == "poll") {
        if (!need(2)) return std::unexpected(2);
        req["op"] = "poll";
        req["operation"] = o.words[1];
        req["cancel"] = o.words.size() > 2 && o.words[2] == "--cancel";
    } else if (cmd == "search") {
        if (!need(2)) return std::unexpected(2);
        req["op"] = "search";
        std::string query = o.words[1];
        // The remaining words are joined with single spaces, so a query of several words needs no
        // shell quotes.
        for (size_t i = 2; i < o.words.size(); ++i) query += " " + o.words[i];
        req["query"] = query;
    } else {
        std::fprintf(stderr, "vyrn-actions: unknown command `%s`\n", cmd.c_str());
        usage(stderr);
        return std::unexpected(2);
    }
    // Comes after the command branches so that --timeout overrides whichever default they chose.
    if (o.timeout_s) r.timeout_s = *o.timeout_s;
    return r;
}

// The host's answer to the request; the exit code when there is none.
std::expected<Json, int> call_host(const Options& o, const Request& r) {
    std::filesystem::path path;
    if (o.socket) {
        path = *o.socket;
    } else {
        auto p = host::client_socket_path(o.app);
        if (!p) {
            std::fprintf(stderr, "vyrn-actions: %s\n", p.error().c_str());
            return std::unexpected(1);
        }
        path = *p;
    }
    // "busy" means nothing was done (every place was taken, or the operation found no turn):
    // asked again for a few seconds before it is reported.
    const auto retry_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto pause = std::chrono::milliseconds(50);
    std::expected<Json, std::string> answer;
    for (;;) {
        // Each attempt opens its own connection, and a failure to connect ends the command at once
        // without a retry.
        auto client = host::ActionClient::connect(path);
        if (!client) {
            std::fprintf(stderr, "vyrn-actions: %s\n", client.error().c_str());
            return std::unexpected(1);
        }
        answer = r.raw_member ? client->call_raw(with_raw_member(r.req, r.raw_member->first,
                                                                 r.raw_member->second),
                                                 r.timeout_s * 1000)
                              : client->call(r.req, r.timeout_s * 1000);
        // The error test must stay first, as the answer can only be read when there is one. A
        // failed call therefore leaves the loop immediately and only a busy answer is repeated.
        if (!answer || answer->value("code", "") != "busy" ||
            std::chrono::steady_clock::now() + pause > retry_until)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(800));
    }
    if (!answer) {
        std::fprintf(stderr, "vyrn-actions: %s\n", answer.error().c_str());
        return std::unexpected(1);
    }
    return std::move(*answer);
}

// Prints the answer to a command (`cmd`) and gives the exit code.
int report(const Options& o, const std::string& cmd, const Json& a) {
    bool ok = a.value("ok", false);
    std::string outcome_kind;
    if (auto it = a.find("outcome"); it != a.end() && it->is_object())
        outcome_kind = it->value("kind", "");
    // A pending outcome is not a failure, so starting an operation without waiting for it exits 0.
    // A missing kind is not one either.
    bool failed_outcome =
        !outcome_kind.empty() && outcome_kind != "completed" && outcome_kind != "pending";

    // This changes only what goes to stdout. The checks below still run, so a script using --json
    // also gets the reason on stderr and exit status 1.
    if (o.json) {
        std::printf("%s\n", a.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    } else if (ok) {
        if (cmd == "list") {
            print_list(a);
        } else if (cmd == "show" || cmd == "describe") {
            print_show(a);
        } else if (cmd == "search") {
            print_search(a);
        } else if (a.contains("outcome")) {
            if (a.contains("operation") && outcome_kind == "pending") {
                std::printf("operation %s started\n", scalar_text(a["operation"]).c_str());
            }
            // A failed outcome prints nothing here, since the end of the function reports it on
            // stderr.
            if (!failed_outcome) print_outcome(a["outcome"]);
        } else {
            std::string summary = a.value("summary", "");
            std::printf("done%s%s\n", summary.empty() ? "" : ": ", summary.c_str());
        }
    }
    if (!ok) {
        std::fprintf(stderr, "%s\n",
                     a.value("error", std::string("the settings refused the request")).c_str());
        return 1;
    }
    if (failed_outcome) {
        // The lookup is sound because outcome_kind is only non-empty when an outcome object was
        // found above.
        const Json& out = a["outcome"];
        std::string msg = out.value("message", "");
        std::fprintf(stderr, "%s%s%s\n", outcome_kind.c_str(), msg.empty() ? "" : ": ",
                     msg.c_str());
        return 1;
    }
    return 0;
}

// Runs the steps in order and stops at the first that gives an exit code instead of a result. The
// check for an empty command line must come first, because build_request and report use the first
// word.
int run(const Options& o) {
    if (o.words.empty()) {
        usage(stderr);
        return 2;
    }
    auto request = build_request(o);
    if (!request) return request.error();
    auto answer = call_host(o, *request);
    if (!answer) return answer.error();
    return report(o, o.words[0], *answer);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Options such as --timeout must come before the command; after it they are taken as its
        // arguments. The exception is --json, which is recognised anywhere and so can never be an
        // argument itself.
        if (!o.words.empty() && a != "--json") {
            o.words.emplace_back(a);  // after the command everything is its argument
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            // An option that takes a value but stands last on the line fails the i + 1 test and is
            // reported below as unknown.
            return 0;
        } else if ((a == "--socket" || a == "--app" || a == "--timeout") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--socket") {
                o.socket = v;
            } else if (a == "--app") {
                o.app = v;
            } else {
                char* end = nullptr;
                long t = std::strtol(v.c_str(), &end, 10);
                // Accepts 1 to 86400 with nothing after the digits, so 10s is refused. Empty text
                // parses as 0 and an overflowing number is clamped to the limit of long, so both
                // fall outside the range. The upper bound also keeps the later conversion to
                // milliseconds within an int: 86400 * 1000 is 86,400,000.
                if (!end || *end || t <= 0 || t > 86400) {
                    std::fprintf(stderr, "vyrn-actions: --timeout wants a number of seconds\n");
                    return 2;
                }
                o.timeout_s = int(t);
            }
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "vyrn-actions: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        } else {
            o.words.emplace_back(a);
        }
    }
    return run(o);
}
