/*
 * Binds the project model's fields to their JSON keys at compile time, so that one table per
 * record drives reading, text output and json::Value building. A member's type picks its form
 * through FormOf, and a nested record goes through its own record functions, which lead to its own
 * table; in this way a project is walked down to its single times. The order of members is part of
 * the format: moving one changes both the canonical text and the meaning of positional arrays. A
 * record that takes the default RecordForm needs its functions instantiated, hence a place in the
 * X list as well as a table.
 */
#pragma once

#include <array>
#include <string_view>

#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/model/project.hpp"

// Every record of the document, each given to X once: the records whose functions record_reader.cpp and
// record_writer.cpp instantiate.
// clang-format off
#define TESSARY_DOCUMENT_RECORDS(X)                                                                                    \
    X(time::MediaTime) X(time::TimeRange) X(timeline::Locator) X(timeline::Asset) X(timeline::SphericalView)           \
    X(timeline::Transform) X(timeline::Omission) X(timeline::PauseEdit) X(timeline::MainSegment)                       \
    X(timeline::OverlayContent) X(timeline::Overlay) X(timeline::Atom) X(timeline::Transcript)                         \
    X(timeline::Correction) X(timeline::CaptionBreak) X(timeline::CaptionOverride) X(timeline::CaptionSettings)        \
    X(timeline::Output) X(timeline::Project)
// clang-format on

