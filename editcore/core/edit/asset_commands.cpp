/*
 * Changes the asset and transcript lists and the title map of a working project. Each command
 * looks its target up by id, compares the incoming facts with the recorded ones, and then accepts
 * a repeat, writes the change or returns an error. Recorded evidence is not overwritten: a
 * different asset, hash or transcript under a known id is refused. Relinking by command and by
 * direct call share relink_asset, which takes the asset already looked up.
 */
#include "editcore/core/edit/asset_commands.hpp"

#include <algorithm>
#include <string>

#include "base/try.hpp"
#include "editcore/core/text/unicode.hpp"
#include "editcore/core/validate/field_rules.hpp"

namespace tessary::edit {
namespace {

using namespace timeline;

// The pointer refers to the element inside the project's list, so do not keep it across an append
// to that list.
Asset* first_asset(Project& project, std::string_view asset_id) {
    auto found = std::ranges::find(project.assets, asset_id, &Asset::id);
    return found == project.assets.end() ? nullptr : &*found;
}

std::unexpected<CoreError> missing_asset() { return fail("unknown_asset", "Asset does not exist"); }

// Corrections hang on the project, while omissions and pause edits hang on the clips, so both
// levels are searched.
bool uses_transcript(const Project& project, std::string_view transcript_id) {
    if (std::ranges::any_of(project.corrections,
                            [&](const Correction& correction) { return correction.transcript_id == transcript_id; }))
        return true;
    return std::ranges::any_of(project.main, [&](const MainSegment& clip) {
        return std::ranges::any_of(clip.omissions,
                                   [&](const Omission& cut) { return cut.transcript_id == transcript_id; }) ||
               std::ranges::any_of(clip.pauses,
                                   [&](const PauseEdit& edit) { return edit.transcript_id == transcript_id; });
    });
}

}  // namespace

// The asset's own rules come first: a malformed asset reports its rule error even when its id is
// already registered.
Result<void> register_asset(Project& project, const Asset& asset) {
    TRY_VOID(validate::check_asset(asset));
    if (const Asset* existing = first_asset(project, asset.id)) {
        if (*existing == asset) return ok();
        return fail("asset_conflict", "An existing asset ID cannot refer to changed source metadata");
    }
    project.assets.push_back(asset);
    return ok();
}

// The hash form is checked before the null test, so a malformed hash for an unknown asset gives
// invalid_project, not unknown_asset.
Result<void> relink_asset(Asset* asset, const Locator& locator, std::string_view content_hash) {
    TRY_VOID(validate::check_content_hash(content_hash));
    if (asset == nullptr) return missing_asset();
    // An asset that was never measured holds no hash, which compares unequal to any text, so it
    // cannot be relinked.
    if (asset->content_hash != content_hash)
        return fail("asset_conflict", "Relinking requires the same previously measured content identity");
    // The locator is written before the check. On a rule error the asset already carries the new
    // path, so a caller must discard the project it passed in.
    asset->locator = locator;
    return validate::check_asset(*asset);
}

Result<void> execute(Project& project, const Command::RegisterAsset& command) {
    return register_asset(project, command.asset);
}

Result<void> execute(Project& project, const Command::IdentifyAsset& command) {
    TRY_VOID(validate::check_content_hash(command.content_hash));
    Asset* asset = first_asset(project, command.asset_id);
    if (asset == nullptr) return missing_asset();
    // A first measurement is accepted and a repeat of the same hash changes nothing.
    if (asset->content_hash && *asset->content_hash != command.content_hash)
        return fail("asset_conflict", "A measured content identity cannot change silently");
    asset->content_hash = command.content_hash;
    return ok();
}

Result<void> execute(Project& project, const Command::RelinkAsset& command) {
    return relink_asset(first_asset(project, command.asset_id), command.locator, command.content_hash);
}

bool holds_transcript(const Project& project, const Transcript& transcript) {
    auto found = std::ranges::find(project.transcripts, transcript.id, &Transcript::id);
    return found != project.transcripts.end() && *found == transcript;
}

Result<void> execute(Project& project, const Command::AttachTranscript& command) {
    const Transcript& transcript = command.transcript;
    // The id is searched among all transcripts, whichever asset they belong to.
    auto same_id = std::ranges::find(project.transcripts, transcript.id, &Transcript::id);
    if (same_id != project.transcripts.end()) {
        if (*same_id == transcript) return ok();
        return fail("immutable_transcript", "A transcript ID cannot be replaced with different recognition evidence");
    }
    if (const Transcript* current = project.current_transcript(transcript.asset_id)) {
        if (current->generation >= transcript.generation)
            return fail("stale_transcript", "Transcript generation is not newer than the current result");
        if (uses_transcript(project, current->id))
            return fail("transcript_has_edits", "Existing source edits depend on this transcript generation");
    }
    // The older transcript stays in the list beside the newer one.
    project.transcripts.push_back(transcript);
    return ok();
}

Result<void> execute(Project& project, const Command::SetAssetTitle& command) {
    // Looks the asset up just for the error, so clearing the title of an unknown asset fails too.
    TRY(project.asset(command.asset_id));
    // An absent title and a blank one both end as an empty view, and both clear the entry.
    std::string_view title = command.title ? text::trim_white_space(*command.title) : std::string_view();
    if (title.empty()) {
        project.asset_titles.erase(command.asset_id);
        return ok();
    }
    TRY_VOID(validate::check_title(title));
    project.asset_titles.insert_or_assign(command.asset_id, title);
    return ok();
}

}  // namespace tessary::edit
