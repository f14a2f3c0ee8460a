/*
 * Runs a project through a chain of rule steps that stops at the first error. check_project tests
 * the schema gates and record counts, then builds one Lookups whose maps point into the project,
 * and hands it to the steps that resolve ids. Steps with rules across records gather what they
 * need while looping and judge it there or after the loop: ranges per occurrence, anchors per
 * parent, atoms claimed by corrections. The validate_project forms differ in how much of the
 * transcript step they leave out. ClipEditsGate stands beside that chain: it reruns the clip edit
 * rules and the length sum, and carries clip lengths from one call to the next.
 */
#include "editcore/core/validate/validate_project.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/model/durations.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/order/orderings.hpp"
#include "editcore/core/text/unicode.hpp"
#include "editcore/core/time/time_sum.hpp"
#include "editcore/core/validate/field_rules.hpp"
#include "editcore/core/validate/placement_checks.hpp"

namespace tessary::validate {
namespace {

using time::MediaTime;
using time::TimeRange;
using namespace timeline;

// The limits are inclusive: the checks refuse a count greater than the limit, so exactly 10,000
// assets pass and 10,001 fail.
constexpr std::size_t kMaxAssets = 10'000;
constexpr std::size_t kMaxClips = 100'000;
constexpr std::size_t kMaxOverlays = 100'000;
constexpr std::size_t kMaxTranscripts = 10'000;
constexpr std::size_t kMaxMapEntries = 10'000;  // asset titles, asset colours
constexpr std::size_t kMaxAtoms = 100'000;
// Compared with the string's size(), so it counts bytes, not characters; text outside ASCII
// reaches it with fewer characters.
constexpr std::size_t kMaxAtomTextBytes = 4096;
// The error text in check_correction spells this number out, so the two must change together.
constexpr std::size_t kMaxCorrectionAtoms = 24;

std::unexpected<CoreError> invalid(const char* message) { return fail("invalid_project", message); }
std::unexpected<CoreError> unsupported(const char* message) { return fail("unsupported_schema", message); }
std::unexpected<CoreError> record_limit() { return invalid("Project record limit exceeded"); }

// The first record of each id, for lookups in document order without a scan per reference.
template <class Record>
std::unordered_map<std::string_view, const Record*> first_by_id(std::span<const Record> records) {
    // Keys are views of the records' own id strings and values are pointers to the records, so the
    // index is valid only while the container it was built from stays alive and unmodified.
    std::unordered_map<std::string_view, const Record*> index;
    index.reserve(records.size());
    // try_emplace leaves an existing entry alone, which is what makes the first record win when
    // ids repeat. The index may be built before the step that reports duplicates has run, so it
    // has to accept them.
    for (const Record& record : records) index.try_emplace(record.id, &record);
    return index;
}

template <class Record>
const Record* find_in(const std::unordered_map<std::string_view, const Record*>& index, std::string_view id) {
    auto it = index.find(id);
    return it == index.end() ? nullptr : it->second;
}

// Lookups shared by the steps, built once per validation.
struct Lookups {
    // The members are filled from the parameter in declaration order. Building this walks the
    // assets, clips and transcripts, which is why check_project does it after the record counts
    // have been limited.
    explicit Lookups(const Project& project)
        : project(project),
          assets(first_by_id<Asset>(project.assets)),
          clips(first_by_id<MainSegment>(project.main)),
          transcripts_by_id(first_by_id<Transcript>(project.transcripts)),
          transcripts(project.transcripts) {}

    // The asset with this id, or unknown_asset.
    Result<const Asset*> asset(std::string_view id) const {
        // The index answers the usual case; the project's own lookup runs only on a miss, so that
        // the error has a single source.
        if (const Asset* found = find_in(assets, id)) return found;
        return project.asset(id);  // not found there either: its error names the id
    }

