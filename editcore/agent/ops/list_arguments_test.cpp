/*
 * Checks, on one input each, how the splitters and the list reader over parsed values differ in
 * separators, trimming and case.
 */
#include "editcore/agent/ops/list_arguments.hpp"

#include <gtest/gtest.h>

namespace tessary::agent::ops {
namespace {

TEST(ListArguments, SplitsAsEachArgumentNeeds) {
    using List = std::vector<std::string>;
    EXPECT_EQ(split_sources(" a1 , ,Bees.mov"), (List{"a1", "Bees.mov"}));
    EXPECT_EQ(split_words("um, uh  Like"), (List{"um", "uh", "Like"}));
    EXPECT_EQ(targets::clip_pieces("c1, 'C2', x"), (List{"c1", "c2", "x"}));
    // The number and the bare word b are both skipped, so only quoted strings come through.
    const std::vector<parse::Value> items{parse::Value{std::string("a")}, parse::Value{1.0},
                                          parse::Value{parse::Identifier{"b"}}, parse::Value{std::string("c")}};
    EXPECT_EQ(list_texts(items), (List{"a", "c"}));
}

}  // namespace
}  // namespace tessary::agent::ops
