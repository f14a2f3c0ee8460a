/*
 * Checks the request text by parsing it back and looking at its keys, then the refusal of
 * non-finite numbers and the choice of retryable errors. No store is involved: the project is a
 * plain value with an id and a revision.
 */
#include "TessaryApp/editor/edit_request.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/random_uuid.hpp"

namespace tessary::editor {
namespace {

using platform::JsonValue;

TEST(EditRequest, EncodesTheCurrentProjectAndOptionalKeysOnlyWhenGiven) {
    model::Project project;
    project.id = "P1";
    project.revision = 7;
    const std::vector<model::CommandDictionary> commands{{{"type", JsonValue("rename")}, {"title", JsonValue("T")}}};
    auto plain = encodeCommandBatch(commands, project, std::nullopt, std::nullopt);
    ASSERT_TRUE(plain);
    const JsonValue request = *platform::parse_json(*plain);
    EXPECT_EQ(*request.find("projectId"), JsonValue("P1"));
    // The revision is compared as an unsigned 64-bit integer, the type the project's revision is
    // expected to be written from.
    EXPECT_EQ(*request.find("expectedRevision"), JsonValue(std::uint64_t{7}));
    EXPECT_TRUE(platform::is_uuid_text(request.find("operationId")->as_string()));
    EXPECT_EQ(request.find("commands")->as_array().size(), 1u);
    // An option that was not given leaves its key out altogether; a null value would fail this
    // check.
    EXPECT_EQ(request.find("undoGroup"), nullptr);
    EXPECT_EQ(request.find("actionName"), nullptr);
    // No space may appear anywhere, which works as a test of compact output because none of the
    // values used contains one.
    EXPECT_EQ(plain->find(' '), std::string::npos);

    auto grouped = encodeCommandBatch(commands, project, std::string("g"), std::string("Volume"));
    ASSERT_TRUE(grouped);
    const JsonValue withKeys = *platform::parse_json(*grouped);
    EXPECT_EQ(*withKeys.find("undoGroup"), JsonValue("g"));
    EXPECT_EQ(*withKeys.find("actionName"), JsonValue("Volume"));
}

TEST(EditRequest, RefusesNonFiniteNumbersAnywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last case hides an infinity behind a finite number, in an array inside an object, to
    // prove that the walk goes all the way down.
    const JsonValue cases[] = {
        JsonValue(nan), JsonValue(-inf),
        JsonValue(JsonValue::Object{{"t", JsonValue(JsonValue::Array{JsonValue(1.0), JsonValue(inf)})}})};
    for (const JsonValue& value : cases) {
        auto safe = jsonSafeValue(value);
        ASSERT_FALSE(safe);
        EXPECT_EQ(safe.error().code, "invalid_command");
        EXPECT_EQ(safe.error().message, "This edit contains a number that could not be saved.");
    }
    // Null is a legal value and must not be mistaken for a bad number.
    EXPECT_TRUE(jsonSafeValue(JsonValue(JsonValue::Object{{"v", JsonValue(0.5)}, {"n", JsonValue()}})));
}

TEST(EditRequest, RetryableErrors) {
    EXPECT_TRUE(isRetryableEditError({"project_busy", ""}));
    EXPECT_TRUE(isRetryableEditError({"stale_revision", ""}));
    EXPECT_FALSE(isRetryableEditError({"external_changed", ""}));
    EXPECT_FALSE(isRetryableEditError({"invalid_command", ""}));
}

}  // namespace
}  // namespace tessary::editor
