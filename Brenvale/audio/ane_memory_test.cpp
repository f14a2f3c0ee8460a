/*
 * Checks the aligned arrays, the named buffer pool, the spare-array cache and the feature
 * providers against small arrays with known contents. Most inputs come from one helper that
 * numbers the elements, so a misplaced element shows up as a wrong value. Whether memory is shared
 * or fresh is judged by comparing data pointers, and refusals by the error kind or a false result.
 */
#include "Brenvale/audio/aligned_arrays.hpp"
#include "Brenvale/audio/ane_memory_optimizer.hpp"
#include "Brenvale/audio/zero_copy_feature_provider.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace ane_memory_test {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;

// Element i holds i + 0.5, so each value names its index and none equals the zero fill. The values
// used here are small enough to be exact in half precision too. The result is dereferenced
// unchecked, so the shape must be one that can be allocated.
MultiArray counting(const std::vector<std::int64_t>& shape) {
    MultiArray array = *ANEMemoryUtils::createAlignedArray(shape, DataType::float32);
    for (std::int64_t i = 0; i < array.count(); ++i) array.set_value(i, static_cast<double>(i) + 0.5);
    return array;
}

TEST(AlignedArrays, StridesSizesAndBlocks) {
    EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::float32), 4u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::int32), 4u);
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        std::ptrdiff_t blockBytes;
    };
    // For {2, 3, 10} the rows of 10 grow to 16, three rows make 48, and 2 × 48 floats of 4 bytes
    // make 384. A row of 640 is already a multiple of 16 and gains no padding.
    const Case cases[] = {{{2, 3, 10}, {48, 16, 1}, 384}, {{1, 1}, {16, 1}, 64}, {{1, 640}, {640, 1}, 2560}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strides[0]);
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
        const MultiArray array = *ANEMemoryUtils::createAlignedArray(c.shape, DataType::float32);
        EXPECT_EQ(array.strides(), c.strides);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % 64, 0u);
        // The whole block is addressable: a view over all of it fits, one element more does not.
        EXPECT_TRUE(ANEMemoryUtils::createZeroCopyView(array, 0, {c.blockBytes / 4}, std::vector<std::int64_t>{1}));
        // For the first case 384 / 4 = 96 floats fill the block, so a start at element 1 would
        // need 97.
        EXPECT_FALSE(ANEMemoryUtils::createZeroCopyView(array, 1, {c.blockBytes / 4}, std::vector<std::int64_t>{1}));
    }
    EXPECT_TRUE(ANEMemoryUtils::calculateOptimalStrides({}).empty());
}

TEST(AlignedArrays, ViewsShareMemoryAndStayInBounds) {
    const MultiArray source = counting({12});  // strides [1], span 12
    // Row stride 3 from element 4 puts the second row at 4 + 3 = 7, hence 7.5 as the fourth value.
    auto view = ANEMemoryUtils::createZeroCopyView(source, 4, {2, 3}, std::vector<std::int64_t>{3, 1});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->values(), (std::vector<double>{4.5, 5.5, 6.5, 7.5, 8.5, 9.5}));
    view->set_value(0, -1);
    EXPECT_EQ(source.value(4), -1);  // shared, not copied

    // 5 + 10 = 15 passes the source's 12 elements. The optimizer's version below makes the same
    // request, with shape before offset, and must report it under its own error kind.
    const auto beyond = ANEMemoryUtils::createZeroCopyView(source, 5, {10}, std::vector<std::int64_t>{1});
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind, ANEMemoryError::Kind::invalidShape);
    const auto pooled = ANEMemoryOptimizer::createZeroCopyView(source, {10}, 5);
    ASSERT_FALSE(pooled);
    EXPECT_EQ(pooled.error().kind, ANEMemoryError::Kind::invalidArrayBounds);
    EXPECT_FALSE(ANEMemoryUtils::createZeroCopyView(source, -1, {2}));

    // A view keeps its source's memory alive after the source is gone.
    std::optional<MultiArray> kept;
    {
        const MultiArray temporary = counting({32});
        kept = *ANEMemoryUtils::createZeroCopyView(temporary, 16, {16});
    }
    // The view starts at 16, so its element 15 is the source's element 31.
    EXPECT_EQ(kept->value(15), 31.5);
    prefetchToNeuralEngine(*kept);
    prefetchToNeuralEngine(MultiArray::make({0, 4}, DataType::float32));  // empty: nothing read
}

