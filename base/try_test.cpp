#include "base/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace {

std::expected<std::unique_ptr<int>, std::string> make(bool ok) {
    if (!ok) return std::unexpected(std::string("no value"));
    return std::make_unique<int>(7);
}

// TRY must move the value out (move-only types work) and return the error unchanged.
std::expected<int, std::string> twice(bool ok) {
    std::unique_ptr<int> value = TRY(make(ok));
    return *value * 2;
}

std::expected<void, std::string> check(bool ok) {
    TRY_VOID(twice(ok));
    return {};
}

}  // namespace

TEST(Try, PropagatesErrorAndMovesValue) {
    EXPECT_EQ(twice(true), 14);
    EXPECT_EQ(twice(false).error(), "no value");
    EXPECT_TRUE(check(true).has_value());
    EXPECT_EQ(check(false).error(), "no value");
}
