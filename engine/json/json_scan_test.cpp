/*
 * Pins down what the scanner accepts and the exact byte where it stops. A table of short texts
 * covers loose numbers, cut-off words and strings, and misplaced commas and closers, all through
 * one helper that turns a scan into a flag and an offset. Separate tests cover the object entry
 * point and the nesting limit on both sides.
 */
#include "engine/json/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::engine {
namespace {

// The scan's flag and, on success, where the cursor stopped.
std::pair<bool, size_t> scan(std::string_view text) {
    JsonScanCursor cursor{text.data(), text.data() + text.size()};
    const bool ok = json_scan_value(cursor);
    // A failed scan leaves the cursor unspecified, so its stop is reported as a fixed 0 that the
    // table can compare.
    return {ok, ok ? static_cast<size_t>(cursor.current - text.data()) : 0};
}

TEST(JsonScan, ValuesAndWhereTheyEnd) {
    struct Case {
        const char* name;
        std::string_view text;
        bool ok;
        size_t stop;
    };
    const Case cases[] = {
        {"object then line feed", "{\"a\":\"x\",\"b\":[1,2.5,-3]}\n", true, 24},
        {"loose number", "1-2e+", true, 5},
        {"lone minus", "-", true, 1},
        {"minus then other byte", "-x", true, 1},
        {"letter", "x", false, 0},
        {"short null", "nul", false, 0},
        {"short false", "fals", false, 0},
        {"true then x", "truex", true, 4},
        {"unclosed string", "\"abc", false, 0},
        {"backslash at the end", "\"abc\\", false, 0},
        {"escapes not examined", R"("a\qb\")", false, 0},
        {"escape skips a quote", R"("a\"b")", true, 6},
        {"array trailing comma", "[1,]", false, 0},
        {"object trailing comma", R"({"a":1,})", false, 0},
        {"empty array", "[]", true, 2},
        {"empty object", "{ }", true, 3},
        {"whitespace everywhere", " [ 1 , { \"k\" : [ ] } ] x", true, 22},
        {"empty text", "", false, 0},
        {"blank text", "  \t", false, 0},
        {"key not a string", "{a:1}", false, 0},
        {"missing colon", R"({"a" 1})", false, 0},
        {"mismatched closer", "[1}", false, 0},
        {"unclosed array", "[1,2", false, 0},
        {"call list", R"([{"name":"f","arguments":{}},{"name":"g","arguments":{"x":[true,null]}}])", true, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [ok, stop] = scan(c.text);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(stop, c.stop);
    }
}

TEST(JsonScan, ObjectNeedsItsBrace) {
    const std::string_view text = R"({"a":{}} )";
    JsonScanCursor cursor{text.data(), text.data() + text.size()};
    EXPECT_TRUE(json_scan_object(cursor));
    // The object takes eight bytes; the space after it stays unread.
    EXPECT_EQ(cursor.current - text.data(), 8);
    const std::string_view array = "[1]";
    JsonScanCursor other{array.data(), array.data() + array.size()};
    EXPECT_FALSE(json_scan_object(other));
}

TEST(JsonScan, DeepNestingNeedsNoStack) {
    // A million levels would overflow a recursive scanner; this one refuses past its depth and accepts below it.
    const size_t deep = 1'000'000;
    const std::string too_deep = std::string(deep, '[') + std::string(deep, ']');
    // The scan fails at the opening bracket after the 4096th, long before it meets a closer.
    EXPECT_FALSE(scan(too_deep).first);
    const size_t allowed = kJsonScanMaxDepth;
    std::string nested;
    for (size_t i = 0; i < allowed; ++i) {
        // Alternating the two kinds makes each closer depend on the right bit: a wrong one would
        // expect ] where } stands.
        nested += i % 2 == 0 ? "[" : "{\"k\":";
    }
    nested += "1";
    // Closers run from the innermost level outwards; the test comes before the decrement, so the
    // unsigned index still covers level 0.
    for (size_t i = allowed; i-- > 0;) {
        nested += i % 2 == 0 ? "]" : "}";
    }
    const auto [ok, stop] = scan(nested);
    EXPECT_TRUE(ok);
    EXPECT_EQ(stop, nested.size());
}

}  // namespace
}  // namespace tessary::engine
