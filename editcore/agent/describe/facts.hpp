#pragma once

#include "editcore/core/json/value.hpp"
#include "editcore/core/session/snapshot.hpp"

// The exact numbers of one project as one JSON value: header values, every word and pause that plays with
// its timing and the clip state that governs it, the caption cues, and the view's clips, texts and media.
namespace tessary::agent::facts {

// Never fails; times are seconds of the edited video, a number that is not finite is written as null.
[[nodiscard]] json::Value facts(const edit::Snapshot& snapshot);

}  // namespace tessary::agent::facts
