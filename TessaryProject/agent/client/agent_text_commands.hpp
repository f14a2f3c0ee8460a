#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::model {
class CoreSession;
}

// Reading and editing an open project as text: the endpoint runs the edit core's agent language on a copy of its
// own session ("agent"), which holds the project with its render plan compiled, and only the resulting edit request
// goes back ("check" for a dry run, else "apply"). An endpoint without that method sends its project document
// ("inspect"), and the agent language runs on a private edit-core session in this process, which writes no file and
// ends with the call.
namespace tessary::agent::AgentTextCommands {

// Carries one agent request (method, params) to the project and gives the reply envelope's bytes.
using Send =
    std::function<project::Result<std::string>(std::string_view method, const platform::JsonValue::Object& params)>;

// The project-view text, or its short outline (which also reads the sources' signals).
[[nodiscard]] project::Result<std::string> view(bool outline, const Send& send);

// Applies an edited project-view text (or, with `ops`, operation calls such as cut_fillers()) and gives the reply
// envelope and a line feed: the endpoint's reply with its value replaced by {steps, operationId, changed, result};
// {ok true, changed false} when nothing changes; "edit_rejected" with the edit core's errors, and nothing sent,
// when the text does not apply. Without an operation id one is made from the revision and the text, so the same
// edit repeated on the same revision is a replay. A plan of more than one request (more than 128 commands) sends
// them in turn, one undo group, and answers the reply to the last one sent with "requests": their number; one
// refused on the way ends it, and "applied" counts those committed before it. A dry run checks the first.
[[nodiscard]] project::Result<std::string> edit(std::string_view source, bool ops, bool dryRun,
                                                const std::optional<std::string>& operationId, const Send& send);

// The project document of an "inspect" reply; the endpoint's own error when it answered one, else
// "inspect_failed" "The project could not be inspected.".
[[nodiscard]] project::Result<platform::JsonValue::Object> inspectedProject(std::string_view reply);
// The same document as the piece of the reply's text that holds it, found without reading the reply into a tree;
// its contents are not checked (the edit core reads it).
[[nodiscard]] project::Result<std::string_view> inspectedProjectText(std::string_view reply);

// "agent-edit-<revision>-" and 16 hexadecimal digits of the digest of the revision, a line feed and the source.
[[nodiscard]] std::string defaultOperationId(std::uint64_t revision, std::string_view source);
// The operation id `request` runs under: its "operationId", else the default one of `revision` and its "source",
// which is then added to the request; empty for a request with neither (a view).
[[nodiscard]] std::string requestOperationId(platform::JsonValue::Object& request, std::uint64_t revision);

// Runs one request of the agent language on `core` and gives the value of its answer as the edit core wrote it. The
// sources' signals (none: left out) go with the request when they hold any asset. The core's refusal as its code and
// message; "agent_failed" when the answer is not the core's envelope.
[[nodiscard]] project::Result<std::string> runAgentRequest(model::CoreSession& core,
                                                           platform::JsonValue::Object request,
                                                           const platform::JsonValue* sourceSignals);

}  // namespace tessary::agent::AgentTextCommands