TEST(AlignedArrays, HalfPrecisionAndStrideAwareCopies) {
    // Rows of 10 padded to 16: values land at their strided places, not as one contiguous run.
    const MultiArray padded = counting({2, 3, 10});
    const auto half = ANEMemoryUtils::convertToFloat16(padded);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->data_type(), DataType::float16);
    // values() lists elements by index and leaves the padding out, so arrays with different
    // strides can be compared directly. Equality is exact because 59.5, the largest value here,
    // fits half precision.
    EXPECT_EQ(half->values(), padded.values());
    MultiArray plain = MultiArray::make({2, 3}, DataType::float32);
    // 65504 is the largest finite half-precision value, so twice that cannot be rounded to a
    // finite one.
    plain.set_value(4, 65504.0 * 2);  // beyond half range: infinity
    EXPECT_TRUE(std::isinf(ANEMemoryUtils::convertToFloat16(plain)->value(4)));
    const auto integers = ANEMemoryUtils::convertToFloat16(MultiArray::make({3}, DataType::int32));
    ASSERT_FALSE(integers);
    EXPECT_EQ(integers.error().errorDescription(), "Unsupported MLMultiArray data type for ANE memory operation.");

    // Padded to plain and back, and a same-layout block copy.
    MultiArray dense = MultiArray::make({2, 3, 10}, DataType::float32);
    ASSERT_TRUE(ANEMemoryUtils::strideAwareCopy(padded, dense));
    EXPECT_EQ(dense.values(), padded.values());
    const MultiArray again = *ANEMemoryUtils::createAlignedArray({2, 3, 10}, DataType::float32);
    ASSERT_TRUE(ANEMemoryUtils::strideAwareCopy(dense, again));
    EXPECT_EQ(again.values(), padded.values());
    const MultiArray same = *ANEMemoryUtils::createAlignedArray({2, 3, 10}, DataType::float32);
    ASSERT_TRUE(ANEMemoryUtils::strideAwareCopy(padded, same));
    EXPECT_EQ(same.values(), padded.values());
    // Refused, copying nothing: other shapes, other types, an inner stride other than 1.
    EXPECT_FALSE(ANEMemoryUtils::strideAwareCopy(padded, MultiArray::make({2, 30}, DataType::float32)));
    EXPECT_FALSE(ANEMemoryUtils::strideAwareCopy(padded, MultiArray::make({2, 3, 10}, DataType::float16)));
    // Strides {1, 4} read the 4 × 4 source by columns. Shape and type match the destination below,
    // so only the inner stride of 4 can cause the refusal. The view also outlives the temporary it
    // was made from.
    const MultiArray columns =
        *ANEMemoryUtils::createZeroCopyView(counting({4, 4}), 0, {4, 2}, std::vector<std::int64_t>{1, 4});
    EXPECT_FALSE(ANEMemoryUtils::strideAwareCopy(columns, MultiArray::make({4, 2}, DataType::float32)));
}

