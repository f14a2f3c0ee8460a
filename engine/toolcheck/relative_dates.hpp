#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

enum class MentionKind : int32_t { iso_date = 0, month_day = 1, weekday = 2, relative_day = 3 };

// One date expression of the user text.
struct DateMention {
    uint64_t position = 0;
    uint64_t word_index = 0;
    MentionKind kind = MentionKind::iso_date;
    int32_t year = 0;  // 0 when none was written
    int32_t month = 0;
    int32_t day = 0;
    int32_t weekday = -1;    // 0 = Monday .. 6 = Sunday
    int32_t modifier = 0;    // 1 after "next", 2 after "this" or "coming"
    int32_t day_offset = 0;  // relative days: 0, 1 or 2
};

[[nodiscard]] int32_t month_number(std::string_view lowered_word);
[[nodiscard]] int32_t weekday_number(std::string_view lowered_word);
// 1..31 for one or two digits with an optional st, nd, rd or th (any case); 0 otherwise.
[[nodiscard]] int32_t day_of_month_number(std::string_view word);
// The day numbers of the request's date expressions in text order, a weekday next to an explicit date merged
// into it; expressions that name no real day give none.
[[nodiscard]] std::vector<int64_t> find_date_mentions(std::string_view user_text, int64_t reference_day);
// Writes the dates the user named into the date part of the calls' ISO date and date-time arguments.
void resolve_relative_dates(JsonValue& calls, const ValidationRequest& request, int64_t reference_day);

}  // namespace tessary::engine
