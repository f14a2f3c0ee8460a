/*
 * Tests half-precision conversion, strided arrays and the checks on model outputs, mostly through
 * tables of cases named by SCOPED_TRACE. The array tests lay views over local vectors, so a write
 * through a view can be confirmed in the memory beneath it. The output tests choose types, strides
 * and positions that drive the search for non-finite values through both its block scan and its
 * element-by-element loop, and they compare the error text as well as the code.
 */
#include "model-runtime/multi_array.hpp"
#include "model-runtime/output_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::model_runtime {
namespace {

TEST(HalfPrecision, ConvertsByValue) {
    struct Case {
        const char* name;
        float value;
        std::uint16_t half;
    };
    // Near 1 the half values lie 1/1024 apart, so both rounding cases are exact ties: 1 + 1/2048
    // falls back to the even 0x3c00, while 1 + 3/2048 lies between 0x3c01 and 0x3c02 and goes up
    // to the even one. 70000 is beyond the largest finite half, 65504, and becomes infinity.
    const Case cases[] = {{"one", 1.0f, 0x3c00},
                          {"minus two", -2.0f, 0xc000},
                          {"largest", 65504.0f, 0x7bff},
                          {"overflow", 70000.0f, 0x7c00},
                          {"smallest subnormal", 5.960464477539063e-8f, 0x0001},
                          {"rounds to even", 1.0f + 1.0f / 2048, 0x3c00},
                          {"rounds up", 1.0f + 3.0f / 2048, 0x3c02},
                          {"zero", 0.0f, 0x0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(float_to_half(c.value), c.half);
    }
    // The range ends before 0x7c00, the pattern of infinity, and leaves the sign bit clear.
    for (std::uint32_t bits = 0; bits < 0x7c00; ++bits)  // every finite half reads back to itself
        ASSERT_EQ(float_to_half(half_to_float(static_cast<std::uint16_t>(bits))), bits);
    // Checked with isnan because a NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
}

TEST(MultiArray, OverCallerMemoryWithStrides) {
    std::vector<float> memory = {0, 1, 2, 3, 4, 5};
    // A transposed 3x2 view of a 2x3 row-major block.
    auto array = MultiArray::over(memory.data(), memory.size(), {3, 2}, {1, 3}, DataType::float32);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->values(), (std::vector<double>{0, 3, 1, 4, 2, 5}));
    EXPECT_FALSE(array->is_contiguous());
    MultiArray copy = *array;  // copies share the elements
    copy.set_value(1, 30);
    EXPECT_EQ(memory[3], 30);
}

TEST(MultiArray, RefusesElementsOutsideTheMemory) {
    std::vector<float> memory(6);
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape, strides;
        bool fits;
    };
    // The memory holds offsets 0 to 5. "one past" reaches 3 + 3 = 6, and the negative stride
    // reaches -1. The empty shape has strides that would reach outside too, but with no elements
    // there is nothing to place.
    const Case cases[] = {{"exact", {2, 3}, {3, 1}, true},
                          {"one past", {2, 4}, {3, 1}, false},
                          {"negative dimension", {-1}, {1}, false},
                          {"rank differs", {6}, {1, 1}, false},
                          {"negative stride reaches below", {2}, {-1}, false},
                          {"empty", {0, 9}, {9, 1}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto array = MultiArray::over(memory.data(), memory.size(), c.shape, c.strides, DataType::float32);
        EXPECT_EQ(array.has_value(), c.fits);
        if (!array) {
            EXPECT_EQ(array.error().code, ModelErrorCode::invalid_input);
        }
    }
}

TEST(MultiArray, MadeArraysAreZeroedAndTyped) {
    const MultiArray array = MultiArray::make({2, 2}, DataType::int32);
    EXPECT_EQ(array.values(), (std::vector<double>{0, 0, 0, 0}));
    // Compiles on a const array because only the elements change, not the handle.
    array.set_value(3, 7.9);  // integers take the value toward zero
    EXPECT_EQ(array.value(3), 7);
    EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{2, 1}));
}