TEST(AlignedArrays, PooledBuffersAndCopies) {
    ANEMemoryOptimizer optimizer;
    auto first = optimizer.getPooledBuffer("mel", {1, 80}, DataType::float32);
    ASSERT_TRUE(first);
    // Written through the first handle and read through the second: the pool hands out the same
    // memory, contents included.
    first->set_value(3, 7);
    auto same = optimizer.getPooledBuffer("mel", {1, 80}, DataType::float32);
    EXPECT_EQ(same->data(), first->data());
    EXPECT_EQ(same->value(3), 7);
    auto reshaped = optimizer.getPooledBuffer("mel", {1, 96}, DataType::float32);
    // The pool has let go of the old array, but `first` still holds it, so its address cannot be
    // reused and the pointers must differ.
    EXPECT_NE(reshaped->data(), first->data());
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 96}, DataType::float32)->data(), reshaped->data());
    // A change of element type alone also replaces the entry.
    EXPECT_NE(optimizer.getPooledBuffer("mel", {1, 96}, DataType::float16)->data(), reshaped->data());
    auto fresh = optimizer.initializePooledBuffer("mask", {4}, DataType::int32);
    EXPECT_EQ(optimizer.getPooledBuffer("mask", {4}, DataType::int32)->data(), fresh->data());
    EXPECT_FALSE(optimizer.getPooledBuffer("bad", {0}, DataType::float32));
    // Only "mel" and "mask" count: replacements reuse their key, and the failed request for "bad"
    // leaves no entry.
    EXPECT_EQ(optimizer.pooledBufferCount(), 2u);
    optimizer.clearBufferPool();
    EXPECT_EQ(optimizer.pooledBufferCount(), 0u);
    EXPECT_EQ(same->value(3), 7);  // handed out earlier: still valid

    // A local cache rather than the shared one, so the counts depend on nothing done elsewhere in
    // the process.
    MLArrayCache cache;
    cache.prewarm({{{1, 80}, DataType::float32}});
    EXPECT_EQ(cache.spareCount({1, 80}, DataType::float32), 5u);
    cache.clear();
    EXPECT_EQ(cache.spareCount({1, 80}, DataType::float32), 0u);

    std::vector<float> ten(10);
    std::iota(ten.begin(), ten.end(), 1.0f);
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
        std::int64_t offset;
        ANEMemoryOptimizer::Pad pad;
        std::vector<double> want;
    };
    // The destination is filled with 9 beforehand, so untouched elements stand out from zeroed
    // ones. With 10 values, offset 8 of 16 leaves room for 8; offset 1 of 12 takes all 10 and
    // leaves the last element alone. In {2, 6}, offset 3 leaves room for 9, which run on from the
    // first row into the second by index, not by memory position.
    const Case cases[] = {
        {"fills the tail", {16}, 8, ANEMemoryOptimizer::Pad::yes, {9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"pads after", {16}, 0, ANEMemoryOptimizer::Pad::yes, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}},
        {"keeps after", {12}, 1, ANEMemoryOptimizer::Pad::no, {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9}},
        {"padded rows by index", {2, 6}, 3, ANEMemoryOptimizer::Pad::yes, {9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"offset past the end", {4}, 5, ANEMemoryOptimizer::Pad::yes, {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MultiArray destination = *ANEMemoryUtils::createAlignedArray(c.shape, DataType::float32);
        fill(destination, 9);
        ANEMemoryOptimizer::optimizedCopy(ten, destination, c.offset, c.pad);
        EXPECT_EQ(destination.values(), c.want);
    }
    const MultiArray half = MultiArray::make({16}, DataType::float16);
    ANEMemoryOptimizer::optimizedCopy(ten, half, 0, ANEMemoryOptimizer::Pad::yes);
    // The first value is 1, so a 0 here shows that the half-precision destination was left alone.
    EXPECT_EQ(half.value(0), 0);
}

TEST(FeatureProviders, ShareArraysAndChainUnderNewNames) {
    const ZeroCopyFeatureProvider empty({});
    EXPECT_TRUE(empty.featureNames().empty());
    EXPECT_FALSE(empty.featureValue("x"));

    const MultiArray encoded = counting({1, 4});
    model_runtime::FeatureProvider output;
    output.set("encoder", encoded);
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "encoder_step"));
    const auto chained = ZeroCopyFeatureProvider::chain(output, "encoder", "encoder_step");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), std::set<std::string>{"encoder_step"});
    // Equal pointers show that chaining renames the array without copying it.
    EXPECT_EQ(chained->featureValue("encoder_step")->data(), encoded.data());
    EXPECT_EQ(chained->provider().find("encoder_step")->data(), encoded.data());

    const MultiArray other = counting({2});
    // "step" is both the chained name and one of the additional arrays, which sets up the
    // collision checked below.
    const auto merged =
        ZeroCopyDiarizerFeatureProvider::chain(output, "encoder", "step", {{"step", other}, {"extra", other}});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->featureNames(), (std::set<std::string>{"extra", "step"}));
    EXPECT_EQ(merged->featureValue("step")->data(), encoded.data());  // the chained value wins
    // Additional arrays do not make up for a missing output: the whole chain fails.
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "step", {{"extra", other}}));

    const std::vector<MultiArray> waveforms{counting({3}), counting({3}), counting({3})};
    const std::vector<MultiArray> masks{counting({1}), counting({1})};
    const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    // Three waveforms and two masks give two providers: pairing is by index and stops at the
    // shorter list.
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].featureValue("waveform")->data(), waveforms[1].data());
    EXPECT_EQ(batch[1].featureValue("mask")->data(), masks[1].data());
}

}  // namespace
}  // namespace ane_memory_test
}  // namespace tessary::brenvale
