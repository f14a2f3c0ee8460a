/*
 * Compares the JSON from wire with exact strings, then stores silences in the shared registry and
 * reads the tree of a project whose assets match the key only in part. The text is compact with
 * sorted members, so a changed name, number form or nesting fails the comparison. Since the
 * registry outlives a test, the second one works under a fresh random hash and removes what it
 * stored.
 */
#include "TessaryProject/library/source_signals_registry.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "TessaryProject/library/library_key.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::project {
namespace {

using model::MediaTime;
using model::TimeRange;

// Takes the timescale too, so that half seconds can be written as 1 over 2; the pair must be
// valid, as the result is not checked.
MediaTime at_time(std::int64_t value, std::int64_t timescale) { return *MediaTime::create(value, timescale); }

// "none" is not JSON, so a missing tree can't be mistaken for an empty one.
std::string text(const std::optional<platform::JsonValue>& tree) {
    if (!tree) return "none";
    return *platform::write_json(*tree, platform::JsonStyle::compact);
}

// A content hash no other test of the process uses, since the registry is shared.
std::string freshHash() {
    std::random_device device;
    std::string hash;
    // 64 hexadecimal digits, the length of a written SHA-256.
    for (int index = 0; index < 64; ++index) hash.push_back("0123456789abcdef"[device() % 16]);
    return hash;
}

model::Asset signal_asset(std::string id, std::optional<std::string> hash, MediaTime duration = MediaTime::zero) {
    model::Asset result;
    result.id = std::move(id);
    // Reads the id from the result, because the parameter has just been moved from.
    result.name = result.id + ".mov";
    result.kind = "video";
    result.duration = duration;
    result.width = 1920;
    result.height = 1080;
    result.contentHash = std::move(hash);
    return result;
}

TEST(SourceSignalsRegistry, WiresSilencesShotsAndQualities) {
    // Has no face values; the expected JSON leaves those two members out instead of writing null.
    const ShotSignal plain{{at_time(0, 1), at_time(2, 1)}, {0.5, std::nullopt, std::nullopt, 1.0}};
    const ShotSignal faced{{at_time(2, 1), at_time(5, 2)}, {0.25, 0.75, 1.0, 0.5}};
    struct Case {
        const char* name;
        std::map<std::string, std::vector<TimeRange>> silences;
        std::map<std::string, std::vector<ShotSignal>> shots;
        const char* want;
    };
    // An empty list still produces its member: an empty silence list gives "silences":[], and an
    // empty shot list gives both "shots" and "quality" as empty arrays beside the silences of the
    // same asset.
    const Case cases[] = {
        {"nothing", {}, {}, "none"},
        {"empty silence list", {{"a", {}}}, {}, R"({"assets":{"a":{"silences":[]}}})"},
        {"shots only",
         {},
         {{"b", {plain, faced}}},
         R"({"assets":{"b":{"quality":[{"sharpness":0.5,"stability":1.0},)"
         R"({"eyesOpen":1.0,"faceQuality":0.75,"sharpness":0.25,"stability":0.5}],)"
         R"("shots":[{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":0}},)"
         R"({"end":{"timescale":2,"value":5},"start":{"timescale":1,"value":2}}]}}})"},
        {"both",
         {{"c", {{at_time(1, 2), at_time(1, 1)}}}},
         {{"c", {}}},
         R"({"assets":{"c":{"quality":[],"shots":[],)"
         R"("silences":[{"end":{"timescale":1,"value":1},"start":{"timescale":2,"value":1}}]}}})"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(text(SourceSignalsRegistry::wire(item.silences, item.shots)), item.want);
    }
}

TEST(SourceSignalsRegistry, AssetsOfOneContentAndFormShareTheirSignals) {
    SourceSignalsRegistry& registry = SourceSignalsRegistry::shared();
    EXPECT_EQ(&registry, &SourceSignalsRegistry::shared());
    const std::string hash = freshHash();
    model::Project project;
    // The first two agree in all but id and name. The third has the same hash but lasts 4 seconds
    // instead of 3, which gives it another key, and the last has no hash and so no key.
    project.assets = {signal_asset("first", hash, at_time(3, 1)), signal_asset("copy", hash, at_time(3, 1)),
                      signal_asset("longer", hash, at_time(4, 1)),
                      signal_asset("unhashed", std::nullopt, at_time(3, 1))};
    EXPECT_EQ(text(registry.signalTree(project)), "none") << "no signal at all gives no tree";

    // Made from the first asset alone, yet it must reach "copy" as well.
    const std::string key = libraryKey(project.assets[0], hash);
    registry.setSilences(key, {{at_time(1, 1), at_time(2, 1)}});
    // "copy" stands before "first" because the tree is sorted by asset id, not by project order.
    EXPECT_EQ(text(registry.signalTree(project)),
              R"({"assets":{"copy":{"silences":[{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":1}}]},)"
              R"("first":{"silences":[{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":1}}]}}})");
    registry.removeSilences(key);
    // After removal the key reads as never set, not as an empty list.
    EXPECT_EQ(registry.silences(key), std::nullopt);
    EXPECT_EQ(text(registry.signalTree(project)), "none");
}

}  // namespace
}  // namespace tessary::project
