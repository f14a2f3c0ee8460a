/*
 * Plans how to shorten the pauses of a render plan as edit commands, without touching the project.
 * run first turns long pauses into pairs of edge moves around their centres. When measured silence
 * signals are given, it replays those moves on a private core session, lets the dead-air tool plan
 * on the result, and appends the tool's pause edges that belong to pauses in scope. The commands
 * must therefore be applied in list order. Pauses are matched between the two steps by a key made
 * of segment id and first atom id.
 */
#include "TessaryApp/editor/tighten_pauses.hpp"

#include "TessaryApp/core/chat/agent_compile.hpp"
#include "TessaryApp/editor/render_plan_time.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/core_session.hpp"
#include "project-model/edit_request.hpp"
#include "project-model/model_json.hpp"

namespace tessary::editor::tighten_pauses {

namespace {

// No scope and an empty scope both mean the whole plan; otherwise the element's own id has to be
// in the set.
bool in_scope(const model::TranscriptElement& element, const std::optional<std::set<std::string>>& scope) {
    return !scope || scope->empty() || scope->contains(element.id);
}

std::string pause_key(const std::string& segment, const std::string& atom) { return segment + "/" + atom; }

}  // namespace

// The selection comes back whole, other elements included, as soon as one pause with bounds is in
// it. If it has none, the result is no scope, so selecting a few words alone still addresses the
// whole plan.
std::optional<std::set<std::string>> selectionScope(const model::RenderPlan& plan,
                                                    const std::set<std::string>& selected) {
    if (selected.empty()) return std::nullopt;
    for (const model::TranscriptElement& element : plan.elements)
        if (element.kind == "pause" && element.pauseBounds && selected.contains(element.id)) return selected;
    return std::nullopt;
}

CommandList pauseEdgeCommands(const model::RenderPlan& plan, const std::optional<std::set<std::string>>& scope,
                              double keep) {
    CommandList commands;
    for (const model::TranscriptElement& element : plan.elements) {
        if (element.kind != "pause" || !element.pauseBounds || !in_scope(element, scope) || element.atomIds.empty())
            continue;
        const double s0 = element.source.start.seconds();
        const double s1 = element.source.end.seconds();
        // With keep 0.4, a pause from 2.0 s to 3.0 s lasts 1.0 s, more than 0.45, so its centre
        // 2.5 gives the edges 2.3 and 2.7. What is left lasts 0.4 s, which fails this test, so a
        // second run leaves it alone. The negated form also skips a length that is not a number.
        if (!(s1 - s0 > keep + kMargin)) continue;
        const double centre = (s0 + s1) / 2;
        auto left = model::MediaTime::fromSeconds(centre - keep / 2, kEditTimescale);
        auto right = model::MediaTime::fromSeconds(centre + keep / 2, kEditTimescale);
        // Both times are converted before either command is added, so a failed conversion drops
        // the pause as a whole and does not leave one edge moved without the other.
        if (!left || !right) continue;
        commands.push_back(set_pause_edge_command(element, "left", *left));
        commands.push_back(set_pause_edge_command(element, "right", *right));
    }
    return commands;
}

// Wider than the set of pauses that pauseEdgeCommands shortens: length and bounds are not tested
// here, so the dead-air step may also move edges of a pause the first step left alone.
std::set<std::string> selectedPauseKeys(const model::RenderPlan& plan,
                                        const std::optional<std::set<std::string>>& scope) {
    std::set<std::string> keys;
    for (const model::TranscriptElement& element : plan.elements)
        if (element.kind == "pause" && in_scope(element, scope) && !element.atomIds.empty())
            keys.insert(pause_key(element.segmentId, element.atomIds.front()));
    return keys;
}

bool isSelectedPauseEdge(const model::CommandDictionary& command, const std::set<std::string>& keys) {
    // Gives null for a missing key and for a value that is not a string, so such a command is just
    // not a match. The pointer refers into the command and holds no copy.
    auto text = [&](const char* key) -> const std::string* {
        const auto found = command.find(key);
        return found != command.end() && found->second.is_string() ? &found->second.as_string() : nullptr;
    };
    const std::string* type = text("type");
    const std::string* segment = text("segmentId");
    const std::string* atom = text("atomId");
    return type && *type == "set_pause_edge" && segment && atom && keys.contains(pause_key(*segment, *atom));
}

namespace {

project::StoreError store_error(const model::ModelError& error) { return {error.code, error.message, error.path}; }

// A failure of the silence step as the project layer's error: the edit core's refusal keeps its code
// ("agent_failed") and message.
project::StoreError chat_error(const chat::ChatFailure& failure) {
    if (const model::ModelError* core = failure.core()) return store_error(*core);
    return {"agent_failed", failure.description(), {}};
}

project::Result<platform::JsonValue> parsed(std::string_view text) {
    auto value = platform::parse_json(text);
    if (!value) return std::unexpected(project::StoreError{"invalid_answer", value.error().message});
    return std::move(*value);
}

// The pause edges applied in a private session, then the edit core's dead-air removal over the measured
// signals; the pause-edge commands it makes for pauses in scope, and whether it could run.
project::Result<std::pair<CommandList, bool>> silence_step(const model::Project& project, const CommandList& edges,
                                                           const std::set<std::string>& keys,
                                                           const platform::JsonValue& silenceSignals) {
    using platform::JsonValue;
    // The session is built from the project's JSON, so what is applied to it stays in that copy.
    auto text = model::jsonData(project);
    if (!text) return std::unexpected(store_error(text.error()));
    auto session = model::CoreSession::create(*text);
    if (!session) return std::unexpected(store_error(session.error()));
    auto snapshot = session->snapshot();
    if (!snapshot) return std::unexpected(store_error(snapshot.error()));
    for (CommandList& slice : batched(edges)) {
        const JsonValue request = model::to_json(model::EditRequest{snapshot->project.id,
                                                                    snapshot->project.revision,
                                                                    "tighten-dry-" + platform::random_uuid(),
                                                                    std::move(slice),
                                                                    {},
                                                                    {}});
        // The next slice's request names the revision of the snapshot this one produces, so the
        // snapshot has to be replaced before the next turn.
        snapshot = session->apply(*platform::write_json(request, platform::JsonStyle::compact));
        if (!snapshot) return std::unexpected(store_error(snapshot.error()));
    }
    // The edit core's dead-air removal, compiled as a tool call on this private session.
    auto compiled = chat::AgentCompile::compile(*session, {chat::ChatToolCall{"remove_dead_air", "{}"}},
                                                "tighten-silence-" + platform::random_uuid(), silenceSignals);
    if (!compiled) return std::unexpected(chat_error(compiled.error()));
    const bool succeeded = compiled->ok;
    // A tool that reports failure gives no commands and false, which is not an error of the run.
    // One that succeeds without making a request gives no commands but true.
    if (!succeeded || !compiled->request) return std::pair{CommandList{}, succeeded};
    auto requestValue = parsed(*compiled->request);
    if (!requestValue) return std::unexpected(requestValue.error());
    // The tool is called without a scope, so its commands are filtered by key here and keep their
    // order.
    CommandList kept;
    const JsonValue* commands = requestValue->find("commands");
    if (commands && commands->is_array())
        for (const JsonValue& command : commands->as_array())
            if (command.is_object() && isSelectedPauseEdge(command.as_object(), keys))
                kept.push_back(command.as_object());
    return std::pair{std::move(kept), true};
}

}  // namespace

project::Result<Plan> run(const model::Project& project, const model::RenderPlan& plan,
                          const std::optional<std::set<std::string>>& scope,
                          const std::optional<platform::JsonValue>& silenceSignals) {
    // The commands hold only JSON values already (times are written as their JSON objects).
    Plan result{pauseEdgeCommands(plan, scope, kKeep), 0, false};
    if (!silenceSignals) return result;
    auto silence = silence_step(project, result.commands, selectedPauseKeys(plan, scope), *silenceSignals);
    if (!silence) return std::unexpected(silence.error());
    // The silence edits are the last silenceEdits entries of commands. They were planned with the
    // first edges already moved, so they have to stay behind them.
    result.silenceEdits = silence->first.size();
    result.silenceMeasured = silence->second;
    result.commands.insert(result.commands.end(), std::make_move_iterator(silence->first.begin()),
                           std::make_move_iterator(silence->first.end()));
    return result;
}

}  // namespace tessary::editor::tighten_pauses
