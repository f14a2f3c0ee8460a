/*
 * Turns the held members of one edit command into a typed Command. read_command takes the kind's
 * index and the held members from json::read_tagged, and read_command_members uses that index to
 * pick a function from kKindReaders. That function runs the read_kind specialization of its kind,
 * which hands a field list and a callback to read_members; the callback stores each value by its
 * field's position in the list. The order of kCommandWords, of Command::Value and of kKindReaders
 * therefore has to agree, as does the order of each field list with the branches of its callback.
 * The first failure ends the read, and the partly filled command is dropped.
 */
#include "editcore/core/request/command_reader.hpp"

#include <array>
#include <cassert>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "base/try.hpp"
#include "editcore/core/codec/record_reader.hpp"
#include "editcore/core/json/record_reader.hpp"

namespace tessary::edit {
namespace {

using json::Field;
using json::HeldValue;
using json::IntegerKind;
using json::Presence;
using json::ReadResult;
using json::RecordSpec;

// Presence of command members:
//   required  - the key must be given; null refused;
//   optional  - a missing key or null is none, but the positional form must still give the element
//               (null for none);
//   defaulted - a missing key or null is none, and the element may be left off at the end of the
//               positional form.
// Null itself is settled by each member's reader (read_optional).

// The most members any command kind has.
constexpr std::size_t kMaxMembers = 5;

// Reads the held members by the record rules, with the positional form demanding every optional element.
template <class MemberFn>
ReadResult<void> read_members(const HeldValue& members, const RecordSpec& spec, MemberFn&& member) {
    // An object goes on with its spec unchanged, so a missing optional key stays allowed. Values
    // that are neither object nor array take this path too, which leaves the answer to a wrong
    // kind to json::read_record.
    if (members.kind != HeldValue::Kind::array) return json::read_record(members, spec, member);
    // The loop below writes one slot per field, so kMaxMembers has to grow together with the first
    // kind that gets a sixth member. Append and SetPauseEdge already use all five slots.
    assert(spec.fields.size() <= kMaxMembers && "a command kind has more members than kMaxMembers");
    std::array<Field, kMaxMembers> positional{};
    // Copies the fields because the specs are built over constexpr lists that can't be changed in
    // place. Defaulted fields keep their presence, so they may still be left off at the end of an
    // array.
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        positional[i] = spec.fields[i];
        // For SetTypewriter, the object {"id":"t1"} is accepted without a rate. As elements,
        // ["t1"] is refused because the second field is now required, while ["t1", null] is
        // accepted and gives none.
        if (positional[i].presence == Presence::optional) positional[i].presence = Presence::required;
    }
    // The span stops at the kind's own field count. Split fills slots 0 to 2, and the default
    // fields in slots 3 and 4 must not reach the reader as further members. The span points into
    // the local array, which lives until json::read_record has returned.
    const RecordSpec positional_spec{spec.expecting, std::span(positional.data(), spec.fields.size())};
    return json::read_record(members, positional_spec, member);
}

// A plain function of one held value, so it can also be passed by name to json::read_optional, as
// SetAssetTitle does for its title.
ReadResult<std::string> read_text(const HeldValue& value) { return json::read_string(value); }
ReadResult<std::vector<std::string>> read_strings(const HeldValue& value) { return codec::read_string_list(value); }
// Reads list positions, for the index of Append and the target of Reorder. Whether a position lies
// within the list it refers to is not looked at here, since no project is at hand.
ReadResult<std::uint64_t> read_position(const HeldValue& value) {
    return json::read_unsigned(value, IntegerKind::usize);
}
// Null gives none and a number gives its value, so null and 0 stay different: 0 is kept as a given
// number.
ReadResult<std::optional<double>> read_optional_f64(const HeldValue& value) {
    return json::read_optional(value, [](const HeldValue& v) { return json::read_f64(v); });
}

// The index of a word in this list is cast straight to PauseEdge, so the order here has to follow
// the values of the enumeration: left at 0 and right at 1.
constexpr std::array<std::string_view, 2> kEdgeWords = {"left", "right"};
// Stops the build when a word or its place no longer matches the name that wire_name gives the
// edge, so the spelling read here can't drift from that one.
static_assert(wire_name(PauseEdge::left) == kEdgeWords[0] && wire_name(PauseEdge::right) == kEdgeWords[1]);
// Unlike the edge words, these are not cast by position. The matched word itself is looked up with
// timeline::output_preset_named, so each entry has to be a name which that lookup knows.
constexpr std::array<std::string_view, 4> kPresetWords = {"portrait", "vertical45", "square", "landscape"};

// One reader per kind, from its held members. The member lists are in declaration order.
template <class Kind> ReadResult<Kind> read_kind(const HeldValue& members);

// The template argument is deduced from the return type, as in the specializations that follow.
// The general template has no body, so a kind in Command::Value without its own specialization
// fails the build instead of being skipped at run time.
template <> ReadResult<Command::RegisterAsset> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"asset"}};
    Command::RegisterAsset c;
    // The outer TRY_VOID passes on a failure of the record, such as a missing member, as well as
    // one returned by the callback. With a single field the callback has no use for the index it
    // is given.
    TRY_VOID(read_members(members, {"struct variant Command::RegisterAsset", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              c.asset = TRY(codec::read_asset(v));
                              return {};
                          }));
    return c;
}

