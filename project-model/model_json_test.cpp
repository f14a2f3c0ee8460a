#include "project-model/model_json.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "project-model/output.hpp"
#include "project-model/transform.hpp"

namespace tessary::model {
namespace {

using platform::JsonValue;

TEST(JsonWriter, NonFiniteNumberFails) {
    Transform transform{std::nan(""), 0, 1, "fit", std::nullopt, std::nullopt};
    auto text = jsonData(transform);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ModelError::Kind::json);
}

TEST(JsonHelpers, JsonObjectMatchesJsonData) {
    Transform transform{0.5, 0.25, 1, "fill", SphericalView{30, -5, 0, 90}, "subject"};
    auto tree = jsonObject(transform).value();
    EXPECT_EQ(tree, to_json(transform));
    EXPECT_EQ(tree.find("sphere")->find("yaw")->as_double(), 30.0);
    EXPECT_EQ(platform::parse_json(jsonData(transform).value()).value(), tree);
}

TEST(JsonHelpers, JsonDataPrintsTreesAndCommands) {
    CommandDictionary command{{"type", JsonValue("set_output")}, {"preset", JsonValue("square")}};
    EXPECT_EQ(jsonData(JsonValue(command)).value(), "{\n  \"preset\" : \"square\",\n  \"type\" : \"set_output\"\n}");
}

TEST(JsonHelpers, LibraryFailuresBecomeJsonKind) {
    auto parsed = asModelResult(platform::parse_json("{"));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ModelError::Kind::json);
    EXPECT_EQ(parsed.error().code, "invalid_json");
    EXPECT_TRUE(parsed.error().message.starts_with("JSON text does not parse: "));
}

}  // namespace
}  // namespace tessary::model
