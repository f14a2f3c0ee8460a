#pragma once

#include <expected>
#include <string>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/walkers.hpp"

// fit_length: makes the whole edited video at most a length, landing close under it, by removing measured
// dead air, filler words, earlier takes, long pauses and least-content sentences, in that order and each
// only while the video is still too long.
namespace tessary::agent::length {

// Fits the plan's video to `seconds`, never cutting the kept sentences. "seconds must be a length of more
// than 0 seconds" for a length that is not a finite positive number; "The video is already ..." when it
// fits; otherwise a summary of what was removed. When the target cannot be reached, or a step fails, the plan
// is put back as it was and the step fails (naming the shortest length it could reach).
[[nodiscard]] std::expected<std::string, std::string> fit_length_op(plan::Plan& plan,
                                                                    const std::vector<view::SentenceKey>& keep,
                                                                    double seconds);

}  // namespace tessary::agent::length
