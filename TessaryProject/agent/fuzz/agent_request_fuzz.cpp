// Feeds arbitrary bytes to the agent endpoint's reading of a request frame, as any program of the user may send
// them over the agent sockets: the frame is what comes before the first line feed, as the connection reads it.
// A request that reads has a method, and written back as an envelope it reads as the same request; the shared
// parameter rules judge its params without failing silently.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TessaryProject/agent/agent_request.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;
using tessary::platform::JsonValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view frame(reinterpret_cast<const char*>(data), size);
    frame = frame.substr(0, frame.find('\n'));
    const tessary::fuzz::AllocationBudget budget(frame.size(), 32, 1 << 20);
    const auto request = tessary::agent::readAgentRequest(frame);
    budget.check();
    if (!request) {
        tessary::fuzz::require_sentence(request.error().message, "the agent request reader");
        return 0;
    }
    const auto judged = [](const auto& result) {
        if (!result) tessary::fuzz::require_sentence(result.error().message, "a parameter rule");
    };
    judged(tessary::agent::requireExpectedRevision(request->params));
    judged(tessary::agent::requireOperationID(request->params));
    judged(tessary::agent::readPaging(request->params));
    const JsonValue envelope(JsonValue::Object{{"method", request->method}, {"params", request->params}});
    const auto text = tessary::platform::write_json(envelope, tessary::platform::JsonStyle::compact);
    require(text.has_value(), "a request read does not write back");
    const auto again = tessary::agent::readAgentRequest(*text);
    require(again.has_value() && again->method == request->method && again->params == request->params,
            "a request written back does not read as the same request");
    return 0;
}