// The members of the project document's records in declaration order: the positional order, the key list
// of the unknown-key message, the order of the missing-member checks and of the canonical text. Only the
// document codec includes this; other code reaches the records through record_reader.hpp and
// record_writer.hpp.
namespace tessary::codec {

// The number is how many enumerators get a word: WireWords calls wire_name for the values 0 to
// N-1, and WordForm indexes the words by enumerator value. The enumerators therefore have to run
// from 0 without gaps, and adding one means raising the count here, or writing it would index past
// the end of the words.
template <> struct Words<timeline::AssetKind> : WireWords<timeline::AssetKind, 2> {};
template <> struct Words<timeline::Projection> : WireWords<timeline::Projection, 2> {};
template <> struct Words<timeline::LocatorKind> : WireWords<timeline::LocatorKind, 2> {};
template <> struct Words<timeline::Fit> : WireWords<timeline::Fit, 2> {};
template <> struct Words<timeline::Reframe> : WireWords<timeline::Reframe, 1> {};
template <> struct Words<timeline::AtomKind> : WireWords<timeline::AtomKind, 2> {};

// {value, timescale}; read_value checks and reduces the pair once the whole object is read.
template <> struct Members<time::MediaTime> {
    using R = time::MediaTime;
    // The codec:: qualifier is needed, because a plain `table` would name the very member being
    // declared. The first argument is the name that messages give the record, here "struct Wire".
    // As an example of the reduction, a value of 1500 with timescale 1000 becomes 3 with timescale
    // 2, and that is what is written back.
    static constexpr auto table =
        codec::table("struct Wire", member("value", &R::value), member("timescale", &R::timescale));
};
template <> struct Members<time::TimeRange> {
    using R = time::TimeRange;
    // Both ends are full times, so the positional form nests: [[0,1],[3,2]] is the range from 0 to
    // 3/2.
    static constexpr auto table = codec::table("struct TimeRange", member("start", &R::start), member("end", &R::end));
};
template <> struct Members<timeline::Locator> {
    using R = timeline::Locator;
    static constexpr auto table = codec::table("struct Locator", member("kind", &R::kind), member("path", &R::path));
};
template <> struct Members<timeline::Asset> {
    using R = timeline::Asset;
    // The two optional members stand last so that a positional asset may stop after hasAudio, its
    // eighth value. A ninth value is taken as contentHash, so a projection given by position needs
    // contentHash's place filled too. A new required member placed after them would take away this
    // freedom.
    static constexpr auto table =
        codec::table("struct Asset", member("id", &R::id), member("name", &R::name), member("kind", &R::kind),
                     member("locator", &R::locator), member("duration", &R::duration), member("width", &R::width),
                     member("height", &R::height), member("hasAudio", &R::has_audio),
                     member("contentHash", &R::content_hash, Presence::optional),
                     member("projection", &R::projection, Presence::optional));
};
template <> struct Members<timeline::SphericalView> {
    using R = timeline::SphericalView;
    static constexpr auto table =
        codec::table("struct SphericalView", member("yaw", &R::yaw), member("pitch", &R::pitch),
                     member("roll", &R::roll), member("verticalFov", &R::vertical_fov));
};
template <> struct Members<timeline::Transform> {
    using R = timeline::Transform;
    // Four positional values make a complete transform, and a fifth is read as sphere. When sphere
    // or reframe is absent its key is left out of the text altogether; null is not written for it.
    static constexpr auto table = codec::table(
        "struct Transform", member("x", &R::x), member("y", &R::y), member("scale", &R::scale), member("fit", &R::fit),
        member("sphere", &R::sphere, Presence::optional), member("reframe", &R::reframe, Presence::optional));
};
template <> struct Members<timeline::Omission> {
    using R = timeline::Omission;
    // Shows how the two text orders differ: canonical text writes id, source, transcriptId,
    // atomIds, while snapshot text writes atomIds, id, source, transcriptId. The second order is
    // computed by table() from the keys, so nothing has to be kept sorted by hand.
    static constexpr auto table =
        codec::table("struct Omission", member("id", &R::id), member("source", &R::source),
                     member("transcriptId", &R::transcript_id), member("atomIds", &R::atom_ids));
};
template <> struct Members<timeline::PauseEdit> {
    using R = timeline::PauseEdit;
    static constexpr auto table = codec::table("struct PauseEdit", member("transcriptId", &R::transcript_id),
                                               member("atomId", &R::atom_id), member("retained", &R::retained));
};
template <> struct Members<timeline::MainSegment> {
    using R = timeline::MainSegment;
    // `source` and `originalSource` are both required and both written, even when they are equal.
    // `omissions` and `pauses` are required too, so they appear in the text even while empty,
    // unlike the defaulted collections of the project.
    static constexpr auto table = codec::table(
        "struct MainSegment", member("id", &R::id), member("occurrenceId", &R::occurrence_id),
        member("assetId", &R::asset_id), member("source", &R::source), member("originalSource", &R::original_source),
        member("omissions", &R::omissions), member("pauses", &R::pauses), member("showVideo", &R::show_video),
        member("playAudio", &R::play_audio), member("volume", &R::volume), member("transform", &R::transform));
};
template <> struct Members<timeline::OverlayContent::Media> {
    using R = timeline::OverlayContent::Media;
    // The tag that tells media from text is not a member of this table. write_members receives it
    // separately and puts it before assetId in canonical text, or in its key's sorted place in
    // snapshot text.
    static constexpr auto table = codec::table("struct variant OverlayContent::Media", member("assetId", &R::asset_id),
                                               member("sourceStart", &R::source_start));
};
template <> struct Members<timeline::OverlayContent::Text> {
    using R = timeline::OverlayContent::Text;
    static constexpr auto table =
        codec::table("struct variant OverlayContent::Text", member("text", &R::text), member("fontSize", &R::font_size),
                     member("maxWidth", &R::max_width), member("elapsed", &R::elapsed),
                     member("typewriterCps", &R::typewriter_cps, Presence::optional));
};
// The tag words of overlay content, in the order of its variant's alternatives.
inline constexpr std::array<std::string_view, 2> kContentKindWords = {"media", "text"};
template <> struct Members<timeline::Overlay> {
    using R = timeline::Overlay;
    // OverlayContent has no table of its own, only its alternatives do, so `content` cannot be
    // handled by the plain member walk: its record functions have to pick the alternative by its
    // tag.
    static constexpr auto table = codec::table(
        "struct Overlay", member("id", &R::id), member("parentId", &R::parent_id), member("anchor", &R::anchor),
        member("content", &R::content), member("showVideo", &R::show_video), member("playAudio", &R::play_audio),
        member("volume", &R::volume), member("transform", &R::transform));
};
template <> struct Members<timeline::Atom> {
    using R = timeline::Atom;
    static constexpr auto table = codec::table("struct Atom", member("id", &R::id), member("text", &R::text),
                                               member("range", &R::range), member("kind", &R::kind));
};

// A transcript's shared atoms, read and written as the list of atoms they are.
template <> struct FormOf<timeline::AtomList> : ListForm<FormOf<timeline::Atom>> {
    using List = ListForm<FormOf<timeline::Atom>>;
    // The atoms are read into an ordinary vector first and become an AtomList only once the whole
    // list has been read; a failure in one atom returns its error before any AtomList is built.
    template <class In> static json::ReadResult<timeline::AtomList> read(In& in) {
        return timeline::AtomList(TRY(List::read(in)));
    }
    // Writes the list in one go. fits_canonical and write_canonical_pieces do not use this
    // function: they recognise the ListForm base and loop over the AtomList themselves, element by
    // element. Without that base they would fall back to the text of the whole list at once, and
    // because of it AtomList must offer size() and iteration.
    template <Order O> static void text(std::string& out, const timeline::AtomList& atoms) {
        List::text<O>(out, atoms.items());
    }
    static json::Value value(const timeline::AtomList& atoms) { return List::value(atoms.items()); }
};
template <> struct Members<timeline::Transcript> {
    using R = timeline::Transcript;
    // Here contentHash is optional but stands fourth, with required members after it. The object
    // form may leave it out, whereas a positional transcript has to fill its place, or engine
    // would be read as the hash.
    static constexpr auto table = codec::table(
        "struct Transcript", member("id", &R::id), member("assetId", &R::asset_id),
        member("generation", &R::generation), member("contentHash", &R::content_hash, Presence::optional),
        member("engine", &R::engine), member("model", &R::model), member("boundaryPolicy", &R::boundary_policy),
        member("language", &R::language), member("atoms", &R::atoms));
};
template <> struct Members<timeline::Correction> {
    using R = timeline::Correction;
    static constexpr auto table =
        codec::table("struct Correction", member("id", &R::id), member("transcriptId", &R::transcript_id),
                     member("atomIds", &R::atom_ids), member("text", &R::text));
};
template <> struct Members<timeline::CaptionBreak> {
    using R = timeline::CaptionBreak;
    // Breaks in a project's list are read through this table but written through the one for
    // CaptionBreakView, so the two have to change together.
    static constexpr auto table =
        codec::table("struct CaptionBreak", member("transcriptId", &R::transcript_id), member("atomId", &R::atom_id));
};
template <> struct Members<timeline::CaptionOverride> {
    using R = timeline::CaptionOverride;
    // x, y and hidden are independent of each other: an override that sets only y is written with
    // key and y, and no trace of the other two.
    static constexpr auto table =
        codec::table("struct CaptionOverride", member("key", &R::key), member("x", &R::x, Presence::optional),
                     member("y", &R::y, Presence::optional), member("hidden", &R::hidden, Presence::optional));
};
// The views the project's compact lists hand out, written as the records they stand for.
template <> struct Members<timeline::CaptionBreakView> {
    using R = timeline::CaptionBreakView;
    // The pointers refer to the view's own fields, while the name stays that of the record, since
    // same_members compares the name as well.
    static constexpr auto table =
        codec::table("struct CaptionBreak", member("transcriptId", &R::transcript_id), member("atomId", &R::atom_id));
};
template <> struct Members<timeline::CaptionOverrideView> {
    using R = timeline::CaptionOverrideView;
    static constexpr auto table =
        codec::table("struct CaptionOverride", member("key", &R::key), member("x", &R::x, Presence::optional),
                     member("y", &R::y, Presence::optional), member("hidden", &R::hidden, Presence::optional));
};
// True when two tables have the same members in the same order with the same presence.
template <class A, class B> constexpr bool same_members(const A& a, const B& b) {
    // The two tables are different C++ types, as their member pointers differ, so their plain
    // field arrays are compared instead. The size check has to come first because the loop indexes
    // b by a's length.
    if (a.fields.size() != b.fields.size() || a.expecting != b.expecting) return false;
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        if (a.fields[i].key != b.fields[i].key || a.fields[i].presence != b.fields[i].presence) return false;
    }
    return true;
}
// Stops the build when the tables drift apart. A key added to the record's table alone would be
// read and then lost on writing.
static_assert(same_members(Members<timeline::CaptionBreakView>::table, Members<timeline::CaptionBreak>::table));
static_assert(same_members(Members<timeline::CaptionOverrideView>::table, Members<timeline::CaptionOverride>::table));