    // A reference, not a copy: the project must outlive this object, as it must for the views and
    // pointers in the maps below.
    const Project& project;
    std::unordered_map<std::string_view, const Asset*> assets;
    std::unordered_map<std::string_view, const MainSegment*> clips;
    std::unordered_map<std::string_view, const Transcript*> transcripts_by_id;
    TranscriptIndex transcripts;
};

// True as soon as one asset has a projection or one placement has a spherical view; either alone
// is enough to need schema version 2.
bool uses_sphere(const Project& project) {
    for (const Asset& asset : project.assets) {
        if (asset.projection) return true;
    }
    for (const MainSegment& clip : project.main) {
        if (clip.transform.sphere) return true;
    }
    for (const Overlay& overlay : project.overlays) {
        if (overlay.transform.sphere) return true;
    }
    return false;
}

// Compares with the subject value, so a placement with no reframe or with a different one does not
// count as using the feature.
bool uses_subject_reframe(const Project& project) {
    for (const MainSegment& clip : project.main) {
        if (clip.transform.reframe == Reframe::subject) return true;
    }
    for (const Overlay& overlay : project.overlays) {
        if (overlay.transform.reframe == Reframe::subject) return true;
    }
    return false;
}

// The steps of check_project below are kept functions of their own: each is called once, so the optimiser would fold
// them all into check_project, and with the sanitizers' checks that one function took the code generator 11 of this
// file's 19 seconds (its register and debug-location passes grow faster than the function does).

// Gates are tested from the lowest version up, so the oldest missing feature is the one reported.
[[gnu::noinline]] Result<void> check_schema(const Project& project) {
    // Example: a version 2 project with both asset titles and clip colors passes the sphere gate,
    // then fails at the titles gate and is told about version 3, though the colors would need
    // version 5. Reordering the tests would change which version is reported.
    std::uint32_t v = project.schema_version;
    if (v < 1 || v > 6) return unsupported("Only project schemaVersion 1, 2, 3, 4, 5 and 6 are supported");
    if (v == 1 && uses_sphere(project))
        return unsupported("Projection and spherical views require project schemaVersion 2");
    if (v <= 2 && !project.asset_titles.empty()) return unsupported("Video titles require project schemaVersion 3");
    if (v <= 3 && text_overlaps_media(project.overlays))
        return unsupported("Text overlapping a media overlay requires project schemaVersion 4");
    if (v <= 4 && (!project.caption_breaks.empty() || !project.asset_colors.empty()))
        return unsupported("Caption breaks and clip colors require project schemaVersion 5");
    // The output is compared as a whole with the portrait preset, so an output that matches no
    // preset also stops here in versions 1 to 5, and reaches the invalid_output error only in
    // version 6.
    if (v <= 5 && (project.output != Output::of(OutputPreset::portrait) || uses_subject_reframe(project)))
        return unsupported("Output formats other than portrait and subject reframe require project schemaVersion 6");
    return ok();
}

[[gnu::noinline]] Result<void> check_project_fields(const Project& project) {
    TRY_VOID(check_id(project.id));
    TRY_VOID(check_label_text(project.title, "Project title"));
    TRY_VOID(check_safe_integer(project.revision, "Revision"));
    if (!project.output.preset())
        return fail("invalid_output",
                    "Output must be 1080x1920, 1080x1350, 1080x1080 or 1920x1080 at 30 fps and 48000 Hz");
    // These counts are tested before any index or id set is built, so an oversized project is
    // refused before memory is spent on it in proportion to its size.
    if (project.assets.size() > kMaxAssets || project.main.size() > kMaxClips ||
        project.overlays.size() > kMaxOverlays || project.transcripts.size() > kMaxTranscripts)
        return record_limit();
    return ok();
}

[[gnu::noinline]] Result<void> check_assets(const Project& project, const Lookups& lookups) {
    TRY_VOID(check_unique_ids(project.assets, "asset", &Asset::id));
    for (const Asset& asset : project.assets) TRY_VOID(check_asset(asset));
    if (project.asset_titles.size() > kMaxMapEntries) return record_limit();
    for (const auto& [asset_id, title] : project.asset_titles) {
        // The lookup is made for its error alone: a title has to belong to an existing asset.
        TRY_VOID(lookups.asset(asset_id));
        TRY_VOID(check_title(title));
    }
    return ok();
}

[[gnu::noinline]] Result<void> check_placement_ids(const Project& project) {
    // One set serves both loops because clips and overlays share a single id space: a clip and an
    // overlay both called "a" are duplicates. Clips go in first, so in such a clash the overlay is
    // the one reported.
    std::set<std::string_view> seen;
    for (const MainSegment& clip : project.main) {
        if (!seen.insert(clip.id).second) return std::unexpected(duplicate_id("placement", clip.id));
    }
    for (const Overlay& overlay : project.overlays) {
        if (!seen.insert(overlay.id).second) return std::unexpected(duplicate_id("placement", overlay.id));
    }
    return ok();
}

// The clips of one occurrence: the asset of its first clip and the original domains of its video clips.
struct Occurrence {
    std::string_view asset_id;
    std::vector<TimeRange> ranges;
};

// Checks one clip by itself, then against its asset, then against earlier clips through
// occurrences, which the caller keeps across calls. The ranges are checked individually before
// they are compared with each other.
[[gnu::noinline]] Result<void> check_clip(const MainSegment& clip, const Lookups& lookups,
                                          std::map<std::string_view, Occurrence>& occurrences) {
    TRY_VOID(check_id(clip.id));
    TRY_VOID(check_id(clip.occurrence_id));
    TRY_VOID(clip.source.check());
    TRY_VOID(clip.original_source.check());
    TRY_VOID(check_transform(clip.transform));
    TRY_VOID(check_volume(clip.volume));
    const Asset* asset = TRY(lookups.asset(clip.asset_id));
    TRY_VOID(check_asset_view(clip.transform, asset->projection));
    bool is_video = asset->kind == AssetKind::video;
    // Example: for a 10 s video, an original domain of 2 to 8 s with a source of 3 to 6 s passes,
    // while an original domain of 2 to 12 s fails. The duration bound applies to video alone; for
    // other kinds the source must still lie within the original domain.
    if (!clip.source.lies_within(clip.original_source) || (is_video && asset->duration < clip.original_source.end))
        return invalid("Clip source must fit its recoverable original source domain");
    if (clip.play_audio && !asset->has_audio) return invalid("A silent asset cannot enable audio");
    // For an occurrence id seen before, try_emplace changes nothing, so the asset id stays that of
    // the first clip and later clips are compared with it.
    auto [entry, created] = occurrences.try_emplace(clip.occurrence_id, Occurrence{clip.asset_id, {}});
    if (entry->second.asset_id != clip.asset_id) return invalid("One occurrence cannot refer to multiple assets");
    // The original domain is recorded, not the trimmed source. Two clips of one occurrence trimmed
    // to 0 to 2 s and 6 to 8 s still collide if both keep an original domain of 0 to 8 s.
    if (is_video) entry->second.ranges.push_back(clip.original_source);
    return validate_clip_edits(clip, lookups.transcripts);
}

[[gnu::noinline]] Result<void> check_clips(const Project& project, const Lookups& lookups) {
    std::map<std::string_view, Occurrence> occurrences;
    for (const MainSegment& clip : project.main) TRY_VOID(check_clip(clip, lookups, occurrences));
    for (auto& [occurrence_id, occurrence] : occurrences) {
        // Overlap can be judged only once every clip has been added. The ranges are moved out
        // because the map is not read again after this loop.
        if (order::any_overlap(std::move(occurrence.ranges)))
            return invalid(
                "An occurrence cannot overlap its own original source domain; use a new occurrence to duplicate");
    }
    return ok();
}

[[gnu::noinline]] Result<void> check_text_content(const Overlay& overlay, const OverlayContent::Text& text) {
    if (overlay.transform.sphere) return invalid("Text cannot have a spherical view");
    // Refuses a reframe of whatever value, not just the subject one that check_schema looks for.
    if (overlay.transform.reframe) return invalid("Text cannot follow a subject");
    TRY_VOID(check_text(text.text));
    // Borrows the caption rules for text: the other settings are fixed values, so the result
    // varies with the font size and maximum width alone.
    TRY_VOID(check_caption_settings(CaptionSettings{true, text.font_size, 0.5, 0.5, text.max_width}));
    if (text.elapsed.is_negative() || overlay.play_audio)
        return invalid("Text elapsed must be nonnegative and text cannot enable audio");
    if (text.typewriter_cps) TRY_VOID(check_typewriter_speed(*text.typewriter_cps));
    // The sum itself is dropped; the addition is made so that an elapsed time and anchor length
    // which cannot be added fail here.
    TRY_VOID(MediaTime::add(text.elapsed, TRY(overlay.anchor.duration())));
    return ok();
}

[[gnu::noinline]] Result<void> check_media_content(const Overlay& overlay, const OverlayContent::Media& media,
                                                   const Lookups& lookups) {
    const Asset* asset = TRY(lookups.asset(media.asset_id));
    TRY_VOID(check_asset_view(overlay.transform, asset->projection));
    if (media.source_start.is_negative()) return invalid("Overlay source coverage exceeds its asset");
    if (asset->kind == AssetKind::video) {
        // Example: a source start of 4 s and an anchor 3 s long need the asset up to 7 s, so a 6 s
        // video fails. Other asset kinds skip this, having no end to run past, but the start still
        // may not be negative.
        MediaTime end = TRY(MediaTime::add(media.source_start, TRY(overlay.anchor.duration())));
        if (asset->duration < end) return invalid("Overlay source coverage exceeds its asset");
    }
    if (overlay.play_audio && !asset->has_audio) return invalid("A silent overlay cannot enable audio");
    return ok();
}

[[gnu::noinline]] Result<void> check_overlays(const Project& project, const Lookups& lookups) {
    // Anchors per (parent id, is text); media groups of a parent come before its text group.
    std::map<std::pair<std::string_view, bool>, std::vector<TimeRange>> groups;
    for (const Overlay& overlay : project.overlays) {
        TRY_VOID(check_id(overlay.id));
        TRY_VOID(overlay.anchor.check());
        TRY_VOID(check_transform(overlay.transform));
        TRY_VOID(check_volume(overlay.volume));
        // The parent is sought among main clips only, so an overlay cannot hang from another
        // overlay.
        const MainSegment* parent = find_in(lookups.clips, overlay.parent_id);
        if (parent == nullptr) return invalid("An overlay requires an existing main parent");
        // Measured against the parent's original domain, so an anchor in a part of the clip that
        // is now trimmed away is still accepted.
        if (!overlay.anchor.lies_within(parent->original_source))
            return invalid("An overlay anchor must fit its parent's original source domain");
        if (overlay.content.is_text())
            TRY_VOID(check_text_content(overlay, overlay.content.text()));
        else
            TRY_VOID(check_media_content(overlay, overlay.content.media(), lookups));
        // Because the key includes the content type, text overlapping media in the same parent is
        // no collision here; check_schema decides from which version that is allowed.
        groups[{overlay.parent_id, overlay.content.is_text()}].push_back(overlay.anchor);
    }
    // The map is sorted by parent id first, so with several collisions the reported one depends on
    // id order, not on the order of the overlays: a text collision under parent "a" comes before a
    // media collision under parent "b".
    for (auto& [key, anchors] : groups) {
        if (order::any_overlap(std::move(anchors)))
            return fail("overlay_collision", key.second ? "Text source anchors in one parent cannot overlap"
                                                        : "Media overlay source anchors in one parent cannot overlap");
    }
    return ok();
}

bool is_valid_atom_text(const Atom& atom) {
    // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
    // view would end before it and NUL bytes would get through.
    if (atom.text.size() > kMaxAtomTextBytes ||
        atom.text.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
        return false;
    // A pause may have blank or empty text; an atom of another kind needs something visible.
    return atom.kind == AtomKind::pause || !text::is_blank(atom.text);
}

// The atom lists of a project that passed the gate, told apart by the one vector every copy of a list shares
// (which no copy changes: a copy that edits its atoms gets a vector of its own). Every rule that reads a list
// alone held for each of them.
using PassedAtoms = std::unordered_set<const std::vector<Atom>*>;

// Collects addresses, not contents, so membership means the very same vector. The valid project
// must stay alive while the set is used, or a new vector could be given an old address and be
// taken for a passed one.
PassedAtoms passed_atoms(const Project* valid) {
    PassedAtoms passed;
    if (valid == nullptr) return passed;
    passed.reserve(valid->transcripts.size());
    for (const Transcript& transcript : valid->transcripts) {
        // Lists without a shared vector are left out, so a null pointer is never in the set.
        if (transcript.atoms.shared()) passed.insert(transcript.atoms.shared().get());
    }
    return passed;
}

// The one rule of check_atoms below that reads beyond the list, for a list that passed the others: its atoms are
// ordered and do not overlap, so the last one ends last, and any atom past the source fails with this message.
Result<void> check_passed_atoms(const Transcript& transcript, const Asset& asset) {
    // Example: a list whose last atom ends at 9 s passed with a 10 s asset; if the asset is now 8
    // s long, the same list fails here. An empty list has no last atom and passes.
    if (!transcript.atoms.empty() && asset.duration < transcript.atoms.back().range.end)
        return invalid("Transcript atoms must be ordered, nonoverlapping, and within the source");
    return ok();
}

[[gnu::noinline]] Result<void> check_atoms(const Transcript& transcript, const Asset& asset) {
    if (transcript.atoms.size() > kMaxAtoms) return invalid("Transcript atom limit exceeded");
    TRY_VOID(check_unique_ids(transcript.atoms, "atom", &Atom::id));
    // Holds the end of the previous atom. The comparison is strict, so atoms may touch: after one
    // ending at 2 s, a start at 2 s passes and a start at 1.5 s fails.
    MediaTime running_end;
    for (const Atom& atom : transcript.atoms) {
        TRY_VOID(check_id(atom.id));
        TRY_VOID(atom.range.check());
        if (atom.range.start < running_end || asset.duration < atom.range.end)
            return invalid("Transcript atoms must be ordered, nonoverlapping, and within the source");
        if (!is_valid_atom_text(atom)) return invalid("Invalid transcript atom text");
        running_end = atom.range.end;
    }
    return ok();
}

[[gnu::noinline]] Result<void> check_transcripts(const Project& project, const Lookups& lookups,
                                                 const PassedAtoms& passed) {
    TRY_VOID(check_unique_ids(project.transcripts, "transcript", &Transcript::id));
    std::set<std::pair<std::string_view, std::uint64_t>> generations;
    for (const Transcript& transcript : project.transcripts) {
        TRY_VOID(check_id(transcript.id));
        TRY_VOID(check_safe_integer(transcript.generation, "Transcript generation"));
        // The pair is the key, so two assets may each have a generation 1, but one asset may not
        // have it twice.
        if (!generations.emplace(transcript.asset_id, transcript.generation).second)
            return invalid("Transcript generations must be unique per asset");
        const Asset* asset = TRY(lookups.asset(transcript.asset_id));
        if (asset->kind != AssetKind::video || !asset->has_audio)
            return invalid("Transcripts require a video asset with audio");
        if (transcript.content_hash != asset->content_hash)
            return fail("stale_transcript", "Transcript content identity does not match the asset");
        TRY_VOID(check_label_text(transcript.engine, "Engine"));
        TRY_VOID(check_label_text(transcript.model, "Model"));
        TRY_VOID(check_label_text(transcript.boundary_policy, "Boundary policy"));
        TRY_VOID(check_label_text(transcript.language, "Language"));
        // A list with no shared vector counts as not passed and gets the full check. The shortcut
        // covers the atoms alone; the transcript's other fields and its asset are checked either
        // way.
        const bool atoms_passed = transcript.atoms.shared() && passed.contains(transcript.atoms.shared().get());
        TRY_VOID(atoms_passed ? check_passed_atoms(transcript, *asset) : check_atoms(transcript, *asset));
    }
    return ok();
}

using AtomClaims = std::set<std::pair<std::string_view, std::string_view>>;  // (transcript id, atom id)

// claimed is shared by all corrections of the project, which is how an overlap between two of them
// is found. A failed correction may leave claims behind, which does no harm since validation ends
// there.
[[gnu::noinline]] Result<void> check_correction(const Correction& correction, const Lookups& lookups,
                                                AtomClaims& claimed) {
    TRY_VOID(check_id(correction.id));
    TRY_VOID(check_replacement(correction.text));
    if (correction.atom_ids.empty() || correction.atom_ids.size() > kMaxCorrectionAtoms)
        return fail("invalid_correction", "Select between one and 24 original word atoms");
    const Transcript* transcript = find_in(lookups.transcripts_by_id, correction.transcript_id);
    if (transcript == nullptr) return invalid("Correction refers to a missing transcript");
    // Compares addresses, so both lookups must lead to the same record in the project's transcript
    // list; this relies on transcript ids being unique, which the transcript step or the caller's
    // equal sources have established.
    if (lookups.transcripts.current(transcript->asset_id) != transcript)
        return fail("stale_correction", "Correction refers to a superseded transcript generation");
    std::optional<std::size_t> previous;
    for (const std::string_view atom_id : correction.atom_ids) {
        std::optional<std::size_t> position = lookups.transcripts.atom_position(*transcript, atom_id);
        if (!position) return invalid("Correction refers to a missing atom");
        // Example: positions 4, 5, 6 pass, while 4, 6 (a gap) and 5, 4 (reversed) fail. The claim
        // comes last in the condition, so an atom is claimed only after it proved to be a word in
        // sequence.
        if (transcript->atoms[*position].kind != AtomKind::word || (previous && *position != *previous + 1) ||
            !claimed.emplace(transcript->id, atom_id).second)
            return fail("invalid_correction", "Correction groups must be ordered contiguous words and cannot overlap");
        previous = position;
    }
    return ok();
}

[[gnu::noinline]] Result<void> check_captions(const Project& project, const Lookups& lookups) {
    TRY_VOID(check_unique_ids(project.corrections, "correction", &Correction::id));
    AtomClaims claimed;
    for (const Correction& correction : project.corrections) TRY_VOID(check_correction(correction, lookups, claimed));

    TRY_VOID(check_caption_settings(project.caption_settings));

    TRY_VOID(check_unique_ids(project.caption_overrides, "caption override", &CaptionOverrideView::key));
    for (const CaptionOverrideView caption_override : project.caption_overrides) {
        TRY_VOID(check_id(caption_override.key));
        // The coordinates are independent: an override may set one, both or neither, and only
        // those present are checked.
        if (caption_override.x) TRY_VOID(check_caption_coordinate(*caption_override.x));
        if (caption_override.y) TRY_VOID(check_caption_coordinate(*caption_override.y));
    }

    if (project.caption_breaks.size() > kMaxCaptionBreaks) return record_limit();
    std::set<std::pair<std::string_view, std::string_view>> breaks;
    for (const CaptionBreakView caption_break : project.caption_breaks) {
        if (!breaks.emplace(caption_break.transcript_id, caption_break.atom_id).second)
            return invalid("Duplicate caption break");
        // The transcript is resolved by id without asking whether it is the current generation,
        // unlike for corrections, so a break may stay on a superseded transcript.
        const Transcript* transcript = find_in(lookups.transcripts_by_id, caption_break.transcript_id);
        if (transcript == nullptr) return invalid("Caption break refers to a missing transcript");
        std::optional<std::size_t> position = lookups.transcripts.atom_position(*transcript, caption_break.atom_id);
        if (!position || transcript->atoms[*position].kind != AtomKind::word)
            return invalid("Caption break refers to a missing word atom");
    }
    return ok();
}

[[gnu::noinline]] Result<void> check_asset_colors(const Project& project, const Lookups& lookups) {
    if (project.asset_colors.size() > kMaxMapEntries) return record_limit();
    for (const auto& [asset_id, color] : project.asset_colors) {
        TRY_VOID(lookups.asset(asset_id));
        if (color > 7) return invalid("Clip color index must be 0 to 7");
    }
    return ok();
}

// The order of steps decides which error a project with several problems gets, so moving a step
// changes answers. The valid project is used only to find passed atom lists, and not at all when
// the transcript step is skipped.
Result<void> check_project(const Project& project, bool sources_known_valid, const Project* valid = nullptr) {
    TRY_VOID(check_schema(project));
    TRY_VOID(check_project_fields(project));
    Lookups lookups(project);
    TRY_VOID(check_assets(project, lookups));
    TRY_VOID(check_placement_ids(project));
    TRY_VOID(check_clips(project, lookups));
    TRY_VOID(check_overlays(project, lookups));
    if (!sources_known_valid) TRY_VOID(check_transcripts(project, lookups, passed_atoms(valid)));
    TRY_VOID(check_captions(project, lookups));
    TRY_VOID(check_asset_colors(project, lookups));
    // The length is computed for its error alone and then discarded. It comes last, once the clips
    // and transcripts it depends on have passed.
    Result<MediaTime> reel = time::timeline_duration(project, lookups.transcripts);
    if (!reel) return std::unexpected(reel.error());
    return ok();
}

}  // namespace

Result<void> validate_project(const Project& project) { return validate_project(project, nullptr); }

Result<void> validate_project(const Project& project, const Project* valid) {
    // The transcript rules read the transcripts and the assets they name, nothing else.
    const bool sources_known_valid =
        valid != nullptr && valid->assets == project.assets && valid->transcripts == project.transcripts;
    return check_project(project, sources_known_valid, valid);
}

Result<void> validate_project(const Project& project, AtomListsOf, const Project* valid) {
    // Passing false makes the transcript step run even when the sources are equal; valid then
    // serves only to recognise shared atom lists.
    return check_project(project, false, valid);
}

Result<void> validate_project(const Project& project, SourcesOf) { return check_project(project, true); }

Result<void> ClipEditsGate::check(const Project& project, std::span<const std::size_t> changed) {
    // Taking the lengths out first means that each early return below leaves the member empty, so
    // the next call measures every clip again.
    std::vector<MediaTime> lengths = std::exchange(m_lengths, {});  // nothing is known after a failure
    // The count is the only evidence that the lengths belong to this project. A change that keeps
    // the number of clips goes unnoticed here, so the caller has to call forget() after it. With
    // no clips and no lengths the project counts as known, and there is nothing to measure.
    const bool known = lengths.size() == project.main.size();
    // Only the changed clips are read when the others' lengths are known: the transcripts of their assets are
    // the only ones looked up.
    std::vector<std::string_view> assets;
    if (known)
        for (const std::size_t index : changed) assets.emplace_back(project.main[index].asset_id);
    // The transcripts passed before and are as they were: their atom ids are unique.
    const TranscriptIndex transcripts = known ? TranscriptIndex(project.transcripts, assets, timeline::AtomIds::unique)
                                              : TranscriptIndex(project.transcripts);
    // All changed clips have their edits checked before a length is measured, so an edit error is
    // reported ahead of a length error, as in check_project.
    for (const std::size_t index : changed) TRY_VOID(validate_clip_edits(project.main[index], transcripts));
    // The reel's length as timeline_duration sums it, clip by clip in order, with the lengths of unchanged clips
    // as they were measured: the same sums, so the same total and the same overflow. The running total, over the
    // lengths' common timescale, takes no gcd per clip.
    lengths.resize(project.main.size());
    time::TimeSum total;
    auto next_changed = changed.begin();
    for (std::size_t index = 0; index < project.main.size(); ++index) {
        // Walks changed alongside main, which works only for strictly ascending positions. With
        // {1, 3}, clips 1 and 3 are measured again and 0 and 2 keep their lengths. With {1, 1, 3},
        // the second 1 would never match and clip 3 would keep an outdated length.
        const bool is_changed = next_changed != changed.end() && *next_changed == index;
        if (is_changed) ++next_changed;
        if (!known || is_changed) lengths[index] = TRY(time::kept_duration(project.main[index], transcripts));
        TRY_VOID(total.add(lengths[index]));
    }
    // Stored only after the whole sum has succeeded, so a kept set of lengths always comes from a
    // project that passed.
    m_lengths = std::move(lengths);
    return ok();
}

}  // namespace tessary::validate
