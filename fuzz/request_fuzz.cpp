// libFuzzer harness for the action host's request reader: one line from another program, then
// what the host does with a request it accepted (echo its "id" into an answer and write it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vyrn_actions/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto request = vyrn_actions::host::parse_request_line(line);
    vyrn_actions::Json answer =
        request ? vyrn_actions::Json{{"ok", true}} : std::move(request.error());
    if (request) {
        if (auto id = request->find("id"); id != request->end()) answer["id"] = *id;
        vyrn_actions::Json copy = *request;
        if (!(copy == *request)) __builtin_trap();
    }
    (void)answer.dump(-1, ' ', false, vyrn_actions::Json::error_handler_t::replace);
    return 0;
}