TEST(OutputChecks, NonFiniteValuesAndShapesAreNamed) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Every element type, contiguous or strided: the first NaN or infinity is found wherever it lies.
    struct Case {
        const char* name;
        DataType type;
        std::vector<std::int64_t> strides;  // of a [2, 3] array over 12 elements
        std::int64_t at;                    // the row-major index written (-1: none)
        float value;
        std::optional<std::int64_t> want;
    };
    // Contiguous float32 and float16 take the block scan; float64 and the strided rows take the
    // element loop. 70000 is finite as a float and turns infinite only when stored as a half, so
    // its message must say "infinite".
    const Case cases[] = {
        {"finite single precision", DataType::float32, {3, 1}, -1, 0, std::nullopt},
        {"NaN in single precision", DataType::float32, {3, 1}, 4, nan, 4},
        {"infinity at the end", DataType::float32, {3, 1}, 5, -infinity, 5},
        {"half precision infinity", DataType::float16, {3, 1}, 2, infinity, 2},
        {"half precision overflow reads as infinity", DataType::float16, {3, 1}, 1, 70000.0F, 1},
        {"double precision NaN", DataType::float64, {3, 1}, 3, nan, 3},
        {"strided rows", DataType::float32, {6, 1}, 3, nan, 3},
        {"integers hold no NaN", DataType::int32, {3, 1}, -1, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twelve doubles are 96 bytes, which the element count below restates in the case's type:
        // 24 floats, 48 halves or 12 doubles. The strided case reaches offset 6 + 2 = 8, which
        // fits.
        std::vector<double> memory(12, 0.5);  // wide enough for every type
        auto array =
            MultiArray::over(memory.data(), 12 * sizeof(double) / data_type_size(c.type), {2, 3}, c.strides, c.type);
        ASSERT_TRUE(array);
        // Writes go by row-major index, so with strides {6, 1} index 3 lands at offset 6. The
        // expected index stays 3 because results are row-major positions, not memory offsets.
        for (std::int64_t i = 0; i < 6; ++i) array->set_value(i, i == c.at ? c.value : 0.25);
        EXPECT_EQ(first_non_finite(*array), c.want);
        const auto checked = require_finite(*array, "Joint.mlmodelc", "logits");
        EXPECT_EQ(checked.has_value(), !c.want);
        if (!checked) {
            EXPECT_EQ(checked.error().code, ModelErrorCode::invalid_output);
            EXPECT_EQ(checked.error().message, std::string("The model Joint.mlmodelc gave a value that is not a finite "
                                                           "number (") +
                                                   (std::isnan(c.value) ? "NaN" : "infinite") +
                                                   ") in its output logits.");
        }
    }

    // Scores may say "impossible" with minus infinity; plus infinity and NaN stay refused.
    for (const DataType type : {DataType::float32, DataType::float16, DataType::float64}) {
        SCOPED_TRACE(static_cast<int>(type));
        // 300 elements span two blocks of the scan, which holds 256 at a time: index 7 lies in the
        // first and 280 in the second. The float64 pass uses the element loop and must give the
        // same answers.
        const MultiArray scores = MultiArray::make({1, 300}, type);
        scores.set_value(7, -infinity);
        EXPECT_EQ(first_non_finite(scores), 7);
        EXPECT_EQ(first_non_finite(scores, FiniteRule::scores), std::nullopt);
        EXPECT_TRUE(require_finite(scores, "Joint.mlmodelc", "logits", FiniteRule::scores));
        // The minus infinity at 7 is still there, so the search has to pass over it to reach 280.
        // The NaN written at 3 afterwards must then win as the earlier index.
        scores.set_value(280, infinity);
        EXPECT_EQ(first_non_finite(scores, FiniteRule::scores), 280);
        scores.set_value(3, nan);
        EXPECT_EQ(first_non_finite(scores, FiniteRule::scores), 3);
    }

    const MultiArray rows = MultiArray::make({1, 4, 17}, DataType::float32);
    EXPECT_TRUE(require_shape(rows, {1, -1, 17}, "AudioEncoder.mlmodelc", "ctc_head_raw_output"));
    // The three shapes fail in different ways: a wrong last dimension, too few dimensions and too
    // many.
    for (const std::vector<std::int64_t>& other :
         std::vector<std::vector<std::int64_t>>{{1, -1, 16}, {1, 4}, {-1, 4, 17, 1}}) {
        const auto refused = require_finite_of_shape(rows, other, "AudioEncoder.mlmodelc", "ctc_head_raw_output");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ModelErrorCode::invalid_output);
        // rfind from position 0 can match only at the start, so this is a prefix test; the rest of
        // the message varies with the expected shape.
        EXPECT_EQ(refused.error().message.rfind("The model AudioEncoder.mlmodelc gave its output ctc_head_raw_output "
                                                "in shape [1, 4, 17] where ",
                                                0),
                  0u);
    }
}

}  // namespace
}  // namespace tessary::model_runtime
