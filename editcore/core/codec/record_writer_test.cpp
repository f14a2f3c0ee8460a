/*
 * Checks that three routes to a record's text agree at the extremes of its member values. Each
 * case is written as canonical text, as sorted text and as a printed JSON value, then compared
 * with literals. The last two share one expected string, so the direct writer and the value tree
 * must match byte for byte.
 */
#include "editcore/core/codec/record_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "editcore/core/json/value.hpp"

namespace tessary::codec {
namespace {

// The three outputs of one record; `value` holds the printed text of the json::Value, not the tree
// itself.
struct Written {
    std::string canonical;
    std::string snapshot;
    std::string value;
};

template <class T> Written written(const T& record) {
    // Both buffers start with one character because the writers must append. A writer that
    // replaced the buffer would lose its own opening brace to the erase below, and the comparison
    // would fail.
    Written out{"[", "[", ""};
    write_canonical(out.canonical, record);
    write_record<Order::sorted>(out.snapshot, record);
    out.value = json::print(to_value(record));
    // Written after text already in place, as inside a list.
    out.canonical.erase(0, 1);
    // Removes exactly the one seeded character, so the seed and this count have to change
    // together.
    out.snapshot.erase(0, 1);
    return out;
}

// Records whose short members (integers, truth values, words, keys) are written through one reservation: the
// longest and shortest of each, a leading optional member absent and present, in every written form.
TEST(RecordWriter, ShortMembersAtTheirEdges) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        Written got;
        const char* canonical;
        const char* snapshot;
    };
    // With content_hash absent, the sorted form loses its first key and must open with "duration"
    // and no stray comma. The quotes in the name check escaping: three characters become five
    // between the delimiters. Width and height pair a ten-digit number with a single digit.
    timeline::Asset image{.id = "a",
                          .name = "\"n\"",
                          .kind = timeline::AssetKind::image,
                          .locator = {timeline::LocatorKind::external, "/p"},
                          .duration = {0, 1},
                          .width = std::numeric_limits<std::uint32_t>::max(),
                          .height = 0,
                          .has_audio = false,
                          .content_hash = std::nullopt,
                          .projection = timeline::Projection::equirectangular};
    // A copy, so the image case keeps its own values; only the fields assigned below differ.
    timeline::Asset video = image;
    video.kind = timeline::AssetKind::video;
    video.has_audio = true;
    // Engaging the optional brings contentHash back: next to last in declaration order, but first
    // in sorted order.
    video.content_hash = "";
    video.projection = timeline::Projection::insta360_dual_fisheye;
    video.duration = {-9'007'199'254'740'991, 9'007'199'254'740'991};
    // Each entry gives the canonical text, then the sorted text. At the 64-bit ends the value
    // takes 20 characters with its sign and the timescale 19. Among the floats, -0.0 keeps its
    // sign, 1e-7 stays in exponent form, -1.2345678901234568e-05 is spelled out in 24 characters,
    // and NaN becomes null.
    const Case cases[] = {
        {"time at the 64-bit ends", written(time::MediaTime{kMin, kMax}),
         R"({"value":-9223372036854775808,"timescale":9223372036854775807})",
         R"({"timescale":9223372036854775807,"value":-9223372036854775808})"},
        {"zero time", written(time::MediaTime{0, 1}), R"({"value":0,"timescale":1})", R"({"timescale":1,"value":0})"},
        {"negative range", written(time::TimeRange{{-3, 2}, {-1, 1}}),
         R"({"start":{"value":-3,"timescale":2},"end":{"value":-1,"timescale":1}})",
         R"({"end":{"timescale":1,"value":-1},"start":{"timescale":2,"value":-3}})"},
        {"output at the 32-bit ends", written(timeline::Output{0, 4'294'967'295, 1, 4'294'967'295}),
         R"({"width":0,"height":4294967295,"fps":1,"audioSampleRate":4294967295})",
         R"({"audioSampleRate":4294967295,"fps":1,"height":4294967295,"width":0})"},
        {"floats at their edges",
         written(
             timeline::SphericalView{-0.0, 1e-7, std::numeric_limits<double>::quiet_NaN(), -1.2345678901234568e-05}),
         R"({"yaw":-0.0,"pitch":1e-7,"roll":null,"verticalFov":-0.000012345678901234568})",
         R"({"pitch":1e-7,"roll":null,"verticalFov":-0.000012345678901234568,"yaw":-0.0})"},
        {"image, first member absent", written(image),
         R"({"id":"a","name":"\"n\"","kind":"image","locator":{"kind":"external","path":"/p"},)"
         R"("duration":{"value":0,"timescale":1},"width":4294967295,"height":0,"hasAudio":false,)"
         R"("projection":"equirectangular"})",
         R"({"duration":{"timescale":1,"value":0},"hasAudio":false,"height":0,"id":"a","kind":"image",)"
         R"("locator":{"kind":"external","path":"/p"},"name":"\"n\"","projection":"equirectangular",)"
         R"("width":4294967295})"},
        {"video, every member present", written(video),
         R"({"id":"a","name":"\"n\"","kind":"video","locator":{"kind":"external","path":"/p"},)"
         R"("duration":{"value":-9007199254740991,"timescale":9007199254740991},"width":4294967295,"height":0,)"
         R"("hasAudio":true,"contentHash":"","projection":"insta360_dual_fisheye"})",
         R"({"contentHash":"","duration":{"timescale":9007199254740991,"value":-9007199254740991},)"
         R"("hasAudio":true,"height":0,"id":"a","kind":"video","locator":{"kind":"external","path":"/p"},)"
         R"("name":"\"n\"","projection":"insta360_dual_fisheye","width":4294967295})"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message, since all the cases share the same three
        // expectations.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.canonical, c.canonical);
        EXPECT_EQ(c.got.snapshot, c.snapshot);
        // Compared with the snapshot literal on purpose: sorting must also hold inside nested
        // objects, as in the range case, where "end" precedes "start" and "timescale" precedes
        // "value" within both.
        EXPECT_EQ(c.got.value, c.snapshot);
    }
}

}  // namespace
}  // namespace tessary::codec
