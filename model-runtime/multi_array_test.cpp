#include "model-runtime/multi_array.hpp"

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
    for (std::uint32_t bits = 0; bits < 0x7c00; ++bits)  // every finite half reads back to itself
        ASSERT_EQ(float_to_half(half_to_float(static_cast<std::uint16_t>(bits))), bits);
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
    array.set_value(3, 7.9);  // integers take the value toward zero
    EXPECT_EQ(array.value(3), 7);
    EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{2, 1}));
}

}  // namespace
}  // namespace tessary::model_runtime
