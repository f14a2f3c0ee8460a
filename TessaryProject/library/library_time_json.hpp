#pragma once

#include <cstdint>
#include <optional>

#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"

// Exact times in the library's records: {"timescale","value"} of integers, ranges as {"end","start"}, the form
// the project model writes too. Reading refuses a missing key, a wrong type and a time MediaTime cannot hold.
namespace tessary::project {

[[nodiscard]] std::optional<model::MediaTime> time_from_json(const platform::JsonValue& value);
[[nodiscard]] std::optional<model::TimeRange> range_from_json(const platform::JsonValue& value);
[[nodiscard]] platform::JsonValue time_to_json(model::MediaTime time);
[[nodiscard]] platform::JsonValue range_to_json(const model::TimeRange& range);

// Whether a stored range may follow one that ended at `previousEnd` in a source of `duration`: it starts at or
// after that end and before both its own end and the duration, and ends at most 1 ms past the duration (a
// reader brings such an end back to the duration). Compared exactly.
[[nodiscard]] bool followsWithinSource(const model::TimeRange& range, model::MediaTime previousEnd,
                                       model::MediaTime duration);

}  // namespace tessary::project
