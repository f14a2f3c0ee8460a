#include "editcore/agent/parse/value_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "editcore/agent/parse/reader.hpp"
#include "editcore/core/json/write.hpp"

namespace tessary::agent::parse {
namespace {

TEST(ParseValueJson, CallsAndObjects) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"cut(\"s3\", 2)", R"({"args":["s3",2.0],"call":"cut"})"},
        {"{ b: 1, a: x, b: [true, null] }", R"({"a":"x","b":[true,null]})"},
        {"text('Hi', start: 2)", R"({"args":["Hi",{"start":2.0}],"call":"text"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto values = parse_program(c.text);
        ASSERT_TRUE(values.has_value()) << describe(values.error());
        EXPECT_EQ(json::print(to_json(values->front())), c.want);
    }
    json::Object object{{"b", 3}, {"a", json::Array{"x", nullptr}}};
    const Value back = from_json(json::Value(object));
    const auto& members = std::get<Object>(back.data).members;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "a");
    EXPECT_EQ(members[1].second, Value{3.0});
}

// The text printed straight from a parsed value is the text of its JSON value, whatever it holds.
TEST(ParseValueJson, PrintsWhatItsJsonValuePrints) {
    const char* const texts[] = {
        "[]",
        "[[], [[]], [1, [2, [3, []]]]]",
        "[0, -0, 1, -1, 0.1, 1e15, 1e16, 123456789012345678, 1.7976931348623157e308, 0.00001, 0.0000001]",
        "[0.00000025, 999999999999999.9, 0.000001, 4503599627370497, 9007199254740993, -1.5e300, 1_0.2_5]",
        R"(["", "a\"b\\c", "\u0001\u001f\u007f", "\n\t\r\b\f", "/", "\u00e9\u{1F600}", '\u2028'])",
        "{}",
        R"({ b: 1, a: 2, b: 3, B: 4, _: 5, '': 6, '\u00e9': 7, 'a\u0000': 8, 'a\u007f': 9 })",
        "{ a: { c: [1, { d: null }], b: x }, 'x y': undefined }",
        "f()",
        "f(g(1, h()), [k(a: 1)], n: { m: true }, o: false)",
        "[true, false, null, ident, a.b]",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto values = parse_program(text);
        ASSERT_TRUE(values.has_value()) << describe(values.error());
        ASSERT_EQ(values->size(), 1u);
        std::string printed = "<";
        print_json(printed, values->front());
        EXPECT_EQ(printed, "<" + json::print(to_json(values->front())));
        EXPECT_EQ(printed_size(values->front()), printed.size() - 1);
    }
}

// Whole numbers below 2^53 are printed without the general printer; every number prints as it prints, on
// both sides of that bound, alone and in a packed list, with its printed size.
TEST(ParseValueJson, NumbersPrintAsTheGeneralPrinterPrintsThem) {
    const double two_53 = 9007199254740992.0;
    const double numbers[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        10.0,
        100.0,
        123456789.0,
        1e15,
        -1e15,
        999999999999999.0,
        1e16 - 2,
        two_53 - 1,
        -(two_53 - 1),
        two_53,
        -two_53,
        two_53 + 2,
        1e16,
        1e17,
        1e300,
        0.5,
        -0.5,
        1e-5,
        1e-6,
        2.5e15 + 0.5,
        16777217.0,
        std::nextafter(1.0, 2.0),
        std::nextafter(two_53, 0.0),
        NAN,
        INFINITY,
        -INFINITY,
    };
    for (const double number : numbers) {
        SCOPED_TRACE(json::format_float(number));
        std::string alone;
        print_json(alone, Value{number});
        EXPECT_EQ(alone, json::format_float(number));
        EXPECT_EQ(printed_size(Value{number}), alone.size());
        Array list;
        list.items.push_back(Value{number});
        list.items.push_back(Value{number});
        ASSERT_NE(list.items.numbers(), nullptr);
        std::string printed;
        print_json(printed, Value{list});
        EXPECT_EQ(printed, "[" + alone + "," + alone + "]");
        EXPECT_EQ(printed_size(Value{list}), printed.size());
    }
}

