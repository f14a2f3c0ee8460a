#include "editcore/core/compile/printed_runs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// A run copied as it is checked lands whole, after what the text held, at any alignment, and gives the check a check
// alone gives: runs short enough to copy through the caches, runs copied past them (from the first 32-byte boundary
// of the room on), and runs too long to stay in the second-level cache; into room made for it beforehand, and into a
// text whose room must grow for it (to less than twice its size, where the room made is more than asked for).
TEST(PrintedRunCheck, AppendCheckedCopiesAndChecksAtEveryAlignment) {
    constexpr std::array<std::size_t, 11> kSizes = {1,    255,     256,     1023,    1024,   1153,
                                                    4099, 262'143, 262'144, 262'145, 300'000};
    for (const std::size_t size : kSizes) {
        std::string bytes(size, ' ');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
        const std::uint64_t check = printed_run_check(bytes);
        for (const bool room_made : {true, false}) {
            for (std::size_t before = 0; before < 40; ++before) {
                SCOPED_TRACE("size " + std::to_string(size) + ", after " + std::to_string(before) + " bytes" +
                             (room_made ? "" : ", growing"));
                std::string out(room_made ? before : before + size - 1, '.');
                if (room_made) {
                    out.reserve(before + size);
                } else {
                    out.shrink_to_fit();
                    out.resize(before);
                }
                EXPECT_EQ(append_checked(out, bytes), check);
                ASSERT_EQ(out.size(), before + size);
                EXPECT_EQ(out.substr(0, before), std::string(before, '.'));
                EXPECT_TRUE(std::string_view(out).substr(before) == bytes);
            }
        }
    }
}

}  // namespace
}  // namespace tessary::compile
