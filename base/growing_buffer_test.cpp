#include "base/growing_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessary {
namespace {

// A buffer extended by its own values, as a vector may be: each append below makes it grow, past a huge page
// too, where growing remaps the room to another place.
TEST(GrowingBuffer, AppendsItsOwnValuesWhileItGrows) {
    GrowingBuffer<char> buffer;
    const std::string_view seed = "0123456789abcdef";
    buffer.append(seed.data(), seed.size());
    std::string expected(seed);
    while (buffer.size() < 3 * kHugePage) {
        const std::size_t size = buffer.size();
        buffer.append(buffer.data(), size);
        expected.append(expected.data(), size);
    }
    buffer.push_back(buffer[5]);
    expected.push_back(expected[5]);
    ASSERT_EQ(buffer.size(), expected.size());
    EXPECT_EQ(std::string_view(buffer.data(), buffer.size()), expected);
}

// Dropping values keeps the room: what is appended next lands where they stood.
TEST(GrowingBuffer, ShrinksToAnEarlierSize) {
    GrowingBuffer<char> buffer;
    const std::string long_text(kHugePage + 100, 'x');
    buffer.append(long_text.data(), long_text.size());
    const std::size_t room = buffer.capacity();
    for (const std::size_t size : {long_text.size() + 1, long_text.size(), std::size_t{10}, std::size_t{0}}) {
        buffer.shrink_to(size);
        EXPECT_EQ(buffer.size(), std::min(size, long_text.size()));
        EXPECT_EQ(buffer.capacity(), room);
    }
    buffer.append("ab", 2);
    EXPECT_EQ(std::string_view(buffer.data(), buffer.size()), "ab");
}

}  // namespace
}  // namespace tessary