// Both defaulted members stand last, so an array may end after the occurrence id, or after the
// index. To give a duration without an index, the index element has to be null: asset, segment id,
// occurrence id, null, duration.
template <> ReadResult<Command::Append> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"asset"}, Field{"segmentId"}, Field{"occurrenceId"},
                                           Field{"index", Presence::defaulted},
                                           Field{"stillDuration", Presence::defaulted}};
    Command::Append c;
    TRY_VOID(read_members(members, {"struct variant Command::Append", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              // The cases are positions in kFields, not positions of keys in the
                              // text. Moving a field in the list without moving its case would
                              // store a value in the wrong member, and among the string members
                              // nothing would fail to show it.
                              switch (field) {
                              case 0: c.asset = TRY(codec::read_asset(v)); break;
                              case 1: c.segment_id = TRY(read_text(v)); break;
                              case 2: c.occurrence_id = TRY(read_text(v)); break;
                              case 3: c.index = TRY(json::read_optional(v, read_position)); break;
                              // The default branch stands for the last field, here position 4. A
                              // field added at the end needs the present default turned into a
                              // numbered case first, or both positions would write the same
                              // member.
                              default:
                                  c.still_duration = TRY(
                                      json::read_optional(v, [](const HeldValue& x) { return codec::read_time(x); }));
                              }
                              return {};
                          }));
    return c;
}

// Two fields need only one test: position 0 is the segment id, and the other branch takes the time
// range.
template <> ReadResult<Command::Trim> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"segmentId"}, Field{"source"}};
    Command::Trim c;
    TRY_VOID(read_members(members, {"struct variant Command::Trim", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.segment_id = TRY(read_text(v));
                              } else {
                                  c.source = TRY(codec::read_time_range(v));
                              }
                              return {};
                          }));
    return c;
}

// The id of the segment that the split creates is supplied by the caller and required, so none is
// made up here. Whether it is already in use is not checked at this point.
template <> ReadResult<Command::Split> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"segmentId"}, Field{"at"}, Field{"newSegmentId"}};
    Command::Split c;
    TRY_VOID(read_members(members, {"struct variant Command::Split", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              switch (field) {
                              case 0: c.segment_id = TRY(read_text(v)); break;
                              case 1: c.at = TRY(codec::read_time(v)); break;
                              default: c.new_segment_id = TRY(read_text(v));
                              }
                              return {};
                          }));
    return c;
}

// The member is a bare id with no word on what sort of item it names. SetFlags and SetVolume take
// the same kind of id, whereas Trim and Split ask for a segmentId.
template <> ReadResult<Command::Remove> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"id"}};
    Command::Remove c;
    TRY_VOID(read_members(members, {"struct variant Command::Remove", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              c.id = TRY(read_text(v));
                              return {};
                          }));
    return c;
}

