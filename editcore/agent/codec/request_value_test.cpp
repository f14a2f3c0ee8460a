/*
 * Checks that a request turned into JSON by the agent survives the trip back through the core's
 * reader, and that its text has sorted keys. The first test sends a list covering the command
 * kinds and compares both the parsed request and its fingerprint with the source. The second pins
 * exact text for a few commands and for a request without optional members, so a changed name,
 * number form or key order shows up there even when writer and reader still agree with each other.
 */
#include "editcore/agent/codec/request_value.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "editcore/core/model/test_project.hpp"
#include "editcore/core/request/request_fingerprint.hpp"

namespace tessary::agent::codec {
namespace {

using edit::Command;
using namespace timeline::testing;

// One command of every kind, with optional members both present and absent somewhere.
std::vector<Command> every_kind() {
    auto text = text_overlay("x1", "c1", span(1, 2));
    // Carries both a spherical view and a reframe choice, so AddText and SetTransform below take
    // these optional members through the writer and the reader.
    auto sphere = timeline::Transform{};
    sphere.sphere = timeline::SphericalView{};
    sphere.reframe = timeline::Reframe::subject;
    auto asset = video_asset("a1");
    asset.content_hash = std::string(64, 'a');
    timeline::CaptionOverride override_;
    override_.key = "k";
    override_.y = 0.5;
    return {
        Command{Command::RegisterAsset{asset}},
        Command{Command::Append{image_asset("a2"), "c2", "o2", 1, at(5)}},
        Command{Command::Append{video_asset("a3"), "c3", "o3", std::nullopt, std::nullopt}},
        Command{Command::Trim{"c1", span(1, 2)}},
        Command{Command::Split{"c1", at(1, 3), "c4"}},
        Command{Command::Remove{"c4"}},
        Command{Command::Reorder{"c1", 2}},
        Command{Command::CutUnits{{"u1", "u2"}}},
        Command{Command::CutWords{"o1", {"w1"}}},
        Command{Command::RestoreCut{"c1", "cut-1"}},
        Command{Command::SetPauseEdge{"c1", "t1", "p1", edit::PauseEdge::right, at(300000, 600000)}},
        Command{Command::CorrectWords{"o1", {"w1", "w2"}, "Hi \"there\""}},
        Command{Command::ResetWords{"t1", {"w1"}}},
        Command{Command::SetFlags{"c1", false, true}},
        Command{Command::SetVolume{"c1", 1}},
        Command{Command::AddOverlay{video_asset("a4"), media_overlay("x2", "c1", span(0, 1), "a4")}},
        Command{Command::UpdateOverlay{text}},
        Command{Command::AddText{"x3", span(0, 2), text.content, sphere}},
        Command{Command::SetText{"x1", "Bye"}},
        Command{Command::SetTypewriter{"x1", std::nullopt}},
        Command{Command::SetTypewriter{"x1", 12.5}},
        Command{Command::SetTextStyle{"x1", std::nullopt, std::nullopt}},
        Command{Command::SetTextStyle{"x1", 90, 0.5}},
        Command{Command::SetTransform{"c1", sphere}},
        Command{Command::SetCaptions{timeline::CaptionSettings{}}},
        Command{Command::SetOutput{timeline::OutputPreset::vertical45}},
        Command{Command::SetCaptionOverride{override_}},
        Command{Command::AttachTranscript{transcript("t2", "a1", 2, {word("w9", span(0, 1))})}},
        Command{Command::IdentifyAsset{"a1", std::string(64, 'b')}},
        Command{Command::RelinkAsset{"a1", {timeline::LocatorKind::external, "/x.mov"}, std::string(64, 'c')}},
        Command{Command::AdoptExternal{empty_project()}},
        Command{Command::Rename{"New"}},
        Command{Command::SetAssetTitle{"a1", std::nullopt}},
        Command{Command::SetCaptionBreak{"t1", "w1", false}},
        Command{Command::Undo{}},
        Command{Command::Redo{}},
    };
}

TEST(AgentRequestCodec, ReadsBackAsTheSameRequest) {
    // Of the two trailing optional members one is empty and one is set, so the trip covers an
    // omitted key as well as a written one.
    edit::Request request{"project-1", 7, "agent-edit-1", every_kind(), std::nullopt, "Agent Edit"};
    // One slot per command kind, marked by variant index. A kind missing from every_kind leaves
    // the count short and fails here instead of going untested; kinds listed twice, such as
    // Append, mark the same slot again.
    std::vector<bool> seen(edit::kCommandKindCount);
    for (const auto& command : request.commands) seen[command.value.index()] = true;
    EXPECT_EQ(std::ranges::count(seen, true), static_cast<std::ptrdiff_t>(edit::kCommandKindCount));

    const std::string text = json::print(request_to_json(request));
    auto read = edit::read_request(text);
    // Has to stop the test on a refused text, because the result is dereferenced below.
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, request);
    EXPECT_EQ(edit::request_fingerprint_json(*read), edit::request_fingerprint_json(request));
}

TEST(AgentRequestCodec, KeysInByteOrder) {
    struct Case {
        Command command;
        const char* want;
    };
    // Absence has two forms: an empty typewriter speed is written as null, while empty text style
    // members are left out. Numbers differ too: volume 1 prints as 1.0, and the time 300000/600000
    // comes out in lowest terms, value 1 over timescale 2.
    const Case cases[] = {
        {Command{Command::Undo{}}, R"({"type":"undo"})"},
        {Command{Command::CutUnits{{"u1"}}}, R"({"type":"cut_units","unitIds":["u1"]})"},
        {Command{Command::SetVolume{"c1", 1}}, R"({"id":"c1","type":"set_volume","volume":1.0})"},
        {Command{Command::SetTypewriter{"x1", std::nullopt}},
         R"({"charactersPerSecond":null,"id":"x1","type":"set_typewriter"})"},
        {Command{Command::SetTextStyle{"x1", std::nullopt, std::nullopt}}, R"({"id":"x1","type":"set_text_style"})"},
        {Command{Command::Split{"c1", at(300000, 600000), "c2"}},
         R"({"at":{"timescale":2,"value":1},"newSegmentId":"c2","segmentId":"c1","type":"split"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(json::print(edit::command_to_value(c.command)), c.want);
    }
    // With both optional members empty their keys vanish rather than turning null, and the
    // revision prints as the integer 3, not 3.0.
    const edit::Request bare{"p", 3, "op", {Command{Command::Undo{}}}, std::nullopt, std::nullopt};
    EXPECT_EQ(json::print(request_to_json(bare)),
              R"({"commands":[{"type":"undo"}],"expectedRevision":3,"operationId":"op","projectId":"p"})");
}

}  // namespace
}  // namespace tessary::agent::codec
