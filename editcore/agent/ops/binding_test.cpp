/*
 * Checks argument binding and the typed readers by feeding them calls and values as text. The
 * agent's own parser reads the text first; then either a whole call is bound and its names
 * checked, or one value is wrapped in a one-pair binding and handed to a reader. Most tests are
 * tables of an input and its expected answer, and refusals are compared word for word, so
 * rewording one in the code means changing its row here. The tests share no state.
 */
#include "editcore/agent/ops/binding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/parse/value_json.hpp"

namespace tessary::agent::ops {
namespace {

// The one value a text holds, read by the agent's own parser.
parse::Value value_of(std::string_view text) {
    auto program = parse::parse_program(text);
    EXPECT_TRUE(program.has_value()) << text;
    // A failed parse is already recorded by the line above, and Null lets the test go on without
    // touching a missing program. A reader given this Null sees an absent argument.
    if (!program || program->size() != 1) return parse::Value{parse::Null{}};
    return program->front();
}

// The binding of a call written as text, or its refusal from binding or the name check.
std::expected<Binding, std::string> bind_text(std::string_view call_text) {
    const parse::Value value = value_of(call_text);
    // Throws std::bad_variant_access when the text holds anything but a call, so rows must be
    // written as name(...).
    const auto& call = std::get<parse::Call>(value.data);
    const OpSpec* op = find_op(call.name);
    EXPECT_NE(op, nullptr) << call.name;
    auto binding = bind_args(*op, call.args);
    // The argument count is refused while binding and the names only afterwards, so a call that is
    // wrong in both ways reports its count.
    if (!binding) return binding;
    if (auto names = check_names(*op, *binding); !names) return std::unexpected(names.error());
    return binding;
}

// A binding written as "name=json" pairs joined by "; ", values as JSON.
std::string describe(const Binding& binding) {
    std::string out;
    // `out` is empty only before the first pair, since every pair adds at least its "=", so no
    // separator leads the text and an empty binding gives "".
    for (const auto& [name, value] : binding)
        out += (out.empty() ? "" : "; ") + name + "=" + json::print(parse::to_json(value));
    return out;
}

// A binding of a single pair, which lets a reader be tested without an operation or a name check.
Binding one(std::string name, std::string_view value_text) { return Binding{{std::move(name), value_of(value_text)}}; }

TEST(Binding, BindsPositionalNamedAndJoinedArguments) {
    struct Case {
        std::string_view call;
        std::string_view want;  // the binding, or the refusal
    };
    // In add_text, `colour` is no parameter, so the whole object becomes the value of `start`,
    // while `seconds` is one and is bound by name. In set_clip the next parameter is a Boolean, so
    // the object stays named arguments and `colour` is refused. keep_only("s1", s3) is not joined
    // because s3 is a bare word, not a string, which leaves two arguments for one parameter. An
    // empty object binds to the text parameter of cut but vanishes for captions, whose only
    // parameter is a Boolean.
    const Case cases[] = {
        {R"(cut("s3", { phrase: "um" }))", R"(target="s3"; phrase="um")"},
        {R"(cut("s3", phrase: "um", nth: 2))", R"(target="s3"; phrase="um"; nth=2.0)"},
        {R"(set_clip("c1", { sound: false }))", R"(clip="c1"; sound=false)"},
        {R"(add_text("Hi", { colour: 1 }))", R"(text="Hi"; start={"colour":1.0})"},
        {R"(add_text("Hi", { seconds: 2 }))", R"(text="Hi"; seconds=2.0)"},
        {R"(move_clip("c1", {}))", R"(clip="c1")"},
        {R"(keep_only("s1", "s3"))", R"(target="s1,s3")"},
        {R"(restore("s1", "s2", "s5"))", R"(target="s1,s2,s5")"},
        {R"(cut("s3", { target: "s4" }))", R"(target="s3"; target="s4")"},
        {R"(fit_length(30, { keep: ["s1"] }))", R"(seconds=30.0; keep=["s1"])"},
        {R"(captions({}))", ""},
        {R"(cut({}))", R"(target={})"},
        {R"(cut({ target: "s3" }))", R"(target="s3")"},
        {R"(cut_fillers())", ""},
        {R"(restore("s1", 2))", "restore takes at most 1 arguments"},
        {R"(keep_only("s1", s3))", "keep_only takes at most 1 arguments"},
        {R"(fix("s1", "a", "b", "c"))", "fix takes at most 3 arguments"},
        {R"(cut({ target: "s3", phras: "um" }))", "cut has no parameter phras; it takes target, phrase, nth"},
        {R"(set_clip("c1", { sound: false, colour: 2 }))",
         "set_clip has no parameter colour; it takes clip, sound, picture, volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call));
        const auto binding = bind_text(c.call);
        EXPECT_EQ(binding ? describe(*binding) : binding.error(), c.want);
    }
}

// A repeated name is not refused by binding: the positional "s3" and the named "s4" both stay, and
// the order alone decides which one is read.
TEST(Binding, FirstPairWinsAndNullIsAbsent) {
    const auto binding = bind_text(R"(cut("s3", { target: "s4" }))");
    ASSERT_TRUE(binding);
    EXPECT_EQ(required_string_arg(*binding, "target"), "s3");

    // The null in the first pair hides the 0.3 behind it: lookup stops at the first match and does
    // not go on to a pair with a value.
    const Binding null_first{{"max", value_of("null")}, {"max", value_of("0.3")}};
    EXPECT_EQ(arg_value(null_first, "max"), nullptr);
    // Equal to nullopt means that the reader succeeded without a value, which is not the same as a
    // refusal.
    EXPECT_EQ(number_arg(null_first, "max"), std::nullopt);
    EXPECT_EQ(required_string_arg(null_first, "max").error(), "missing max");
    EXPECT_EQ(required_string_arg({}, "target").error(), "missing target");
}

TEST(Binding, StringReader) {
    // `want` has three outcomes: a value, nullopt for an absent argument, or a refusal.
    struct Case {
        std::string_view value;
        std::expected<std::optional<std::string>, std::string> want;
    };
    // An empty list gives a present but empty text, unlike null, which is absent. In the mixed
    // list the number 2 and the bare word s5 are skipped, leaving "s1,s7". 1e21 is spelled out in
    // full digits, without an exponent.
    const Case cases[] = {
        {R"("s3")", "s3"},
        {"s3", "s3"},
        {R"(["s1", "s4-s6"])", "s1,s4-s6"},
        {R"(["s1", 2, s5, "s7"])", "s1,s7"},
        {"[]", ""},
        {"3", "3"},
        {"2.5", "2.5"},
        {"1e21", "1000000000000000000000"},
        {"null", std::nullopt},
        {"true", std::unexpected("target must be a string")},
        {"{}", std::unexpected("target must be a string")},
        {"f(1)", std::unexpected("target must be a string")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(string_arg(one("target", c.value), "target"), c.want);
    }
}

TEST(Binding, NumberReader) {
    struct Case {
        std::string_view value;
        std::expected<std::optional<double>, std::string> want;
    };
    const auto refused = std::unexpected(std::string("max must be a number"));
    // Trimming comes before the "s" is stripped: "0.4 s" becomes "0.4 ", whose space is then
    // refused, while " 3 " passes. "12ss" loses both letters, and "s" is left with no digits.
    // "1e400" overflows to infinity and "-1e-400" underflows to zero; as -0.0 equals 0.0, that row
    // does not check the sign.
    const Case cases[] = {
        {"0.4", 0.4},
        {R"("0.4")", 0.4},
        {R"("0.4s")", 0.4},
        {R"("12ss")", 12.0},
        {R"(" 3 ")", 3.0},
        {R"("-3")", -3.0},
        {R"("1e1")", 10.0},
        {R"("+.5")", 0.5},
        {R"("5.")", 5.0},
        {R"("1e400")", std::numeric_limits<double>::infinity()},
        {R"("-1e-400")", -0.0},
        {R"("0.4 s")", refused},
        {R"("3 sec")", refused},
        {R"("s")", refused},
        {R"("four")", refused},
        {R"("1,000")", refused},
        {R"("1e")", refused},
        {R"(".")", refused},
        {"true", refused},
        {"four", refused},
        {"[1]", refused},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(number_arg(one("max", c.value), "max"), c.want);
    }
    // The first star opens the expected, the second the optional. isinf holds for either sign, so
    // the minus is not checked here.
    EXPECT_TRUE(std::isinf(**number_arg(one("max", R"("-Infinity")"), "max")));
    // NaN is unequal to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(**number_arg(one("max", R"("NaN")"), "max")));
}

TEST(Binding, BoolReader) {
    struct Case {
        std::string_view value;
        std::expected<std::optional<bool>, std::string> want;
    };
    const auto refused = std::unexpected(std::string("sound must be true or false"));
    // Quoted "on" is a text and accepted, but bare on is an identifier and refused; bare true and
    // false arrive from the parser as booleans. Case counts, so "True" is refused, and the number
    // 1 does not stand for true.
    const Case cases[] = {
        {"true", true},        {"false", false},    {R"("true")", true},    {R"("on")", true},
        {R"("false")", false}, {R"("off")", false}, {R"("True")", refused}, {R"("yes")", refused},
        {"1", refused},        {"on", refused},     {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(bool_arg(one("sound", c.value), "sound"), c.want);
    }
}

TEST(Binding, DurationAndTypewriter) {
    // The bound is exclusive, so 0 itself is refused, and the refusal quotes the value in its
    // short form, 0 and not 0.0.
    EXPECT_EQ(duration_arg(one("seconds", "0")).error(),
              "seconds must be more than 0, not 0; leave it out to keep the current length");
    EXPECT_EQ(duration_arg(one("seconds", "-1.5")).error(),
              "seconds must be more than 0, not -1.5; leave it out to keep the current length");
    EXPECT_EQ(duration_arg(one("seconds", R"("2s")")), 2.0);
    EXPECT_EQ(duration_arg({}), std::nullopt);

    struct Case {
        std::string_view value;
        std::expected<std::optional<Typewriter>, std::string> want;
    };
    // Off is always the default Typewriter with speed 0, so -5 compares equal to false and its
    // speed is dropped. "12s" shows that texts go through the number reader, whose refusal names
    // this argument for "fast".
    const Case cases[] = {
        {"true", Typewriter{true, 15}}, {"false", Typewriter{}},
        {"20", Typewriter{true, 20}},   {"0", Typewriter{}},
        {"-5", Typewriter{}},           {R"("12s")", Typewriter{true, 12}},
        {"null", std::nullopt},         {R"("fast")", std::unexpected("typewriter must be a number")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(typewriter_arg(one("typewriter", c.value)), c.want);
    }
}

TEST(Binding, ParseFormat) {
    using enum timeline::OutputPreset;
    struct Case {
        std::string_view text;
        std::optional<timeline::OutputPreset> want;
    };
    // "Portrait 9/16" reduces to "portrait9:16" and is known, but the brackets of "Square (1:1)"
    // are kept and an x is not read as ":", so those rows are refused. The row with the em space
    // is split into two literals because a hex escape would swallow the digit 1 after it.
    const Case cases[] = {
        {"YouTube", landscape},
        {"wide", landscape},
        {"16:9", landscape},
        {"4:5", vertical45},
        {"Portrait 9/16", portrait},
        {"9 : 16", portrait},
        {"vertical-4:5", vertical45},
        {"\"square\"", square},
        {"1\xe2\x80\x83:\xc2\xa0"
         "1",
         square},  // em space and no-break space
        {"Square (1:1)", std::nullopt},
        {"4x5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto format = parse_format(c.text);
        // Rows with a format end here; the rest go on to the check of the refusal.
        if (c.want) {
            EXPECT_EQ(format, *c.want);
            continue;
        }
        ASSERT_FALSE(format);
        // The refusal quotes the text as it was given, with its case and spaces, not the reduced
        // form used for matching.
        EXPECT_EQ(format.error(), "Unknown format \"" + std::string(c.text) +
                                      "\"; the formats are portrait (9:16), vertical45 (4:5), square (1:1) and "
                                      "landscape (16:9)");
    }
}

}  // namespace
}  // namespace tessary::agent::ops