// Shares read_position with Append, but the position is required here: null is refused, where
// Append takes it as none.
template <> ReadResult<Command::Reorder> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"segmentId"}, Field{"toIndex"}};
    Command::Reorder c;
    TRY_VOID(read_members(members, {"struct variant Command::Reorder", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.segment_id = TRY(read_text(v));
                              } else {
                                  c.to_index = TRY(read_position(v));
                              }
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::CutUnits> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"unitIds"}};
    Command::CutUnits c;
    TRY_VOID(read_members(members, {"struct variant Command::CutUnits", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              // The ids are taken as a list of strings in the order given.
                              // Repeated or unknown ids are not looked for here.
                              c.unit_ids = TRY(read_strings(v));
                              return {};
                          }));
    return c;
}

// The atom ids are read together with an occurrence id, while ResetWords pairs the same kind of
// list with a transcript id. The two field lists look alike but can't be swapped.
template <> ReadResult<Command::CutWords> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"occurrenceId"}, Field{"atomIds"}};
    Command::CutWords c;
    TRY_VOID(read_members(members, {"struct variant Command::CutWords", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.occurrence_id = TRY(read_text(v));
                              } else {
                                  c.atom_ids = TRY(read_strings(v));
                              }
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::RestoreCut> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"segmentId"}, Field{"cutId"}};
    Command::RestoreCut c;
    // Both members are strings, so the conditional only chooses which one receives the text. TRY
    // leaves the callback on a failure, before anything is assigned.
    TRY_VOID(read_members(members, {"struct variant Command::RestoreCut", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              (field == 0 ? c.segment_id : c.cut_id) = TRY(read_text(v));
                              return {};
                          }));
    return c;
}

// With five fields this kind fills the positional array of read_members completely, and all five
// are required in both forms.
template <> ReadResult<Command::SetPauseEdge> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"segmentId"}, Field{"transcriptId"}, Field{"atomId"}, Field{"edge"},
                                           Field{"at"}};
    Command::SetPauseEdge c;
    TRY_VOID(read_members(members, {"struct variant Command::SetPauseEdge", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              switch (field) {
                              case 0: c.segment_id = TRY(read_text(v)); break;
                              case 1: c.transcript_id = TRY(read_text(v)); break;
                              case 2: c.atom_id = TRY(read_text(v)); break;
                              // json::read_word gives the index of the matched word, so "right"
                              // yields 1 and becomes PauseEdge::right. A word outside the list
                              // fails in read_word and never reaches the cast.
                              case 3: c.edge = static_cast<PauseEdge>(TRY(json::read_word(v, kEdgeWords))); break;
                              default: c.at = TRY(codec::read_time(v));
                              }
                              return {};
                          }));
    return c;
}

// The replacement is one text for the whole list of atoms, not one text per atom. An empty string
// is not singled out here.
template <> ReadResult<Command::CorrectWords> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"occurrenceId"}, Field{"atomIds"}, Field{"text"}};
    Command::CorrectWords c;
    TRY_VOID(read_members(members, {"struct variant Command::CorrectWords", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              switch (field) {
                              case 0: c.occurrence_id = TRY(read_text(v)); break;
                              case 1: c.atom_ids = TRY(read_strings(v)); break;
                              default: c.text = TRY(read_text(v));
                              }
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::ResetWords> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"transcriptId"}, Field{"atomIds"}};
    Command::ResetWords c;
    TRY_VOID(read_members(members, {"struct variant Command::ResetWords", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.transcript_id = TRY(read_text(v));
                              } else {
                                  c.atom_ids = TRY(read_strings(v));
                              }
                              return {};
                          }));
    return c;
}

