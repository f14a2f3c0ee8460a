#include "editcore/core/compile/printed_runs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessary::compile {
namespace {

// A caller may write into a text it was given; the check of a run must notice a change of any byte, whether it falls
// in the long stretch checked many lanes at a time, in the eight-lane part or in the last bytes, and blocks that
// trade places.
TEST(PrintedRunCheck, NoticesAnyChangedByte) {
    for (const std::size_t size : {1, 63, 64, 127, 255, 256, 300, 1000, 4099}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::string text(size, ' ');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
        const std::uint64_t check = printed_run_check(text);
        EXPECT_EQ(printed_run_check(text), check);
        for (const std::size_t at : {std::size_t{0}, size / 3, size / 2, size - 1}) {
            std::string changed = text;
            changed[at] = static_cast<char>(changed[at] ^ 0x20);
            EXPECT_NE(printed_run_check(changed), check) << "byte " << at;
        }
        if (size >= 512) {
            std::string swapped = text.substr(128, 128) + text.substr(0, 128) + text.substr(256);
            EXPECT_NE(printed_run_check(swapped), check);
        }
    }
}

}  // namespace
}  // namespace tessary::compile
