// Each command kind's members, once: key and member in the edit core's declaration order. One generic writer
// walks the table, so no kind has hand-written JSON.

#include "project-model/edit_command.hpp"

#include <tuple>

#include "project-model/model_json.hpp"
#include "project-model/project.hpp"

namespace tessary::model {
namespace {

// How an absent optional member is sent: left out, or as null where the edit core's own canonical form of the
// command writes null (the two read alike).
enum class Absent { omitted, null };

// The command and member types are both deduced from the initialiser, so a table row needs only a
// key and a member pointer. `absent` has an effect only when the member is a std::optional.
template <class Command, class Member> struct Field {
    std::string_view key;
    Member Command::*member;
    Absent absent = Absent::omitted;
};

// Declared but not defined, so a kind without a row in the table below fails to compile as soon as
// to_command is instantiated for it.
template <class Command> struct CommandFields;

// Specialises CommandFields for one kind. The alias `C` is what the two field macros refer to, so
// they work only inside this one. With no fields given, as for Undo, `list` is an empty tuple.
#define TESSARY_COMMAND_FIELDS(Kind, ...)                          \
    template <> struct CommandFields<commands::Kind> {             \
        using C = commands::Kind;                                  \
        static constexpr auto list = std::make_tuple(__VA_ARGS__); \
    }
// The key is the member's own name turned into text, so renaming a member in the struct and here
// also changes the key that is sent.
#define F(name) \
    Field { #name, &C::name }
// For an optional whose absence has to be stated to the core, as with a title being cleared.
#define NULLABLE(name) \
    Field { #name, &C::name, Absent::null }

TESSARY_COMMAND_FIELDS(RegisterAsset, F(asset));
TESSARY_COMMAND_FIELDS(Append, F(asset), F(segmentId), F(occurrenceId), F(index), F(stillDuration));
TESSARY_COMMAND_FIELDS(Trim, F(segmentId), F(source));
TESSARY_COMMAND_FIELDS(Split, F(segmentId), F(at), F(newSegmentId));
TESSARY_COMMAND_FIELDS(Remove, F(id));
TESSARY_COMMAND_FIELDS(Reorder, F(segmentId), F(toIndex));
TESSARY_COMMAND_FIELDS(CutUnits, F(unitIds));
TESSARY_COMMAND_FIELDS(CutWords, F(occurrenceId), F(atomIds));
TESSARY_COMMAND_FIELDS(RestoreCut, F(segmentId), F(cutId));
TESSARY_COMMAND_FIELDS(SetPauseEdge, F(segmentId), F(transcriptId), F(atomId), F(edge), F(at));
TESSARY_COMMAND_FIELDS(CorrectWords, F(occurrenceId), F(atomIds), F(text));
TESSARY_COMMAND_FIELDS(ResetWords, F(transcriptId), F(atomIds));
TESSARY_COMMAND_FIELDS(SetFlags, F(id), F(showVideo), F(playAudio));
TESSARY_COMMAND_FIELDS(SetVolume, F(id), F(volume));
TESSARY_COMMAND_FIELDS(AddOverlay, F(asset), F(overlay));
TESSARY_COMMAND_FIELDS(UpdateOverlay, F(overlay));
TESSARY_COMMAND_FIELDS(AddText, F(id), F(timeline), F(content), F(transform));
TESSARY_COMMAND_FIELDS(SetText, F(id), F(text));
// Null is an instruction here, to switch the reveal off. In SetTextStyle below, an absent member
// is left out instead and changes nothing.
TESSARY_COMMAND_FIELDS(SetTypewriter, F(id), NULLABLE(charactersPerSecond));
TESSARY_COMMAND_FIELDS(SetTextStyle, F(id), F(fontSize), F(maxWidth));
TESSARY_COMMAND_FIELDS(SetTransform, F(id), F(transform));
TESSARY_COMMAND_FIELDS(SetCaptions, F(settings));
TESSARY_COMMAND_FIELDS(SetOutput, F(preset));
TESSARY_COMMAND_FIELDS(SetCaptionOverride, F(override));
TESSARY_COMMAND_FIELDS(AttachTranscript, F(transcript));
TESSARY_COMMAND_FIELDS(IdentifyAsset, F(assetId), F(contentHash));
TESSARY_COMMAND_FIELDS(RelinkAsset, F(assetId), F(locator), F(contentHash));
TESSARY_COMMAND_FIELDS(AdoptExternal, F(project));
TESSARY_COMMAND_FIELDS(Rename, F(title));
TESSARY_COMMAND_FIELDS(SetAssetTitle, F(assetId), NULLABLE(title));
TESSARY_COMMAND_FIELDS(SetCaptionBreak, F(transcriptId), F(atomId), F(enabled));
// No members: the object holds just its "type".
TESSARY_COMMAND_FIELDS(Undo);
TESSARY_COMMAND_FIELDS(Redo);

#undef NULLABLE
#undef F
#undef TESSARY_COMMAND_FIELDS

// Overload resolution on the member's declared type picks the writer. The types must match
// exactly: a member of type int, say, would select the Record template at the end rather than
// convert to double or std::uint64_t.
platform::JsonValue member_value(const std::string& value) { return platform::JsonValue(value); }
platform::JsonValue member_value(bool value) { return platform::JsonValue(value); }
platform::JsonValue member_value(double value) { return platform::JsonValue(value); }
platform::JsonValue member_value(std::uint64_t value) { return platform::JsonValue(value); }
platform::JsonValue member_value(const platform::JsonValue& value) { return value; }
platform::JsonValue member_value(commands::PauseEdge edge) {
    return platform::JsonValue(edge == commands::PauseEdge::left ? "left" : "right");
}
// An empty list is still written, as an empty array.
platform::JsonValue member_value(const std::vector<std::string>& values) {
    platform::JsonValue::Array array;
    array.reserve(values.size());
    for (const std::string& value : values) array.emplace_back(value);
    return platform::JsonValue(std::move(array));
}
// Records and exact times: their own writers.
template <class Record> platform::JsonValue member_value(const Record& record) { return to_json(record); }

// Takes members that are not optional and writes them whatever their value. `absent` goes unused
// but keeps the signature the same, so to_command can make one call for both kinds of member.
template <class Member>
void put(CommandDictionary& object, std::string_view key, const Member& value, Absent /*absent*/) {
    object.insert_or_assign(std::string(key), member_value(value));
}
// More specialised than the overload above, so it wins for optional members. A present value is
// unwrapped and passed to that overload. SetTextStyle with fontSize 80 and no maxWidth gets a
// "fontSize" key and no "maxWidth" key, while SetTypewriter without a rate gets
// "charactersPerSecond" as null.
template <class Member>
void put(CommandDictionary& object, std::string_view key, const std::optional<Member>& value, Absent absent) {
    if (value)
        put(object, key, *value, absent);
    else if (absent == Absent::null)
        object.insert_or_assign(std::string(key), platform::JsonValue());
}

}  // namespace

template <class Command> CommandDictionary to_command(const Command& command) {
    // "type" goes in first and put overwrites existing keys, so a command member must not be named
    // `type`: it would replace the kind's word.
    CommandDictionary object{{"type", platform::JsonValue(Command::kWord)}};
    std::apply([&](const auto&... fields) { (put(object, fields.key, command.*(fields.member), fields.absent), ...); },
               CommandFields<Command>::list);
    return object;
}

// The result is a view that owns no characters, so use it only while the command object lives and
// its "type" entry is unchanged.
std::optional<std::string_view> command_word(const CommandDictionary& command) {
    const auto type = command.find("type");
    if (type == command.end() || !type->second.is_string()) return std::nullopt;
    return std::string_view(type->second.as_string());
}

// to_command is defined in this source file, so other files can link only to the kinds
// instantiated here. A new kind needs its struct in the header, a row in the field table and a
// line in this list.
#define TESSARY_COMMAND_BUILDER(Kind) template CommandDictionary to_command(const commands::Kind&);
TESSARY_COMMAND_BUILDER(RegisterAsset)
TESSARY_COMMAND_BUILDER(Append)
TESSARY_COMMAND_BUILDER(Trim)
TESSARY_COMMAND_BUILDER(Split)
TESSARY_COMMAND_BUILDER(Remove)
TESSARY_COMMAND_BUILDER(Reorder)
TESSARY_COMMAND_BUILDER(CutUnits)
TESSARY_COMMAND_BUILDER(CutWords)
TESSARY_COMMAND_BUILDER(RestoreCut)
TESSARY_COMMAND_BUILDER(SetPauseEdge)
TESSARY_COMMAND_BUILDER(CorrectWords)
TESSARY_COMMAND_BUILDER(ResetWords)
TESSARY_COMMAND_BUILDER(SetFlags)
TESSARY_COMMAND_BUILDER(SetVolume)
TESSARY_COMMAND_BUILDER(AddOverlay)
TESSARY_COMMAND_BUILDER(UpdateOverlay)
TESSARY_COMMAND_BUILDER(AddText)
TESSARY_COMMAND_BUILDER(SetText)
TESSARY_COMMAND_BUILDER(SetTypewriter)
TESSARY_COMMAND_BUILDER(SetTextStyle)
TESSARY_COMMAND_BUILDER(SetTransform)
TESSARY_COMMAND_BUILDER(SetCaptions)
TESSARY_COMMAND_BUILDER(SetOutput)
TESSARY_COMMAND_BUILDER(SetCaptionOverride)
TESSARY_COMMAND_BUILDER(AttachTranscript)
TESSARY_COMMAND_BUILDER(IdentifyAsset)
TESSARY_COMMAND_BUILDER(RelinkAsset)
TESSARY_COMMAND_BUILDER(AdoptExternal)
TESSARY_COMMAND_BUILDER(Rename)
TESSARY_COMMAND_BUILDER(SetAssetTitle)
TESSARY_COMMAND_BUILDER(SetCaptionBreak)
TESSARY_COMMAND_BUILDER(Undo)
TESSARY_COMMAND_BUILDER(Redo)
#undef TESSARY_COMMAND_BUILDER

}  // namespace tessary::model