// Both flags are required, so a command that means to change one still has to state the other.
// Null is not a way to leave a flag as it is.
template <> ReadResult<Command::SetFlags> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"id"}, Field{"showVideo"}, Field{"playAudio"}};
    Command::SetFlags c;
    TRY_VOID(read_members(members, {"struct variant Command::SetFlags", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              switch (field) {
                              case 0: c.id = TRY(read_text(v)); break;
                              case 1: c.show_video = TRY(json::read_bool(v)); break;
                              default: c.play_audio = TRY(json::read_bool(v));
                              }
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::SetVolume> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"id"}, Field{"volume"}};
    Command::SetVolume c;
    TRY_VOID(read_members(members, {"struct variant Command::SetVolume", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.id = TRY(read_text(v));
                              } else {
                                  // Any number that json::read_f64 accepts is stored as it is.
                                  // This reader sets no limits of its own on the volume.
                                  c.volume = TRY(json::read_f64(v));
                              }
                              return {};
                          }));
    return c;
}

// The asset is defaulted but stands before a required member. An object may drop the key, but an
// array has to hold its place with null, as in [null, overlay]; a lone overlay element would be
// read as the asset.
template <> ReadResult<Command::AddOverlay> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"asset", Presence::defaulted}, Field{"overlay"}};
    Command::AddOverlay c;
    TRY_VOID(read_members(members, {"struct variant Command::AddOverlay", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.asset = TRY(
                                      json::read_optional(v, [](const HeldValue& x) { return codec::read_asset(x); }));
                              } else {
                                  c.overlay = TRY(codec::read_overlay(v));
                              }
                              return {};
                          }));
    return c;
}

// Takes a complete overlay through the same codec as AddOverlay, not a set of changes to one, so
// both commands accept the same overlay form.
template <> ReadResult<Command::UpdateOverlay> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"overlay"}};
    Command::UpdateOverlay c;
    TRY_VOID(read_members(members, {"struct variant Command::UpdateOverlay", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              c.overlay = TRY(codec::read_overlay(v));
                              return {};
                          }));
    return c;
}

// Passes the parts of an overlay separately instead of as one overlay value. Each part has its own
// codec, and all four are required.
template <> ReadResult<Command::AddText> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"id"}, Field{"timeline"}, Field{"content"}, Field{"transform"}};
    Command::AddText c;
    TRY_VOID(read_members(members, {"struct variant Command::AddText", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              switch (field) {
                              case 0: c.id = TRY(read_text(v)); break;
                              case 1: c.timeline = TRY(codec::read_time_range(v)); break;
                              case 2: c.content = TRY(codec::read_overlay_content(v)); break;
                              default: c.transform = TRY(codec::read_transform(v));
                              }
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::SetText> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"id"}, Field{"text"}};
    Command::SetText c;
    TRY_VOID(read_members(members, {"struct variant Command::SetText", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              (field == 0 ? c.id : c.text) = TRY(read_text(v));
                              return {};
                          }));
    return c;
}

// The rate is optional, not defaulted as the style members of SetTextStyle are. The array form
// therefore has to write out null for none, while the object form may leave the key out.
template <> ReadResult<Command::SetTypewriter> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"id"}, Field{"charactersPerSecond", Presence::optional}};
    Command::SetTypewriter c;
    TRY_VOID(read_members(members, {"struct variant Command::SetTypewriter", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.id = TRY(read_text(v));
                              } else {
                                  c.characters_per_second = TRY(read_optional_f64(v));
                              }
                              return {};
                          }));
    return c;
}

// Either style member may be missing. The elements ["t1"] give neither, ["t1", 40] gives only the
// font size, and ["t1", null, 300] only the width. None is kept apart from a number, so whoever
// applies the command can tell which was given.
template <> ReadResult<Command::SetTextStyle> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"id"}, Field{"fontSize", Presence::defaulted},
                                           Field{"maxWidth", Presence::defaulted}};
    Command::SetTextStyle c;
    TRY_VOID(read_members(members, {"struct variant Command::SetTextStyle", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              switch (field) {
                              case 0: c.id = TRY(read_text(v)); break;
                              case 1: c.font_size = TRY(read_optional_f64(v)); break;
                              default: c.max_width = TRY(read_optional_f64(v));
                              }
                              return {};
                          }));
    return c;
}

