#pragma once

#include <expected>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"
#include "editcore/core/edit/command.hpp"

// What length fitting could remove from the plan's current video, kind by kind, with what each removal saves
// and costs. Nothing here commits.
namespace tessary::agent::length {

// The kinds of removal, in the order fit_length uses them (least intrusive first).
enum class CutKind { dead_air, fillers, earlier_takes, long_pauses, sentences };

// A sentence to cut: its display id and its key.
struct SentenceCut {
    std::string label;
    view::SentenceKey key;
};

struct CutCandidate {
    std::variant<std::vector<edit::Command>, view::PauseUnit, SentenceCut> action;
    double length = 0;  // seconds the removal saves
    double cost = 0;    // 1 marks material in a clip without speech; the content score for sentences
};

using SentenceSet = std::set<view::SentenceKey>;

// The candidates of one kind, in the order that breaks ties: view order, or least content first for
// sentences. Sentences that are kept or already cut by this fit are never offered.
[[nodiscard]] std::expected<std::vector<CutCandidate>, std::string> collect_candidates(const plan::Plan& plan,
                                                                                       const view::ProjectView& view,
                                                                                       CutKind kind,
                                                                                       const SentenceSet& excluded);

}  // namespace tessary::agent::length