// A list of numbers alone is held as numbers; a list with any other element as values, in the same order,
// whichever element comes first. Copies share the elements until one of them grows.
TEST(ParseValue, ListsHoldNumbersAloneAsNumbers) {
    struct Case {
        const char* text;
        bool numbers;
        std::size_t size;
    };
    const Case cases[] = {
        {"[]", false, 0},       {"[1, 2.5, -0]", true, 3}, {"[1, 'a', 2]", false, 3},
        {"['a', 1]", false, 2}, {"[1, [2], 3]", false, 3}, {"[[1, 2], [3]]", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto values = parse_program(c.text);
        ASSERT_TRUE(values.has_value()) << describe(values.error());
        const Items& items = std::get<Array>(values->front().data).items;
        EXPECT_EQ(items.numbers() != nullptr, c.numbers);
        EXPECT_EQ(items.values() != nullptr, !c.numbers && c.size > 0);
        ASSERT_EQ(items.size(), c.size);
        std::size_t index = 0;
        for (const Value& item : items) EXPECT_EQ(item, items[index++]);
        EXPECT_EQ(index, c.size);
    }

    Items numbers;
    numbers.push_back(Value{1.0});
    numbers.push_back(Value{2.0});
    Items copy = numbers;
    copy.push_back(Value{std::string("x")});
    EXPECT_EQ(numbers.size(), 2u);
    ASSERT_NE(numbers.numbers(), nullptr);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[0], Value{1.0});
    EXPECT_EQ(copy[2], Value{std::string("x")});
    Items values;
    values.push_back(Value{1.0});
    values.push_back(Value{2.0});
    EXPECT_EQ(values, numbers);
    EXPECT_FALSE(copy == numbers);
}

// "[" + `count` ones, then `tail` + "]".
std::string ones_then(std::size_t count, const std::string& tail) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += "1, ";
    return text + tail + "]";
}

