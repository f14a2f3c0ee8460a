#pragma once

#include <string>

#include "project-model/model_error.hpp"

namespace tessary::model {

struct Snapshot;

// Whether a snapshot's text holds its render plan: several times the size of the project on a long one.
enum class WithRenderPlan : bool { no, yes };

// A snapshot's compact text with keys sorted, exactly as the compact writer prints its tree, written straight
// from the records: a long project's snapshot (its render plan) is tens of megabytes, and the tree in between
// cost many times the text. A render plan still unread is copied as the edit core wrote it; with
// WithRenderPlan::no the "renderPlan" member is left out (and the plan is never read). The text follows
// `prefix`, so an answer around it is written in place. Fails (kind json) when a float is not finite.
[[nodiscard]] Result<std::string> compactJsonData(const Snapshot& snapshot, std::string prefix = {},
                                                  WithRenderPlan plan = WithRenderPlan::yes);

}  // namespace tessary::model
