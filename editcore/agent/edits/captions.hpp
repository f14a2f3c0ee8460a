#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/walkers.hpp"

// Operations on the captions alone: picture and sound stay as they are.
namespace tessary::agent::captions {

using Outcome = std::expected<std::string, std::string>;

// Starts a new caption at the first word of the first named sentence, or at the phrase inside the named
// sentences: "A new caption starts at \"<word>\".". When the captions come out the same (a caption already
// starts there) or the edit core refuses, the plan is put back and the step fails.
[[nodiscard]] Outcome caption_break(plan::Plan& plan, const std::vector<view::SentenceKey>& sentences,
                                    const std::optional<std::string>& phrase);

// Shows or hides every caption, committing even when nothing changes: "Captions on." or "Captions off.".
[[nodiscard]] Outcome captions_op(plan::Plan& plan, bool show);

}  // namespace tessary::agent::captions
