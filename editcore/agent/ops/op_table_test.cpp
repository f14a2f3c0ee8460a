/*
 * Pins the operation table with expectations written out as literals: the names and their order,
 * what a written name is looked up as, and how parameters read in a signature. The first two tests
 * walk OPS itself. The lookup test goes through find_op, and the last test feeds format_signature
 * its own small parameter list, so it does not depend on the table's contents.
 */
#include "editcore/agent/ops/op_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "editcore/agent/ops/schema.hpp"

namespace tessary::agent::ops {
namespace {

TEST(OpTable, NamesInContractOrder) {
    const char* const names[] = {"cut",          "cut_fillers",    "keep_only",       "restore",    "fix",
                                 "hide_caption", "tighten_pauses", "remove_dead_air", "fit_length", "make_rough_reel",
                                 "set_pause",    "move",           "split",           "mute",       "set_clip",
                                 "reframe",      "move_clip",      "add_text",        "edit_text",  "style_text",
                                 "remove",       "caption_break",  "format",          "captions",   "rename"};
    // The size is asserted before the loop because the loop indexes names by table position; a
    // longer table would otherwise read past the end of the array.
    ASSERT_EQ(std::size(names), OPS.size());
    for (std::size_t i = 0; i < OPS.size(); ++i) EXPECT_EQ(OPS[i].name, names[i]) << "at " << i;
}

// Lookup compares names without underscores, so two table names must never meet that way.
TEST(OpTable, NamesStayDistinctWithoutUnderscores) {
    std::set<std::string> keys;
    for (const OpSpec& op : OPS) {
        std::string key(op.name);
        std::erase(key, '_');
        // insert reports false in second when the key is already there: a table holding both
        // "cut_fillers" and "cutfillers" would fail on the later one.
        EXPECT_TRUE(keys.insert(key).second) << op.name;
    }
}

TEST(OpTable, FindOpIgnoresCaseUnderscoresAndPrefix) {
    struct Case {
        std::string_view written;
        const char* want;  // nullptr: nothing found
    };
    // The accented entry is split into two literals because the d of "dit" is a hex digit and
    // would otherwise be read as part of the \x89 escape. Its first letter is two UTF-8 bytes,
    // which ASCII case folding leaves alone.
    const Case cases[] = {
        {"moveClip", "move_clip"},
        {"MoveClip", "move_clip"},
        {"move_clip", "move_clip"},
        {"ops.move_clip", "move_clip"},
        {"__move_clip", "move_clip"},
        {"x.y.cutFillers", "cut_fillers"},
        {"CUT_FILLERS", "cut_fillers"},
        {"cutfillers", "cut_fillers"},
        {"MOVE", "move"},
        {"Cut", "cut"},
        {"", nullptr},
        {"cut.", nullptr},
        {"move-clip", nullptr},
        {"cuts", nullptr},
        {"cut fillers", nullptr},
        // Underscores anywhere, and names that only begin or end like a table name.
        {"c_u_t__", "cut"},
        {"_", nullptr},
        {"cu", nullptr},
        {"cutt", nullptr},
        {"cut_fillers_x", nullptr},
        {"\xc3\x89"
         "dit_text",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.written));
        const OpSpec* found = find_op(c.written);
        if (!c.want) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        // ASSERT leaves the test here, so the next line does not read through a null pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name, c.want);
    }
}

TEST(OpTable, FormatSignatureMarksOptionalParameters) {
    const ParamSpec params[] = {{"target", "", ParamKind::String, true},
                                {"keep", "", ParamKind::StringList, false},
                                {"position", "", ParamKind::NumberOrString, true},
                                {"on", "", ParamKind::Boolean, false}};
    // The parentheses around the expected vector keep the preprocessor from splitting the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(format_signature(params), (std::vector<std::string>{"target: string", "keep?: string[]",
                                                                  "position: number | string", "on?: boolean"}));
    EXPECT_TRUE(format_signature({}).empty());
}

}  // namespace
}  // namespace tessary::agent::ops
