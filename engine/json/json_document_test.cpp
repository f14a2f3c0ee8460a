#include "engine/json/json_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessary::engine {
namespace {

std::string written(JsonRef value) {
    std::string out;
    json_write_value(out, value);
    return out;
}

TEST(JsonDocument, MembersAndItemsInOrderWithDuplicatesAndFirstKeyLookup) {
    const JsonDocument document =
        JsonDocument::read(R"( {"a": 1, "list": [true, null, "x\ty", {"b": []}, -0.5E+2], "a": "second"} )");
    const JsonRef root = document.root();
    ASSERT_EQ(root.kind(), JsonKind::object);
    ASSERT_EQ(root.size(), 3u);
    std::vector<std::string_view> keys;
    for (const JsonMemberRef member : root.members()) {
        keys.push_back(member.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string_view>{"a", "list", "a"}));
    EXPECT_EQ(root.find("a").kind(), JsonKind::number);
    EXPECT_EQ(root.find("a").text(), "1");

    const JsonRef list = root.find("list");
    ASSERT_EQ(list.size(), 5u);
    std::vector<JsonKind> kinds;
    std::vector<std::string_view> texts;
    for (const JsonRef item : list.items()) {
        kinds.push_back(item.kind());
        texts.push_back(item.text());
    }
    EXPECT_EQ(kinds, (std::vector<JsonKind>{JsonKind::boolean, JsonKind::null, JsonKind::string, JsonKind::object,
                                            JsonKind::number}));
    EXPECT_EQ(texts, (std::vector<std::string_view>{"true", "", "x\ty", "", "-0.5E+2"}));
    EXPECT_EQ(written(root), R"({"a":1,"list":[true,null,"x\ty",{"b":[]},-0.5E+2],"a":"second"})");
    EXPECT_EQ(json_write_text(json_value_of(root)), written(root));
}

// A missing value answers every question with nothing, so lookups chain without tests in between.
TEST(JsonDocument, MissingValuesAndScalarsHaveNoChildren) {
    const JsonDocument document = JsonDocument::read(R"({"s": "text", "n": 3})");
    const JsonRef root = document.root();
    const JsonRef missing = root.find("none");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.kind(), JsonKind::invalid);
    EXPECT_EQ(missing.find("deeper").kind(), JsonKind::invalid);
    EXPECT_TRUE(missing.text().empty());
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_TRUE(missing.items().begin() == missing.items().end());
    const JsonRef scalar = root.find("s");
    EXPECT_EQ(scalar.size(), 0u);
    EXPECT_EQ(scalar.find("s").kind(), JsonKind::invalid);
    EXPECT_TRUE(scalar.members().begin() == scalar.members().end());
    EXPECT_TRUE(root.items().begin() == root.items().end());
    EXPECT_EQ(JsonDocument().root().kind(), JsonKind::invalid);
    EXPECT_EQ(JsonDocument::read("[1,]").root().kind(), JsonKind::invalid);
    EXPECT_EQ(written(JsonDocument::read("[1 2]").root()), "");
}

// The document owns the bytes of what it read and refers to them by offset: the text may go away and the document
// may move (a short text sits inside the string object itself) without its values changing.
TEST(JsonDocument, OutlivesItsTextAndSurvivesAMove) {
    JsonDocument moved;
    {
        std::string text = R"(["a","\u00e9"] and more)";
        JsonCursor cursor{text};
        JsonDocument read = JsonDocument::read_value(cursor);
        EXPECT_EQ(cursor.position, 14u);
        text.assign(text.size(), 'x');
        moved = std::move(read);
    }
    std::vector<std::string_view> texts;
    for (const JsonRef item : moved.root().items()) {
        texts.push_back(item.text());
    }
    EXPECT_EQ(texts, (std::vector<std::string_view>{"a", "\xC3\xA9"}));
}

// Plain runs are scanned many bytes at a time: a quote or backslash at every place around those blocks must still
// end the run at the right byte.
TEST(JsonDocument, StringsEndAtTheRightByteAroundScanBlocks) {
    for (size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'p');
        const std::pair<std::string_view, std::string_view> tails[] = {{"", ""}, {"\\n+", "\n+"}, {"\\\"", "\""}};
        for (const auto& [tail, decoded] : tails) {
            const std::string literal = "\"" + plain + std::string(tail) + "\"";
            SCOPED_TRACE(literal);
            const std::string text = "[" + literal + "," + literal + "]";
            const JsonDocument document = JsonDocument::read(text);
            ASSERT_EQ(document.root().size(), 2u);
            for (const JsonRef item : document.root().items()) {
                EXPECT_EQ(item.text(), plain + std::string(decoded));
            }
            // Unterminated at the end of the text: the bytes after the quote, whatever their count.
            EXPECT_EQ(JsonDocument::read("\"" + plain).root().text(), plain);
        }
    }
}

TEST(JsonDocument, ContainerStartsKeepTheDepthTheCursorGives) {
    JsonCursor deep{"{}", 0, 70};
    EXPECT_EQ(JsonDocument::read_value(deep).root().kind(), JsonKind::invalid);
    JsonCursor object{"{}", 0, 70};
    EXPECT_EQ(JsonDocument::read_value(object, JsonStart::object).root().kind(), JsonKind::object);
    JsonCursor full{"{\"a\":1}", 0, 70};
    EXPECT_EQ(JsonDocument::read_value(full, JsonStart::object).root().kind(), JsonKind::invalid);
    JsonCursor array{"[ 1 ,2 ]x", 0, 0};
    const JsonDocument document = JsonDocument::read_value(array, JsonStart::array);
    EXPECT_EQ(written(document.root()), "[1,2]");
    EXPECT_EQ(array.position, 8u);
}

}  // namespace
}  // namespace tessary::engine
