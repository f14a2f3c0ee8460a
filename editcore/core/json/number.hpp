#pragma once

#include <cstdint>
#include <string>

namespace tessary::json {

// A JSON number as read, telling whole numbers written without fraction or exponent from the others:
// a non-negative integer that fits 64 bits, a negative one that fits 64 signed bits, or anything else
// (a fraction, an exponent, minus zero, an integer beyond the 64-bit ranges) as a double.
struct Number {
    enum class Kind : std::uint8_t { unsigned_integer, negative_integer, floating };

    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;  // valid for unsigned_integer
    std::int64_t negative_value = 0;   // valid for negative_integer
    double float_value = 0;            // valid for floating

    [[nodiscard]] static Number from_unsigned(std::uint64_t v) { return Number{Kind::unsigned_integer, v, 0, 0}; }
    // Non-negative values are kept as unsigned, so one value has one form.
    [[nodiscard]] static Number from_signed(std::int64_t v) {
        return v >= 0 ? from_unsigned(static_cast<std::uint64_t>(v)) : Number{Kind::negative_integer, 0, v, 0};
    }
    [[nodiscard]] static Number from_double(double v) { return Number{Kind::floating, 0, 0, v}; }

    [[nodiscard]] bool is_integer() const { return kind != Kind::floating; }
    [[nodiscard]] double as_double() const {
        switch (kind) {
        case Kind::unsigned_integer: return static_cast<double>(unsigned_value);
        case Kind::negative_integer: return static_cast<double>(negative_value);
        case Kind::floating: break;
        }
        return float_value;
    }

    friend bool operator==(const Number&, const Number&) = default;
};

// The reader's description of a number met where another kind was due: "integer `-1`" or
// "floating point `6.0`" (the float in its written form).
[[nodiscard]] std::string describe(const Number& number);

}  // namespace tessary::json
