/*
 * Builds the edit commands that shorten long pauses of a render plan to a given length around
 * their centre; it returns them and applies nothing. A selection first becomes a scope, and a
 * missing or empty scope means the whole plan. The key functions work as a pair: one collects a
 * key for each pause in scope, the other tells whether a command moves an edge of one of them.
 */
#include "TessaryApp/core/tighten_pauses.hpp"

#include "TessaryApp/core/render_plan_time.hpp"

namespace tessary::app::tighten_pauses {

namespace {

bool in_scope(const model::TranscriptElement& element, const std::optional<std::set<std::string>>& scope) {
    return !scope || scope->empty() || scope->contains(element.id);
}

std::string pause_key(const std::string& segment, const std::string& atom) { return segment + "/" + atom; }

}  // namespace

std::optional<std::set<std::string>> selectionScope(const model::RenderPlan& plan,
                                                    const std::set<std::string>& selected) {
    if (selected.empty()) return std::nullopt;
    // One selected pause with bounds is enough to return the whole selection, other elements
    // included; the functions that take a scope check the kind themselves. With no such pause the
    // result is null, which widens the work to the whole plan.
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
        // Written as a negation so that a NaN length is skipped too. The margin leaves alone
        // pauses that are barely longer than the target.
        if (!(s1 - s0 > keep + kMargin)) continue;
        // With keep 0.2, a pause from 2.0 to 3.0 s has its centre at 2.5 and gets the edges 2.4
        // and 2.6.
        const double centre = (s0 + s1) / 2;
        auto left = model::MediaTime::fromSeconds(centre - keep / 2, kEditTimescale);
        auto right = model::MediaTime::fromSeconds(centre + keep / 2, kEditTimescale);
        // Both edges must convert before either command is added, so a pause never gets just one
        // of them.
        if (!left || !right) continue;
        commands.push_back(setPauseEdgeCommand(element, "left", *left));
        commands.push_back(setPauseEdgeCommand(element, "right", *right));
    }
    return commands;
}

std::set<std::string> selectedPauseKeys(const model::RenderPlan& plan,
                                        const std::optional<std::set<std::string>>& scope) {
    std::set<std::string> keys;
    for (const model::TranscriptElement& element : plan.elements)
        if (element.kind == "pause" && in_scope(element, scope) && !element.atomIds.empty())
            keys.insert(pause_key(element.segmentId, element.atomIds.front()));
    return keys;
}

bool isSelectedPauseEdge(const model::CommandDictionary& command, const std::set<std::string>& keys) {
    // Gives null for a field that is missing or not a string, so a malformed command simply does
    // not match.
    auto text = [&](const char* key) -> const std::string* {
        const auto found = command.find(key);
        return found != command.end() && found->second.is_string() ? &found->second.as_string() : nullptr;
    };
    const std::string* type = text("type");
    const std::string* segment = text("segmentId");
    const std::string* atom = text("atomId");
    return type && *type == "set_pause_edge" && segment && atom && keys.contains(pause_key(*segment, *atom));
}

project::Result<Plan> run(const model::Project&, const model::RenderPlan& plan,
                          const std::optional<std::set<std::string>>& scope,
                          const std::optional<platform::JsonValue>&) {
    // The commands hold only JSON values already (times are written as their JSON objects).
    return Plan{pauseEdgeCommands(plan, scope, kKeep), 0, false};
}

}  // namespace tessary::app::tighten_pauses
