#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editcore/core/json/number.hpp"

namespace tessary::json {

// A JSON value parsed whole but not yet interpreted, as written: object members stay in document order and
// a repeated key is kept every time it occurs, so the record rules (duplicate and unknown keys) can still be
// applied when the value is read as a record later.
struct HeldValue {
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
    using Member = std::pair<std::string, HeldValue>;

    Kind kind = Kind::null;
    bool boolean = false;
    Number number;
    std::string string;
    std::vector<HeldValue> elements;
    std::vector<Member> members;

    friend bool operator==(const HeldValue&, const HeldValue&) = default;
};

// The reader's description of a held value met where another kind was due: "null", "boolean `true`",
// "integer `1`", "floating point `1.5`", "string \"x\"", "sequence" or "map".
[[nodiscard]] std::string describe(const HeldValue& value);

}  // namespace tessary::json
