// The writer and the parser agree: the parsed text of a view gives back the view's values.

#include <gtest/gtest.h>

#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/agent/view/test_view_projects.hpp"

namespace tessary::agent::view {
namespace {

using namespace testing;
using parse::Value;

// Gives a pointer into `object`, so the object must outlive it, or null when no member has that
// name. Anything but an object makes std::get throw, which fails the test.
const Value* member(const Value& object, std::string_view key) {
    for (const auto& [name, value] : std::get<parse::Object>(object.data).members)
        if (name == key) return &value;
    return nullptr;
}

// These readers need a non-null pointer. A value of another kind throws std::bad_variant_access,
// so a number written as a string fails the test rather than being converted.
const std::string& text_of(const Value* value) { return std::get<std::string>(value->data); }
double number_of(const Value* value) { return std::get<double>(value->data); }
bool flag_of(const Value* value) { return std::get<bool>(value->data); }
const parse::Call& call_of(const Value& value) { return std::get<parse::Call>(value.data); }
// The elements of a list, whichever way it holds them.
std::vector<Value> items_of(const Value* value) {
    const parse::Items& items = std::get<parse::Array>(value->data).items;
    return {items.begin(), items.end()};
}

void expect_round_trip(const ProjectView& view) {
    const auto text = render(view);
    auto program = parse::parse_program(text);
    // An ASSERT leaves just this function; the loop in the test then goes on with its next case.
    ASSERT_TRUE(program.has_value()) << parse::describe(program.error()) << "\n" << text;
    ASSERT_EQ(program->size(), 1u);
    const auto& project = call_of(program->front());
    ASSERT_EQ(project.name, "project");
    ASSERT_EQ(project.args.size(), 1u);
    const Value& fields = project.args[0];
    EXPECT_EQ(text_of(member(fields, "id")), view.id);
    // The parser holds numbers as doubles, hence the cast; whole numbers up to 2^53 compare
    // exactly.
    EXPECT_EQ(number_of(member(fields, "revision")), static_cast<double>(view.revision));
    EXPECT_EQ(text_of(member(fields, "title")), view.title);
    EXPECT_EQ(flag_of(member(fields, "captions")), view.captions);

    // items_of returns a new vector, and binding it to a const reference keeps it alive to the end
    // of the scope. The calls taken from it below refer into that vector.
    const auto& clips = items_of(member(fields, "clips"));
    ASSERT_EQ(clips.size(), view.clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& clip = call_of(clips[i]);
        const auto& want = view.clips[i];
        ASSERT_EQ(clip.args.size(), 3u);
        EXPECT_EQ(std::get<std::string>(clip.args[0].data), want.alias);
        const Value& options = clip.args[1];
        EXPECT_EQ(text_of(member(options, "name")), want.name);
        EXPECT_EQ(flag_of(member(options, "picture")), want.picture);
        // An image clip is checked for its image flag in place of sound and volume.
        if (want.image) {
            EXPECT_TRUE(flag_of(member(options, "image")));
        } else {
            EXPECT_EQ(flag_of(member(options, "sound")), want.sound);
            // The text holds volume in hundredths, so both sides are formatted before comparing: a
            // volume of 0.333 comes back as 0.33, and both give "0.33".
            EXPECT_EQ(volume_text(number_of(member(options, "volume"))), volume_text(want.volume));
        }
        const auto& says = items_of(&clip.args[2]);
        ASSERT_EQ(says.size(), want.sentences.size());
        for (std::size_t k = 0; k < says.size(); ++k) {
            const auto& say = call_of(says[k]);
            ASSERT_EQ(say.args.size(), 2u);
            EXPECT_EQ(std::get<std::string>(say.args[0].data), want.sentences[k].alias);
            EXPECT_EQ(std::get<std::string>(say.args[1].data), sentence_text(want.sentences[k]));
        }
    }
    const auto& texts = items_of(member(fields, "texts"));
    ASSERT_EQ(texts.size(), view.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& entry = call_of(texts[i]);
        EXPECT_EQ(std::get<std::string>(entry.args[0].data), view.texts[i].alias);
        EXPECT_EQ(std::get<std::string>(entry.args[1].data), view.texts[i].text);
        // Starts are written in tenths, so they are compared in that form; a start of 1.26 would
        // come back as 1.3.
        EXPECT_EQ(seconds_text(number_of(member(entry.args[2], "start"))), seconds_text(view.texts[i].start));
        EXPECT_EQ(text_of(member(entry.args[2], "position")), position_word(view.texts[i].position_y));
    }
    const Value* overlays = member(fields, "overlays");
    // The key has to be missing exactly when the view has no overlays; an empty list in the text
    // would fail here.
    ASSERT_EQ(overlays == nullptr, view.overlays.empty());
    const std::vector<Value> overlay_items = overlays ? items_of(overlays) : std::vector<Value>{};
    for (std::size_t i = 0; i < overlay_items.size(); ++i) {
        const auto& entry = call_of(overlay_items[i]);
        EXPECT_EQ(std::get<std::string>(entry.args[0].data), view.overlays[i].alias);
        EXPECT_EQ(std::get<std::string>(entry.args[1].data), view.overlays[i].name);
        EXPECT_EQ(flag_of(member(entry.args[2], "sound")), view.overlays[i].sound);
    }
}

TEST(ViewRoundTrip, ParsedTextGivesBackTheViewValues) {
    auto awkward = garden_project();
    // Holds characters that could end a string, start or end a comment, break a line or open a
    // substitution in a script. All of them must come back as plain title text.
    awkward.title = "Quote \" back\\slash 庭 \u2028 */ // ${x}";
    // overlays[0] is the text overlay that garden_project adds first; the media overlay comes
    // second, so the order there matters to this line.
    awkward.overlays[0].content.text().text = "Line one\nline `two` \u00e9";
    awkward.assets[0].name = "Interview.take2.mov";
    awkward.transcripts[0].atoms.edit()[0].text = "\"Hi\\";
    // A second clip of the same source, with a volume other than 1 and its sound off, so that both
    // options are read back with values that differ from a plain clip's.
    awkward.main.push_back(clip("c3", "a1", span(0, 5)));
    awkward.main.back().volume = 0.25;
    awkward.main.back().play_audio = false;

    struct Case {
        const char* name;
        timeline::Project project;
        std::vector<edit::Command> edits;
    };
    // The photo clip comes from garden_edits, so the image branch runs in the two cases that pass
    // those edits. The empty project covers the missing overlays key.
    const Case cases[] = {
        {"empty project", empty_project(), {}},
        {"garden tour", garden_project(), garden_edits()},
        {"garden tour unedited", garden_project(), {}},
        {"awkward names and texts", awkward, garden_edits()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_round_trip(view_of(c.project, c.edits));
    }
}

}  // namespace
}  // namespace tessary::agent::view