// The transform is required and read by the same codec as the one in AddText, so a null transform
// is no way to clear it.
template <> ReadResult<Command::SetTransform> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"id"}, Field{"transform"}};
    Command::SetTransform c;
    TRY_VOID(read_members(members, {"struct variant Command::SetTransform", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.id = TRY(read_text(v));
                              } else {
                                  c.transform = TRY(codec::read_transform(v));
                              }
                              return {};
                          }));
    return c;
}

// The settings arrive as one value under a single key. The array form thus has one element holding
// all of them, not one element per setting.
template <> ReadResult<Command::SetCaptions> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"settings"}};
    Command::SetCaptions c;
    TRY_VOID(read_members(members, {"struct variant Command::SetCaptions", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              c.settings = TRY(codec::read_caption_settings(v));
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::SetOutput> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"preset"}};
    Command::SetOutput c;
    TRY_VOID(read_members(members, {"struct variant Command::SetOutput", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              const std::size_t word = TRY(json::read_word(v, kPresetWords));
                              // "square" is found at index 2, and kPresetWords[2] is then looked
                              // up by name. The call to value() relies on every listed word having
                              // a preset; a word added to the list alone would fail here and not
                              // as a read error.
                              c.preset = timeline::output_preset_named(kPresetWords[word]).value();
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::SetCaptionOverride> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"override"}};
    Command::SetCaptionOverride c;
    TRY_VOID(read_members(members, {"struct variant Command::SetCaptionOverride", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              // The name override is special only in certain places of a C++
                              // declaration, so it can serve as an ordinary member name here.
                              c.override = TRY(codec::read_caption_override(v));
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::AttachTranscript> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"transcript"}};
    Command::AttachTranscript c;
    TRY_VOID(read_members(members, {"struct variant Command::AttachTranscript", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              // The text of the transcript has already been parsed into the held
                              // value, so a failure at this point concerns its content, not its
                              // JSON syntax.
                              c.transcript = TRY(codec::read_transcript(v));
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::IdentifyAsset> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"assetId"}, Field{"contentHash"}};
    Command::IdentifyAsset c;
    // Picks the target string by position, as RestoreCut does. The hash is stored as given, with
    // no check of its length or form.
    TRY_VOID(read_members(members, {"struct variant Command::IdentifyAsset", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              (field == 0 ? c.asset_id : c.content_hash) = TRY(read_text(v));
                              return {};
                          }));
    return c;
}

// Unlike IdentifyAsset, this kind has a locator between the two strings, so contentHash is at
// position 2 here and at position 1 there.
template <> ReadResult<Command::RelinkAsset> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"assetId"}, Field{"locator"}, Field{"contentHash"}};
    Command::RelinkAsset c;
    TRY_VOID(read_members(members, {"struct variant Command::RelinkAsset", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              switch (field) {
                              case 0: c.asset_id = TRY(read_text(v)); break;
                              case 1: c.locator = TRY(codec::read_locator(v)); break;
                              default: c.content_hash = TRY(read_text(v));
                              }
                              return {};
                          }));
    return c;
}

// Carries an entire project as its one member, which is held in memory as a parsed value before
// the codec converts it.
template <> ReadResult<Command::AdoptExternal> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"project"}};
    Command::AdoptExternal c;
    TRY_VOID(read_members(members, {"struct variant Command::AdoptExternal", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              c.project = TRY(codec::read_project(v));
                              return {};
                          }));
    return c;
}

template <> ReadResult<Command::Rename> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"title"}};
    Command::Rename c;
    TRY_VOID(read_members(members, {"struct variant Command::Rename", kFields},
                          [&](std::size_t, const HeldValue& v) -> ReadResult<void> {
                              c.title = TRY(read_text(v));
                              return {};
                          }));
    return c;
}

