/*
 * Edits the main sequence of clips and the overlays attached to them by parent id. Append builds a
 * clip from an asset and may pin colours around the insertion; split cuts a clip in two and shares
 * out its omissions, pause edits and overlays; remove, reorder and trim work on existing
 * placements, and the setters change one property of a clip or overlay. Split prepares its results
 * in local copies and writes them to the project at the end. Some rules, such as a clip's source
 * lying within its original source, are left to the validation that follows a command.
 */
#include "editcore/core/edit/clip_commands.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/edit/asset_commands.hpp"
#include "editcore/core/edit/placement_lookup.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/validate/field_rules.hpp"
#include "editcore/core/validate/placement_checks.hpp"

namespace tessary::edit {
namespace {

using namespace timeline;
using time::MediaTime;
using time::TimeRange;

// An image shown without an explicit length stays on screen this long.
constexpr MediaTime kDefaultStillDuration{5, 1};

bool plays_asset(const Project& project, std::string_view asset_id) {
    return std::ranges::any_of(project.main, [&](const MainSegment& clip) { return clip.asset_id == asset_id; });
}

// Calls `change` on the first clip with the id, else the first overlay; unknown_placement when neither
// exists. Clips and overlays share the placement id space, so a clip wins over an overlay of the same id.
template <class Change> Result<void> change_placement(Project& project, std::string_view id, Change change) {
    // The change is called with either a clip or an overlay, so it must compile for both types and
    // may touch only members they share.
    auto clip = std::ranges::find(project.main, id, &MainSegment::id);
    if (clip != project.main.end()) {
        change(*clip);
        return ok();
    }
    if (Overlay* overlay = find_overlay(project.overlays, id)) {
        change(*overlay);
        return ok();
    }
    return std::unexpected(unknown_placement(id));
}

// The pieces an overlay of the split clip leaves, in order: left before right; none when it lies in
// neither half's domain. A piece shorter than 1/20 s is dropped when the other piece is kept.
Result<std::vector<Overlay>> split_pieces(const Overlay& overlay, const MainSegment& left, const MainSegment& right) {
    // The halves' original sources meet at the cut, so an overlay crossing it gives two parts.
    // With the cut at 30, an anchor of 10 to 30.02 gives 10 to 30 and 30 to 30.02; the second
    // lasts 1/50 s and is dropped.
    std::optional<TimeRange> left_part = TimeRange::intersection(overlay.anchor, left.original_source);
    std::optional<TimeRange> right_part = TimeRange::intersection(overlay.anchor, right.original_source);
    if (left_part && right_part) {
        bool left_short = TRY(left_part->shorter_than_twentieth());
        bool right_short = TRY(right_part->shorter_than_twentieth());
        // When both parts are short, both are kept, so this rule cannot make an overlay vanish.
        if (left_short && !right_short)
            left_part.reset();
        else if (right_short && !left_short)
            right_part.reset();
    }
    std::vector<Overlay> pieces;
    if (left_part) pieces.push_back(TRY(split_overlay(overlay, left.id, *left_part, SplitPiece::first)));
    // If there is no left piece, the right one counts as the first and keeps the overlay's id. A
    // new id is needed just when two pieces exist, because ids must stay distinct.
    if (right_part)
        pieces.push_back(
            TRY(split_overlay(overlay, right.id, *right_part, left_part ? SplitPiece::second : SplitPiece::first)));
    return pieces;
}

}  // namespace

Result<Overlay> split_overlay(const Overlay& overlay, std::string_view parent_id, const TimeRange& piece,
                              SplitPiece kind) {
    Overlay result = overlay;
    // How far the piece starts into the overlay; zero when it begins at the old anchor start.
    MediaTime delta = TRY(MediaTime::sub(piece.start, overlay.anchor.start));
    result.parent_id = std::string(parent_id);
    result.anchor = piece;
    // The id is derived from the overlay, the new parent and the exact start, so repeating the
    // same split on the same project gives the same id.
    if (kind == SplitPiece::second)
        result.id = derive_id("overlay", {overlay.id, parent_id, piece.start.fraction_text()});
    // The content must go on where the first piece stops. For an anchor of 10 to 20 cut at 14, the
    // second piece has a delta of 4, so a media start of 2 becomes 6; text advances its elapsed
    // time by the same amount.
    if (result.content.is_media()) {
        MediaTime& start = result.content.media().source_start;
        start = TRY(MediaTime::add(start, delta));
    } else {
        MediaTime& elapsed = result.content.text().elapsed;
        elapsed = TRY(MediaTime::add(elapsed, delta));
    }
    return result;
}

// Expects a half whose original source is already cut but whose edits are still those of the whole
// clip. If a pause atom is not found it returns with the omissions already replaced, so pass a
// copy that can be thrown away.
Result<void> rebase_split_edits(const timeline::TranscriptIndex& transcripts, MainSegment& half) {
    std::vector<Omission> omissions;
    for (Omission& omission : half.omissions) {
        // An omission across the cut survives in both halves, shortened to each side; one wholly
        // on the other side is dropped.
        if (auto kept = TimeRange::intersection(omission.source, half.original_source)) {
            omission.source = *kept;
            omissions.push_back(std::move(omission));
        }
    }
    half.omissions = std::move(omissions);

    std::vector<PauseEdit> pauses;
    for (PauseEdit& edit : half.pauses) {
        const Atom* atom = TRY(transcripts.find_pause_atom(half.asset_id, edit.transcript_id, edit.atom_id));
        // The pause's own range decides whether the edit belongs to this half, not the retained
        // part. An edit whose pause reaches into both halves is therefore kept in both.
        auto domain = TimeRange::intersection(atom->range, half.original_source);
        if (!domain) continue;
        // For a pause of 28 to 34 cut at 30, a retained part of 29 to 33 becomes 29 to 30 on the
        // left and 30 to 33 on the right. A retained part of 31 to 33 shrinks to the empty range
        // at 30 on the left.
        edit.retained.start = std::clamp(edit.retained.start, domain->start, domain->end);
        edit.retained.end = std::clamp(edit.retained.end, domain->start, domain->end);
        pauses.push_back(std::move(edit));
    }
    half.pauses = std::move(pauses);
    return ok();
}

Result<void> execute(Project& project, const Command::Append& command) {
    const Asset& asset = command.asset;
    // Checked before the duration and kind are read to work out the clip's length.
    TRY_VOID(validate::check_asset(asset));
    MediaTime length = asset.duration;
    if (asset.kind == AssetKind::image)
        length = command.still_duration.value_or(kDefaultStillDuration);
    else if (command.still_duration)
        return fail("invalid_command", "stillDuration is only valid for an image");
    TimeRange source = TRY(TimeRange::create(MediaTime{}, length));
    std::size_t index = project.main.size();
    // An index equal to the number of clips is allowed and means the end, the same as giving none.
    if (command.index) {
        if (*command.index > project.main.size())
            return fail("invalid_index", "Insertion index is outside the main sequence");
        index = static_cast<std::size_t>(*command.index);
    }
    // Comes after the length and index checks, so a refused append has not registered its asset.
    TRY_VOID(register_asset(project, asset));
    // Once colours are pinned, or the asset already plays, later colours must not shift when a clip
    // arrives in front of others: pin what the track shows now, and again with the new clip.
    bool pin = !project.asset_colors.empty() || plays_asset(project, asset.id);
    if (pin) project.pin_clip_colors();

    MainSegment clip;
    clip.id = command.segment_id;
    clip.occurrence_id = command.occurrence_id;
    clip.asset_id = asset.id;
    clip.source = source;
    // The new clip starts untrimmed, with its whole length as the domain for later trims.
    clip.original_source = source;
    clip.show_video = true;
    clip.play_audio = asset.has_audio;
    clip.volume = 1;
    clip.transform = Transform{.x = 0.5, .y = 0.5, .scale = 1, .fit = Fit::fill, .sphere = {}, .reframe = {}};
    project.main.insert(project.main.begin() + static_cast<std::ptrdiff_t>(index), std::move(clip));
    if (pin) project.pin_clip_colors();
    return ok();
}

Result<void> execute(Project& project, const Command::Split& command) {
    std::size_t index = TRY(find_clip_index(project.main, command.segment_id));
    // A reference into the main list that the overlay loop still reads, so the list must not
    // change before that loop is done.
    const MainSegment& clip = project.main[index];
    // Both comparisons are strict: a cut exactly at the start or end would leave one half empty.
    if (!(clip.source.start < command.at && command.at < clip.source.end))
        return fail("invalid_split", "Move the playhead inside the clip to split it.");
    MainSegment left = clip;
    left.source.end = command.at;
    // The original source is cut too, so the halves do not share source time. Splitting 0 to 60 at
    // 30 gives domains of 0 to 30 and 30 to 60.
    left.original_source.end = command.at;
    MainSegment right = clip;
    // The left half keeps the clip's id and the right one takes the new id; all fields not set
    // here are copied to both.
    right.id = command.new_segment_id;
    right.source.start = command.at;
    right.original_source.start = command.at;
    // Each half looks up every pause edit's atom: indexed once, not searched per edit.
    const timeline::TranscriptIndex transcripts(project.transcripts);
    TRY_VOID(rebase_split_edits(transcripts, left));
    TRY_VOID(rebase_split_edits(transcripts, right));

    std::vector<Overlay> overlays;
    overlays.reserve(project.overlays.size() + 1);
    for (const Overlay& overlay : project.overlays) {
        if (overlay.parent_id != clip.id) {
            overlays.push_back(overlay);
            continue;
        }
        // The pieces take the place of the overlay they came from, so the order among the other
        // overlays is unchanged.
        std::vector<Overlay> pieces = TRY(split_pieces(overlay, left, right));
        std::ranges::move(pieces, std::back_inserter(overlays));
    }
    // The left half replaces the clip in its slot first; the insertion behind it may then move the
    // list's storage.
    project.main[index] = std::move(left);
    project.main.insert(project.main.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(right));
    project.overlays = std::move(overlays);
    return ok();
}

Result<void> execute(Project& project, const Command::Remove& command) {
    auto clip = std::ranges::find(project.main, command.id, &MainSegment::id);
    if (clip != project.main.end()) {
        project.main.erase(clip);
        // Overlays attached to the clip go with it. The id is read from the command because the
        // clip no longer exists at this point.
        std::erase_if(project.overlays, [&](const Overlay& overlay) { return overlay.parent_id == command.id; });
        return ok();
    }
    auto overlay = std::ranges::find(project.overlays, command.id, &Overlay::id);
    if (overlay == project.overlays.end()) return std::unexpected(unknown_placement(command.id));
    project.overlays.erase(overlay);
    return ok();
}

Result<void> execute(Project& project, const Command::Reorder& command) {
    std::size_t index = TRY(find_clip_index(project.main, command.segment_id));
    // The target index counts positions after the clip is taken out. Moving index 0 to 2 in A, B,
    // C gives B, C, A, so the last valid index is the count minus one.
    if (command.to_index >= project.main.size())
        return fail("invalid_index", "Reorder index is outside the sequence after removal");
    MainSegment clip = std::move(project.main[index]);
    project.main.erase(project.main.begin() + static_cast<std::ptrdiff_t>(index));
    project.main.insert(project.main.begin() + static_cast<std::ptrdiff_t>(command.to_index), std::move(clip));
    return ok();
}

Result<void> execute(Project& project, const Command::Trim& command) {
    TRY_VOID(command.source.check());
    std::size_t index = TRY(find_clip_index(project.main, command.segment_id));
    MainSegment& clip = project.main[index];
    const Asset* asset = TRY(project.asset(clip.asset_id));
    // A still image has no source bounds: trimming it out widens the domain it may later be trimmed within.
    if (asset->kind == AssetKind::image) {
        // The domain grows but does not shrink: from 0 to 5, a trim to 0 to 8 widens it to 0 to 8,
        // and a later trim to 0 to 3 leaves it there.
        clip.original_source.start = std::min(clip.original_source.start, command.source.start);
        clip.original_source.end = std::max(clip.original_source.end, command.source.end);
    }
    // For other kinds the range is stored without comparing it to the domain; validation of the
    // project refuses 0 to 61 on a clip of 0 to 60.
    clip.source = command.source;
    return ok();
}

// Both flags are overwritten together, so a caller changing one must send the current value of the
// other.
Result<void> execute(Project& project, const Command::SetFlags& command) {
    return change_placement(project, command.id, [&](auto& placement) {
        placement.show_video = command.show_video;
        placement.play_audio = command.play_audio;
    });
}

Result<void> execute(Project& project, const Command::SetVolume& command) {
    // The value is checked before the lookup, so a bad volume is reported even when the id is
    // unknown.
    TRY_VOID(validate::check_volume(command.volume));
    return change_placement(project, command.id, [&](auto& placement) { placement.volume = command.volume; });
}

Result<void> execute(Project& project, const Command::SetTransform& command) {
    TRY_VOID(validate::check_transform(command.transform));
    // Replaces the transform whole; nothing of the old one is merged in.
    return change_placement(project, command.id, [&](auto& placement) { placement.transform = command.transform; });
}

}  // namespace tessary::edit
