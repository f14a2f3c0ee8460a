/*
 * Reads and writes edit commands through one member table per kind, which pairs wire names with
 * the fields of that kind's struct. Reading finds the position of the type word in kCommandWords
 * and uses it to pick the alternative of Command::Value whose table reads the members; writing
 * goes from the variant's index back to the word. The word list and the variant must therefore
 * keep the same order. The two readers share the tag reading and the tables and differ in whether
 * the members are held in between or read again from the text.
 */
#include "editcore/core/request/command_codec.hpp"

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/try.hpp"
#include "editcore/core/codec/record_reader.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/json/record_reader.hpp"

namespace tessary::codec {

using edit::Command;
using enum Presence;

// The word lists stand ahead of the member tables because a template must be specialised before
// the first use that would instantiate it.
template <> struct Words<edit::PauseEdge> : WireWords<edit::PauseEdge, 2> {};
template <> struct Words<timeline::OutputPreset> {
    static constexpr std::array<std::string_view, 4> words = {"portrait", "vertical45", "square", "landscape"};
};

// One table per kind, members in declaration order.
template <> struct Members<Command::RegisterAsset> {
    using K = Command::RegisterAsset;
    // A member with no presence given is required. The order of members is part of the wire form:
    // the array form goes by position and the canonical text follows the same order, so swapping
    // two members changes what an array command means.
    static constexpr auto table = codec::table("struct variant Command::RegisterAsset", member("asset", &K::asset));
};
template <> struct Members<Command::Append> {
    using K = Command::Append;
    // The two defaulted members stand last, so an array may end after occurrenceId. To give
    // stillDuration by position, index must hold its place, with null for none.
    static constexpr auto table = codec::table(
        "struct variant Command::Append", member("asset", &K::asset), member("segmentId", &K::segment_id),
        member("occurrenceId", &K::occurrence_id), member<OptionalForm<SizeForm>>("index", &K::index, defaulted),
        member("stillDuration", &K::still_duration, defaulted));
};
template <> struct Members<Command::Trim> {
    using K = Command::Trim;
    static constexpr auto table =
        codec::table("struct variant Command::Trim", member("segmentId", &K::segment_id), member("source", &K::source));
};
template <> struct Members<Command::Split> {
    using K = Command::Split;
    static constexpr auto table = codec::table("struct variant Command::Split", member("segmentId", &K::segment_id),
                                               member("at", &K::at), member("newSegmentId", &K::new_segment_id));
};
template <> struct Members<Command::Remove> {
    using K = Command::Remove;
    static constexpr auto table = codec::table("struct variant Command::Remove", member("id", &K::id));
};
template <> struct Members<Command::Reorder> {
    using K = Command::Reorder;
    // The position is read as a size, as the index of Append is, but here it is required and so
    // has no optional form around it.
    static constexpr auto table = codec::table("struct variant Command::Reorder", member("segmentId", &K::segment_id),
                                               member<SizeForm>("toIndex", &K::to_index));
};
template <> struct Members<Command::CutUnits> {
    using K = Command::CutUnits;
    static constexpr auto table = codec::table("struct variant Command::CutUnits", member("unitIds", &K::unit_ids));
};
template <> struct Members<Command::CutWords> {
    using K = Command::CutWords;
    static constexpr auto table = codec::table(
        "struct variant Command::CutWords", member("occurrenceId", &K::occurrence_id), member("atomIds", &K::atom_ids));
};
template <> struct Members<Command::RestoreCut> {
    using K = Command::RestoreCut;
    static constexpr auto table = codec::table("struct variant Command::RestoreCut",
                                               member("segmentId", &K::segment_id), member("cutId", &K::cut_id));
};
template <> struct Members<Command::SetPauseEdge> {
    using K = Command::SetPauseEdge;
    static constexpr auto table =
        codec::table("struct variant Command::SetPauseEdge", member("segmentId", &K::segment_id),
                     member("transcriptId", &K::transcript_id), member("atomId", &K::atom_id), member("edge", &K::edge),
                     member("at", &K::at));
};
template <> struct Members<Command::CorrectWords> {
    using K = Command::CorrectWords;
    static constexpr auto table =
        codec::table("struct variant Command::CorrectWords", member("occurrenceId", &K::occurrence_id),
                     member("atomIds", &K::atom_ids), member("text", &K::text));
};
template <> struct Members<Command::ResetWords> {
    using K = Command::ResetWords;
    static constexpr auto table =
        codec::table("struct variant Command::ResetWords", member("transcriptId", &K::transcript_id),
                     member("atomIds", &K::atom_ids));
};
template <> struct Members<Command::SetFlags> {
    using K = Command::SetFlags;
    static constexpr auto table =
        codec::table("struct variant Command::SetFlags", member("id", &K::id), member("showVideo", &K::show_video),
                     member("playAudio", &K::play_audio));
};
template <> struct Members<Command::SetVolume> {
    using K = Command::SetVolume;
    static constexpr auto table =
        codec::table("struct variant Command::SetVolume", member("id", &K::id), member("volume", &K::volume));
};
template <> struct Members<Command::AddOverlay> {
    using K = Command::AddOverlay;
    // The asset may be missing from an object, but in an array it comes before the required
    // overlay and cannot be left off: null must stand there, as in the word, null, overlay.
    static constexpr auto table = codec::table("struct variant Command::AddOverlay",
                                               member("asset", &K::asset, defaulted), member("overlay", &K::overlay));
};
template <> struct Members<Command::UpdateOverlay> {
    using K = Command::UpdateOverlay;
    static constexpr auto table = codec::table("struct variant Command::UpdateOverlay", member("overlay", &K::overlay));
};
template <> struct Members<Command::AddText> {
    using K = Command::AddText;
    static constexpr auto table =
        codec::table("struct variant Command::AddText", member("id", &K::id), member("timeline", &K::timeline),
                     member("content", &K::content), member("transform", &K::transform));
};
template <> struct Members<Command::SetText> {
    using K = Command::SetText;
    static constexpr auto table =
        codec::table("struct variant Command::SetText", member("id", &K::id), member("text", &K::text));
};
template <> struct Members<Command::SetTypewriter> {
    using K = Command::SetTypewriter;
    // Nullable, not defaulted: an absent rate is written out as null, and the array form must
    // still give the element. An object may leave the key out.
    static constexpr auto table = codec::table("struct variant Command::SetTypewriter", member("id", &K::id),
                                               member("charactersPerSecond", &K::characters_per_second, nullable));
};
template <> struct Members<Command::SetTextStyle> {
    using K = Command::SetTextStyle;
    // Both are written only when present, so a command that sets one does not mention the other.
    // An array giving only maxWidth needs null for fontSize.
    static constexpr auto table =
        codec::table("struct variant Command::SetTextStyle", member("id", &K::id),
                     member("fontSize", &K::font_size, defaulted), member("maxWidth", &K::max_width, defaulted));
};
template <> struct Members<Command::SetTransform> {
    using K = Command::SetTransform;
    static constexpr auto table =
        codec::table("struct variant Command::SetTransform", member("id", &K::id), member("transform", &K::transform));
};
template <> struct Members<Command::SetCaptions> {
    using K = Command::SetCaptions;
    static constexpr auto table = codec::table("struct variant Command::SetCaptions", member("settings", &K::settings));
};
template <> struct Members<Command::SetOutput> {
    using K = Command::SetOutput;
    static constexpr auto table = codec::table("struct variant Command::SetOutput", member("preset", &K::preset));
};
template <> struct Members<Command::SetCaptionOverride> {
    using K = Command::SetCaptionOverride;
    // The field can be called override because C++ gives that word a meaning only after a member
    // function's declarator.
    static constexpr auto table =
        codec::table("struct variant Command::SetCaptionOverride", member("override", &K::override));
};
template <> struct Members<Command::AttachTranscript> {
    using K = Command::AttachTranscript;
    static constexpr auto table =
        codec::table("struct variant Command::AttachTranscript", member("transcript", &K::transcript));
};
template <> struct Members<Command::IdentifyAsset> {
    using K = Command::IdentifyAsset;
    static constexpr auto table = codec::table("struct variant Command::IdentifyAsset", member("assetId", &K::asset_id),
                                               member("contentHash", &K::content_hash));
};
template <> struct Members<Command::RelinkAsset> {
    using K = Command::RelinkAsset;
    static constexpr auto table = codec::table("struct variant Command::RelinkAsset", member("assetId", &K::asset_id),
                                               member("locator", &K::locator), member("contentHash", &K::content_hash));
};
template <> struct Members<Command::AdoptExternal> {
    using K = Command::AdoptExternal;
    static constexpr auto table = codec::table("struct variant Command::AdoptExternal", member("project", &K::project));
};
template <> struct Members<Command::Rename> {
    using K = Command::Rename;
    static constexpr auto table = codec::table("struct variant Command::Rename", member("title", &K::title));
};
template <> struct Members<Command::SetAssetTitle> {
    using K = Command::SetAssetTitle;
    // Unlike the title of Rename, this one may be none, read from null or a missing key and
    // written as null.
    static constexpr auto table = codec::table("struct variant Command::SetAssetTitle", member("assetId", &K::asset_id),
                                               member("title", &K::title, nullable));
};
template <> struct Members<Command::SetCaptionBreak> {
    using K = Command::SetCaptionBreak;
    static constexpr auto table =
        codec::table("struct variant Command::SetCaptionBreak", member("transcriptId", &K::transcript_id),
                     member("atomId", &K::atom_id), member("enabled", &K::enabled));
};
// Undo and redo have no members: any key is unknown ("there are no fields") and any element surplus.
template <> struct Members<Command::Undo> {
    static constexpr auto table = codec::table("struct variant Command::Undo");
};
template <> struct Members<Command::Redo> {
    static constexpr auto table = codec::table("struct variant Command::Redo");
};

}  // namespace tessary::codec