// The project's caption lists; breaks beyond the project's limit are bounded as CompactListForm says.
using CaptionOverridesForm = CompactListForm<timeline::CaptionOverrides, FormOf<timeline::CaptionOverride>,
                                             LocalForm<timeline::CaptionOverrideView>>;
using CaptionBreaksForm = CompactListForm<timeline::CaptionBreaks, FormOf<timeline::CaptionBreak>,
                                          LocalForm<timeline::CaptionBreakView>, timeline::kMaxCaptionBreaks>;
template <> struct Members<timeline::CaptionSettings> {
    using R = timeline::CaptionSettings;
    // Nothing here has a default: settings that lack any one of the five members are refused, even
    // when `enabled` is false.
    static constexpr auto table =
        codec::table("struct CaptionSettings", member("enabled", &R::enabled), member("fontSize", &R::font_size),
                     member("x", &R::x), member("y", &R::y), member("maxWidth", &R::max_width));
};
template <> struct Members<timeline::Output> {
    using R = timeline::Output;
    static constexpr auto table =
        codec::table("struct Output", member("width", &R::width), member("height", &R::height), member("fps", &R::fps),
                     member("audioSampleRate", &R::audio_sample_rate));
};
// The defaulted collections stay out of the text while empty, so older documents write back unchanged.
template <> struct Members<timeline::Project> {
    using R = timeline::Project;
    // The two caption lists name their forms because FormOf would otherwise treat each list as a
    // record. captionOverrides is required and is written even while empty, so making it defaulted
    // would change the canonical text of projects without overrides. output is required and last,
    // so a positional project has to reach its fifteenth element and cannot skip the defaulted
    // ones before it. table() packs every key with four bytes of punctuation into a 512-byte
    // block; these fifteen take 140 + 60 = 200 bytes, and a table that outgrew the block would not
    // compile.
    static constexpr auto table =
        codec::table("struct Project", member("schemaVersion", &R::schema_version), member("id", &R::id),
                     member("title", &R::title), member("revision", &R::revision), member("assets", &R::assets),
                     member("assetTitles", &R::asset_titles, Presence::defaulted), member("main", &R::main),
                     member("overlays", &R::overlays), member("transcripts", &R::transcripts),
                     member("corrections", &R::corrections), member("captionSettings", &R::caption_settings),
                     member<CaptionOverridesForm>("captionOverrides", &R::caption_overrides),
                     member<CaptionBreaksForm>("captionBreaks", &R::caption_breaks, Presence::defaulted),
                     member("assetColors", &R::asset_colors, Presence::defaulted), member("output", &R::output));
};

}  // namespace tessary::codec
