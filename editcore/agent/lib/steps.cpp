#include "editcore/agent/lib/steps.hpp"

#include <expected>
#include <utility>

#include "base/huge_pages.hpp"
#include "editcore/agent/diff/parse_view.hpp"
#include "editcore/agent/lib/json_text.hpp"
#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/parse/value_json.hpp"

namespace tessary::agent::lib {

namespace {

plan::PlanOutcome failed_outcome(std::string error) {
    plan::PlanOutcome outcome;
    outcome.errors.push_back(std::move(error));
    return outcome;
}

// The plan of the snapshot with its signals, or the outcome that says why there is none.
std::expected<plan::Plan, plan::PlanOutcome> start_plan(plan::Start start, const signals::Signals& signals) {
    auto plan = plan::Plan::create(std::move(start));
    if (!plan) return std::unexpected(failed_outcome(std::move(plan).error()));
    plan->set_signals(signals);
    return std::move(*plan);
}

// Below this a call's text stays on small pages, where a huge page would be mostly unused.
constexpr std::size_t kLongCallText = std::size_t{4} << 20;

}  // namespace

std::string call_text(const OperationCall& call) {
    // Room made once: the arguments' text can be as long as the request, and growing it step by step would
    // hold it one and a half times over.
    std::size_t size = call.name.size() + 2 + (call.args.empty() ? 0 : 2 * (call.args.size() - 1));
    for (const auto& arg : call.args) size += parse::printed_size(arg);
    std::string text;
    text.reserve(size);
    // The text is written whole right away: on huge pages, a long one takes far fewer faults, and only its
    // last page can be partly unused.
    if (size >= kLongCallText) prefer_huge_pages(text.data(), text.capacity());
    text += call.name;
    text += '(';
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i > 0) text += ", ";
        parse::print_json(text, call.args[i]);
    }
    text += ')';
    return text;
}

plan::PlanOutcome run_steps(plan::Start start, const signals::Signals& signals, const std::vector<OperationCall>& calls,
                            std::string_view operation_id, const OperationRunner& runner) {
    std::size_t index = 0;
    return run_steps(
        std::move(start), signals, calls.size(), [&] { return calls[index++]; }, operation_id, runner);
}

plan::PlanOutcome run_steps(plan::Start start, const signals::Signals& signals, std::size_t count,
                            const std::function<OperationCall()>& next, std::string_view operation_id,
                            const OperationRunner& runner) {
    auto plan = start_plan(std::move(start), signals);
    if (!plan) return std::move(plan).error();
    std::vector<plan::PlanStep> steps;
    plan::MessageList errors;
    if (count == 0) errors.push_back("No operations found.");
    for (std::size_t index = 0; index < count; ++index) {
        OperationCall call = next();
        std::string text = call_text(call);
        auto result = runner(*plan, call.name, call.args);
        call = {};  // its arguments may be large, and only their text is kept
        if (result) {
            steps.push_back({std::move(text), std::move(*result), true});
            continue;
        }
        // Kept from its pieces: a call's text can be as long as the request.
        errors.push_back({text, ": ", result.error()});
        steps.push_back({std::move(text), std::move(result).error(), false});
        break;
    }
    return std::move(*plan).finish(std::move(steps), std::move(errors), operation_id);
}

plan::PlanOutcome run_program(plan::Start start, const signals::Signals& signals, std::string_view program,
                              std::string_view operation_id, const OperationRunner& runner) {
    auto statements = parse::parse_program(program);
    if (!statements) return failed_outcome(parse::describe(statements.error()));
    std::vector<OperationCall> calls;
    for (auto& statement : *statements)
        if (auto* call = std::get_if<parse::Call>(&statement.data))
            calls.push_back({std::move(call->name), std::move(call->args)});
    statements->clear();
    // Each call is handed out by moving it, so no argument is ever held twice.
    std::size_t index = 0;
    return run_steps(
        std::move(start), signals, calls.size(), [&] { return std::move(calls[index++]); }, operation_id, runner);
}

plan::PlanOutcome edit_view(plan::Start start, const signals::Signals& signals, std::string_view source,
                            std::string_view operation_id) {
    auto plan = start_plan(std::move(start), signals);
    if (!plan) return std::move(plan).error();
    auto applied = diff::parse_view(*plan, source);
    if (!applied) return std::move(*plan).finish({}, std::move(applied).error(), operation_id);
    std::vector<plan::PlanStep> steps;
    for (auto& line : *applied) steps.push_back({"file", std::move(line), true});
    return std::move(*plan).finish(std::move(steps), {}, operation_id);
}

ToolCall tool_call(const json::Value& element) {
    ToolCall call;
    if (const auto* name = element.find("name"); name && name->is_string()) call.name = name->as_string();
    if (const auto* arguments = element.find("arguments")) {
        if (arguments->is_string())
            call.arguments = parse_json(arguments->as_string()).value_or(json::Value());
        else
            call.arguments = *arguments;
    }
    return call;
}

std::vector<ToolCall> tools(const json::Array& source) {
    std::vector<ToolCall> calls;
    calls.reserve(source.size());
    for (const auto& element : source) calls.push_back(tool_call(element));
    return calls;
}

ToolCallList tool_calls(const json::Array& source) {
    return {source.size(), [&source, index = std::size_t{0}]() mutable { return tool_call(source[index++]); }};
}

plan::PlanOutcome run_tool_calls(plan::Start start, const signals::Signals& signals, const std::vector<ToolCall>& calls,
                                 std::string_view operation_id, const OperationRunner& runner) {
    std::size_t index = 0;
    return run_tool_calls(std::move(start), signals, ToolCallList{calls.size(), [&] { return calls[index++]; }},
                          operation_id, runner);
}

plan::PlanOutcome run_tool_calls(plan::Start start, const signals::Signals& signals, const ToolCallList& calls,
                                 std::string_view operation_id, const OperationRunner& runner) {
    const auto next = [&] {
        ToolCall call = calls.next();
        return OperationCall{std::move(call.name), {parse::from_json(call.arguments)}};
    };
    return run_steps(std::move(start), signals, calls.count, next, operation_id, runner);
}

}  // namespace tessary::agent::lib
