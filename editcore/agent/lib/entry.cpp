#include "editcore/agent/lib/entry.hpp"

#include <utility>

#include "editcore/agent/codec/request_value.hpp"
#include "editcore/agent/describe/facts.hpp"
#include "editcore/agent/describe/locate.hpp"
#include "editcore/agent/describe/outline.hpp"
#include "editcore/agent/lib/json_text.hpp"
#include "editcore/agent/ops/schema.hpp"
#include "editcore/agent/parse/code_fence.hpp"
#include "editcore/agent/prose/prose.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/core/digest/sha256.hpp"
#include "editcore/core/request/request_fingerprint.hpp"

namespace tessary::agent::lib {
namespace {

// The operation id of a plan whose request names none; replaced by default_operation_id once the
// request's commands are known.
constexpr std::string_view kAgentEdit = "agent-edit";

json::Value text_answer(std::string text) {
    json::Value answer = json::Value::object();
    answer.set("text", std::move(text));
    return answer;
}

// A plan answer for an outcome run under `given`, the request's own operation id when it names one.
json::Value edit_answer(plan::PlanOutcome outcome, const std::optional<std::string>& given) {
    if (outcome.request && !given) outcome.request->operation_id = default_operation_id(*outcome.request);
    if (!outcome.requests.empty() && !given) plan::name_parts(outcome.requests, default_operation_id(outcome.requests));
    return plan_answer(std::move(outcome));
}

}  // namespace

std::string outline_text(const edit::Snapshot& snapshot, const signals::Signals& signals) {
    return view::outline(view::build(snapshot.project, snapshot.render_plan), reel_silences(&signals, snapshot),
                         reel_shots(&signals, snapshot));
}

std::string view_text(const edit::Snapshot& snapshot) {
    return view::render(view::build(snapshot.project, snapshot.render_plan));
}

namespace {

// What edit_source gives, read in place when it has no code block (`block` holds a block): from the held
// request's "source" when that is a text (the request value then leaves it out), else from the request's.
std::expected<std::string_view, std::string> source_text(const json::Value& request, const json::HeldValue* held_source,
                                                         std::optional<std::string>& block) {
    std::string_view text;
    if (held_source != nullptr && held_source->kind() == json::HeldValue::Kind::string) {
        text = held_source->string();
    } else {
        const json::Value* source = request.find("source");
        if (source == nullptr || !source->is_string()) return std::unexpected("source is required");
        text = source->as_string();
    }
    block = code_block(text);
    return block ? std::string_view(*block) : text;
}

}  // namespace

std::expected<std::string, std::string> edit_source(const json::Value& request) {
    std::optional<std::string> block;
    auto source = source_text(request, nullptr, block);
    if (!source) return std::unexpected(std::move(source).error());
    return std::string(*source);
}

std::string default_operation_id(const edit::Request& request) { return default_operation_id(std::span(&request, 1)); }

std::string default_operation_id(std::span<const edit::Request> requests) {
    std::string text = "[";
    for (const edit::Request& request : requests) {
        for (const edit::Command& command : request.commands) {
            if (text.size() > 1) text += ',';
            edit::write_commands_json(text, command);
        }
    }
    text += ']';
    const std::uint64_t revision = requests.empty() ? 0 : requests.front().expected_revision;
    return std::string(kAgentEdit) + "-" + std::to_string(revision) + "-" +
           digest::hex_digest(digest::sha256(text)).substr(0, 8);
}

namespace {

// The errors of a plan as the answer holds them: kept as compact as the plan made them until printed, since an
// edit can answer millions.
class PrintedMessages final : public json::PackedPart {
public:
    explicit PrintedMessages(plan::MessageList messages) : m_messages(std::move(messages)) {}
    [[nodiscard]] std::size_t printed_size() const override { return m_messages.printed_size(); }
    void print(const std::function<void(std::string_view)>& put) const override { m_messages.print(put); }

private:
    plan::MessageList m_messages;
};

}  // namespace

json::Value plan_answer(plan::PlanOutcome outcome) {
    // The texts move into the answer: a call's text can be as long as the request.
    json::Value answer = json::Value::object();
    answer.set("errors", json::Value(std::make_shared<const PrintedMessages>(std::move(outcome.errors))));
    if (outcome.after) {
        answer.set("lengthAfter", view::seconds_of(outcome.after->render_plan.duration));
        answer.set("lengthBefore", outcome.length_before);
    }
    answer.set("ok", outcome.ok);
    if (outcome.request) answer.set("request", codec::request_to_json(*outcome.request));
    if (!outcome.requests.empty()) {
        json::Value requests = json::Value::array();
        for (const edit::Request& request : outcome.requests) requests.push_back(codec::request_to_json(request));
        answer.set("requests", std::move(requests));
    }
    json::Value steps = json::Value::array();
    for (auto& step : outcome.steps) {
        json::Value entry = json::Value::object();
        entry.set("call", std::move(step.call));
        entry.set("message", std::move(step.message));
        entry.set("ok", step.ok);
        steps.push_back(std::move(entry));
    }
    answer.set("steps", std::move(steps));
    return answer;
}

namespace {

// The long texts of a held request, read where they stand rather than copied into the request's value.
struct HeldTexts {
    json::HeldValue source;  // its "source"
    json::HeldValue text;    // its "text"
};

// handle_request's answer. `held`, when given, holds the held request's "source" and "text": a tools request
// runs the source's calls, edit and ops read its text, and prose reads the text, in place of the request's own.
std::expected<json::Value, std::string> answer(plan::Start start, const json::Value& request, const HeldTexts* held,
                                               const OperationRunner& runner) {
    const json::HeldValue* held_source = held ? &held->source : nullptr;
    const edit::Snapshot& snapshot = start.snapshot;  // until a plan takes the start over
    const json::Value* method_value = request.find("method");
    if (method_value == nullptr || !method_value->is_string()) return std::unexpected("method is required");
    const std::string& method = method_value->as_string();
    auto signals = read_signals(request);
    if (!signals) return std::unexpected(std::move(signals).error());
    std::optional<std::string> operation_id;
    if (const json::Value* given = request.find("operationId"); given && given->is_string())
        operation_id = given->as_string();
    const std::string_view run_id = operation_id ? std::string_view(*operation_id) : kAgentEdit;

    if (method == "view") return text_answer(view_text(snapshot));
    if (method == "outline") return text_answer(outline_text(snapshot, *signals));
    if (method == "facts") return facts::facts(snapshot);
    if (method == "locate") {
        const json::Value* target = request.find("target");
        if (target == nullptr || !target->is_string()) return std::unexpected("target is required");
        return locate::locate(snapshot, target->as_string());
    }
    if (method == "prose") {
        if (held != nullptr && held->text.kind() == json::HeldValue::Kind::string)
            return prose::prose(prose::read_tool_calls(held->text.string()));
        const json::Value* text = request.find("text");
        if (text == nullptr || !text->is_string()) return std::unexpected("text is required");
        return prose::prose(prose::read_tool_calls(text->as_string()));
    }
    if (method == "signatures") return text_answer(ops::signatures());
    if (method == "schema") return ops::schema();
    std::optional<std::string> block;
    if (method == "edit") {
        auto source = source_text(request, held_source, block);
        if (!source) return std::unexpected(std::move(source).error());
        return edit_answer(edit_view(std::move(start), *signals, *source, run_id), operation_id);
    }
    if (method == "ops") {
        auto source = source_text(request, held_source, block);
        if (!source) return std::unexpected(std::move(source).error());
        return edit_answer(run_program(std::move(start), *signals, *source, run_id, runner), operation_id);
    }
    if (method == "tools") {
        const json::Value* source = request.find("source");
        if (source == nullptr || !source->is_array()) return std::unexpected("source must be an array of tool calls");
        const ToolCallList calls = held_source ? tool_calls(*held_source) : tool_calls(source->as_array());
        return edit_answer(run_tool_calls(std::move(start), *signals, calls, run_id, runner), operation_id);
    }
    return std::unexpected("Unknown agent method " + method);
}

}  // namespace

bool plans_edits(const json::HeldValue& request) {
    const json::HeldValue method = last_member(request, "method");
    if (method.kind() != json::HeldValue::Kind::string) return false;
    const std::string_view name = method.string();
    return name == "edit" || name == "ops" || name == "tools";
}

std::expected<json::Value, std::string> handle_request(plan::Start start, const json::Value& request,
                                                       const OperationRunner& runner) {
    return answer(std::move(start), request, nullptr, runner);
}

std::expected<json::Value, std::string> handle_request(plan::Start start, const json::HeldValue& request,
                                                       const OperationRunner& runner) {
    const HeldTexts held{last_member(request, "source"), last_member(request, "text")};
    return answer(std::move(start), request_value(request, SourceText::left_out), &held, runner);
}

}  // namespace tessary::agent::lib