// Numbers a list holds four bytes each come back exactly: each element is the very double its text reads as
// alone (the sign of zero included), whether the list stays narrow or widens on its first number that is no
// float, wherever that number comes.
TEST(ParseValue, PackedNumbersAreTheDoublesTheyRead) {
    struct Case {
        std::string text;
        bool narrow;
    };
    const Case cases[] = {
        {"[0, -0, 1, -1, 0.5, 16777216, -16777216, 0.15625, 0.0000152587890625]", true},
        {"[3.4028234663852886e38, -3.4028234663852886e38, 1_000_000]", true},
        {"[0.1]", false},
        {"[16777217]", false},
        {"[1e39]", false},
        {"[3.4028235677973366e38]", false},  // past the largest float, which converting would round down to
        {"[-1.7976931348623157e308, 0.000001]", false},
        {"[1e15, 123456789012345678, 9007199254740993]", false},
        {ones_then(0, "0.1, -0, 3.4028234663852886e38"), false},
        {ones_then(1, "0.1, -0"), false},
        {ones_then(15, "0.1, -0"), false},
        {ones_then(16, "0.1, -0"), false},
        {ones_then(17, "1e300, 2"), false},
        {ones_then(1000, "-0, 2.5"), true},
        {ones_then(1000, "-0, 2.2"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto values = parse_program(c.text);
        ASSERT_TRUE(values.has_value()) << describe(values.error());
        const Items& items = std::get<Array>(values->front().data).items;
        ASSERT_NE(items.numbers(), nullptr);
        EXPECT_EQ(items.numbers()->narrow(), c.narrow);
        // Each element read alone, outside any list.
        std::vector<double> alone;
        std::string_view rest = std::string_view(c.text).substr(1, c.text.size() - 2);
        while (!rest.empty()) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            auto value = parse_program(rest.substr(0, comma));
            ASSERT_TRUE(value.has_value()) << describe(value.error());
            alone.push_back(std::get<double>(value->front().data));
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        ASSERT_EQ(items.size(), alone.size());
        std::size_t index = 0;
        for (const Value& item : items) {
            SCOPED_TRACE(index);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(item.data)),
                      std::bit_cast<std::uint64_t>(alone[index]));
            EXPECT_EQ(std::bit_cast<std::uint64_t>((*items.numbers())[index]),
                      std::bit_cast<std::uint64_t>(alone[index]));
            ++index;
        }
    }

    // A list of more than a huge page of floats, widened by its last number into more than one of doubles.
    auto long_list = parse_program(ones_then(700'000, "2.2"));
    ASSERT_TRUE(long_list.has_value());
    const PackedNumbers* numbers = std::get<Array>(long_list->front().data).items.numbers();
    ASSERT_NE(numbers, nullptr);
    EXPECT_FALSE(numbers->narrow());
    ASSERT_EQ(numbers->size(), 700'001u);
    for (std::size_t i = 0; i < 700'000; ++i) ASSERT_EQ((*numbers)[i], 1.0) << i;
    EXPECT_EQ((*numbers)[700'000], 2.2);

    // A copy that widens leaves the list it was copied from as it was.
    auto narrow = parse_program(ones_then(20, "-0"));
    ASSERT_TRUE(narrow.has_value());
    const Items& items = std::get<Array>(narrow->front().data).items;
    Items copy = items;
    copy.push_back(Value{0.1});
    copy.push_back(Value{std::string("x")});
    ASSERT_NE(items.numbers(), nullptr);
    EXPECT_TRUE(items.numbers()->narrow());
    EXPECT_EQ(items.size(), 21u);
    EXPECT_EQ(copy.size(), 23u);
    EXPECT_EQ(copy[21], Value{0.1});
    EXPECT_TRUE(std::signbit(std::get<double>(copy[20].data)));
}

// "[" + `count` say lines, each different, without the closing bracket: more than a huge page of packed
// bytes and of entries once past about 100,000 lines.
// Appended piece by piece into room taken once: under AddressSanitizer every temporary string of a
// concatenation is a checked allocation, and the long list is wanted three times, so it is made once.
std::string says_without_end(std::size_t count) {
    std::string text = "[";
    text.reserve(count * 40);
    for (std::size_t i = 0; i < count; ++i) {
        text.append(i == 0 ? "say('s" : ", say('s").append(std::to_string(i)).append("', 'line ");
        text.append(std::to_string(i * 7)).append(" of the list')");
    }
    return text;
}

// A list of calls whose arguments are all strings is held packed and hands out the very calls it read (names,
// arguments, lines): the same elements as the list read unpacked, which one more element of another kind makes
// it. A call of any other argument, or any other element, unpacks the list wherever it comes.
TEST(ParseValue, CallListsOfStringsArePackedAsRead) {
    const std::string long_says = says_without_end(150'000);
    struct Case {
        std::string list;  // without its closing bracket
        bool packed;
    };
    const Case cases[] = {
        {R"([say('s1', 'a'), say("s2", 'b c'), f(), g(''), say('s3', '\u00e9\u{1F600}\u0000x'), say('s4', 'é'))", true},
        {"[\n\n  say('s1', 'a'),\n  say('s1', 'a')", true},
        {"[say('s1', 'a'), say('s2', 1)", false},
        {"[say('s1'), 1", false},
        {"[1, say('s1')", false},
        {"[say('s1', x)", false},
        {"[say('s1', words: 'a')", false},
        {"[say('s1', ['a'])", false},
        {"[[say('s1')], say('s2')", false},
        {"[say('s1', 'a'), 'a'", false},
        {long_says, true},
        {long_says + ", say('s', 1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 80));
        auto read = parse_program(c.list + "]");
        auto unpacked = parse_program(c.list + ", null]");
        ASSERT_TRUE(read.has_value()) << describe(read.error());
        ASSERT_TRUE(unpacked.has_value()) << describe(unpacked.error());
        const Items& items = std::get<Array>(read->front().data).items;
        const Items& values = std::get<Array>(unpacked->front().data).items;
        EXPECT_EQ(items.values() == nullptr, c.packed);
        EXPECT_EQ(items.numbers(), nullptr);
        ASSERT_NE(values.values(), nullptr);
        ASSERT_EQ(items.size() + 1, values.size());
        // The unpacked list's elements by reference: its `operator[]` would copy each (it is checked below).
        const std::vector<Value>& unpacked_values = *values.values();
        std::size_t index = 0;
        for (const Value& item : items) {
            // The index rides with each check, not in a trace: a trace is made and unmade per element, and
            // these lists run to 150,000 of them.
            EXPECT_EQ(item, unpacked_values[index]) << "element " << index;
            EXPECT_EQ(items[index], unpacked_values[index]) << "element " << index;
            ++index;
        }
        std::string printed;
        print_json(printed, read->front());
        EXPECT_EQ(printed, json::print(to_json(read->front())));
        EXPECT_EQ(printed_size(read->front()), printed.size());
    }

    // A copy that grows or unpacks leaves the list it was copied from as it was, short or long.
    for (const std::size_t count : {2, 150'000}) {
        SCOPED_TRACE(count);
        auto says = parse_program((count == 150'000 ? long_says : says_without_end(count)) + "]");
        ASSERT_TRUE(says.has_value());
        const Items& items = std::get<Array>(says->front().data).items;
        Items grown = items;
        grown.push_back(Value{Call{"say", {Value{std::string("s")}}, 2}});
        Items copy = items;
        copy.push_back(Value{1.0});
        EXPECT_EQ(items.values(), nullptr);
        EXPECT_EQ(grown.values(), nullptr);
        ASSERT_EQ(items.size(), count);
        EXPECT_EQ(grown.size(), count + 1);
        EXPECT_EQ(grown[count - 1], items[count - 1]);
        EXPECT_EQ(grown[count], (Value{Call{"say", {Value{std::string("s")}}, 2}}));
        ASSERT_NE(copy.values(), nullptr);
        EXPECT_EQ(copy[count - 1], items[count - 1]);
        EXPECT_EQ(copy[count], Value{1.0});
    }
}

}  // namespace
}  // namespace tessary::agent::parse