namespace tessary::edit {

// The kind is used unchanged as the position of the alternative: the third word of kCommandWords
// reads the third alternative of Command::Value. A new kind must take the same place in both.
json::ReadResult<Command> read_command_members(std::size_t kind, const json::HeldValue& members) {
    return Command{TRY(codec::read_alternative<Command::Value>(kind, members))};
}

namespace {

// Given to both readers' tag reading, so that they fail with the same text.
constexpr std::string_view kCommandExpecting = "internally tagged enum Command";

}  // namespace

json::ReadResult<Command> read_command_held(json::TextReader& in) {
    json::HeldDocument members;
    // Returns only after the whole command was read, with the other members in the held document.
    // A failure up to here keeps its position in the text; one from the members below has none.
    const std::size_t kind = TRY(json::read_tagged(in, "type", kCommandWords, kCommandExpecting, members));
    return read_command_members(kind, members);
}

json::ReadResult<Command> read_command(json::TextReader& in) {
    // First the whole object or array is read as the held form reads it, keeping nothing but the shapes of
    // long arrays, so every fault of the text and of the tag is found first and placed as there. Then its
    // members are read again, straight into the command, by the rules of held members; their failures drop
    // their positions, as a held member's failure has none, and the reader stands after the command.
    (void)in.peek_whitespace();  // only to stand at the command's first byte; what it is, the first pass says
    // Taken after the whitespace, so that the second pass begins on the command's own first byte.
    const std::size_t start = in.offset();
    json::HeldShape shape;
    // A failure returns from here, so the second pass runs only over text that has parsed in full
    // and whose word is known.
    const std::size_t kind = TRY(json::read_tagged(in, "type", kCommandWords, kCommandExpecting, shape));
    // Must be taken before seeking back, since a failing second pass can stop anywhere inside the
    // command.
    const std::size_t end = in.offset();
    in.seek(start);
    // The function object limits the life of the rules to the second pass, so they are gone before
    // the reader moves on. It also hands a member failure back as a value, where a TRY in the
    // outer function would return before the reader was moved to the end.
    auto command = [&] {
        // The tag is still in the text on this pass, while held members come without it, so its
        // key is passed along with the array shapes.
        const json::TextReader::HeldRules rules(in, shape.arrays(), "type");
        return codec::read_alternative<Command::Value>(kind, in);
    }();
    // Comes before the failure test so that success and failure leave the reader in the same
    // place. For a command from offset 40 to 95, a member failing at 60 still leaves it at 95,
    // from where the enclosing list takes its position.
    in.seek(end);
    // Only the message goes on. The position found in the second pass would make this failure
    // differ from that of read_command_held.
    if (!command) return std::unexpected(json::unpositioned(std::move(command).error().message));
    return Command{std::move(*command)};
}

void write_commands_json(std::string& out, const Command& command) {
    codec::write_alternative<codec::Order::declaration>(out, command.value, "type", kCommandWords);
}

void write_command_pieces(std::string& out, const Command& command, codec::PieceSink& sink) {
    // The alternative does not hold its own word, so the word is looked up by the variant's index.
    // The tag is a local passed by address and lasts only for the call below.
    const codec::Tag tag{"type", kCommandWords[command.value.index()]};
    // The visit turns the run-time kind into a static type, from which the writer can choose the
    // member table.
    std::visit([&](const auto& alternative) { codec::write_members_pieces(out, alternative, sink, &tag); },
               command.value);
}

json::Value command_to_value(const Command& command) {
    // Uses the same key and word list as the text writers, so a command has the same tag in each
    // form.
    return codec::alternative_value(command.value, "type", kCommandWords);
}

}  // namespace tessary::edit
