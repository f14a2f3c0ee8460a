#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/targets/target_words.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"

// Turning the short text with which an agent names sentences ("s3", "s3-s5", "s2,s4", "last2", "from60",
// "all") into the sentences an operation changes. Resolution reads the plan's current view and the video as
// it was when the request came in; it never changes anything.
namespace tessary::agent::targets {

// The sentences a target names, in the order written, each once; or one sentence telling the agent what to
// write instead. "all" names every sentence of the view (fully cut ones included) and is never an error, even
// on a project without sentences; any other target that names nothing fails with "Name a sentence such as
// \"s3\"". `view` is the plan's current view.
[[nodiscard]] std::expected<std::vector<view::SentenceKey>, std::string> resolve(const plan::Plan& plan,
                                                                                 const view::ProjectView& view,
                                                                                 std::string_view target);

// The live sentences of the video at the start of the request that a time target names, in timeline order,
// within 0.05 s; "No sentence is still in the video" when nothing is left, and a message that summarises the
// video when nothing matches.
[[nodiscard]] std::expected<std::vector<view::SentenceKey>, std::string> resolve_time(const plan::Plan& plan,
                                                                                      const TimeTarget& target);

// The text without every leading and trailing ' and "; a text of quotes only becomes empty.
[[nodiscard]] std::string strip_quotes(std::string_view text);

// True for "all" in any ASCII letter case, white space around it allowed (as the resolver trims targets);
// false for every other text, so a longer word that begins with "all" never stands for the whole transcript.
[[nodiscard]] bool is_all(std::string_view text);

}  // namespace tessary::agent::targets