// The title may be none, unlike the one in Rename. An object may omit the key or give null, but an
// array has to give both elements, as in ["a1", null]. An empty string is still a given title.
template <> ReadResult<Command::SetAssetTitle> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"assetId"}, Field{"title", Presence::optional}};
    Command::SetAssetTitle c;
    TRY_VOID(read_members(members, {"struct variant Command::SetAssetTitle", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              if (field == 0) {
                                  c.asset_id = TRY(read_text(v));
                              } else {
                                  c.title = TRY(json::read_optional(v, read_text));
                              }
                              return {};
                          }));
    return c;
}

// One command serves both directions: enabled is required and tells whether the break is set or
// taken away, so there is no default to fall back on.
template <> ReadResult<Command::SetCaptionBreak> read_kind(const HeldValue& members) {
    static constexpr std::array kFields = {Field{"transcriptId"}, Field{"atomId"}, Field{"enabled"}};
    Command::SetCaptionBreak c;
    TRY_VOID(read_members(members, {"struct variant Command::SetCaptionBreak", kFields},
                          [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
                              switch (field) {
                              case 0: c.transcript_id = TRY(read_text(v)); break;
                              case 1: c.atom_id = TRY(read_text(v)); break;
                              default: c.enabled = TRY(json::read_bool(v));
                              }
                              return {};
                          }));
    return c;
}

// Undo and redo have no members: any key is unknown ("there are no fields") and any element surplus.
template <class Kind> ReadResult<Kind> read_memberless(const HeldValue& members, std::string_view expecting) {
    // Calls json::read_record directly, since without fields there is no optional member for
    // read_members to make required. The callback stores nothing and is there because the reader
    // asks for one.
    TRY_VOID(json::read_record(members, RecordSpec{expecting, {}},
                               [](std::size_t, const HeldValue&) -> ReadResult<void> { return {}; }));
    return Kind{};
}

// Passes on only the name used in messages, which has to be given separately because it can't be
// taken from the template argument.
template <> ReadResult<Command::Undo> read_kind(const HeldValue& members) {
    return read_memberless<Command::Undo>(members, "struct variant Command::Undo");
}

template <> ReadResult<Command::Redo> read_kind(const HeldValue& members) {
    return read_memberless<Command::Redo>(members, "struct variant Command::Redo");
}

// Wraps the typed result in Command, which gives the readers of all kinds one signature. Only then
// can their addresses stand in a single array.
template <class Kind> ReadResult<Command> read_as_command(const HeldValue& members) {
    return Command{TRY(read_kind<Kind>(members))};
}

using KindReader = ReadResult<Command> (*)(const HeldValue&);

// The readers in the order of Command::Value, so that a word's index picks its kind's reader.
template <std::size_t... I> constexpr std::array<KindReader, sizeof...(I)> kind_readers(std::index_sequence<I...>) {
    // Expands to one address per index, so alternative 0 of the variant gets entry 0. Reordering
    // the variant reorders the table by itself, but the words in kCommandWords have to be moved by
    // hand.
    return {&read_as_command<std::variant_alternative_t<I, Command::Value>>...};
}
// Built at compile time with kCommandKindCount entries. A count above the number of alternatives
// doesn't compile, and each entry instantiates the reader of its kind.
constexpr auto kKindReaders = kind_readers(std::make_index_sequence<kCommandKindCount>{});

}  // namespace

// The index has to be below kCommandKindCount. An index beyond it makes at() throw
// std::out_of_range instead of returning a read error, so a caller other than read_command must
// take it from kCommandWords as well.
ReadResult<Command> read_command_members(std::size_t kind, const HeldValue& members) {
    return kKindReaders.at(kind)(members);
}

ReadResult<Command> read_command(json::TextReader& in) {
    // Filled by json::read_tagged and used only after it has succeeded, because the kind that
    // decides how to read the members is known only then.
    HeldValue members;
    const std::size_t kind =
        TRY(json::read_tagged(in, "type", kCommandWords, "internally tagged enum Command", members));
    return read_command_members(kind, members);
}

}  // namespace tessary::edit
