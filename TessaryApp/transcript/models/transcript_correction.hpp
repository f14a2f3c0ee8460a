#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TessaryApp/editor/edit_commands.hpp"
#include "project-model/project.hpp"
#include "project-model/render_plan.hpp"

// The caption correction editor's rules without the window: how wide it opens, what its hint says, and what
// committing or reverting the typed text sends for a caption group.
namespace tessary::app {

// The editor's width for an anchor word of the given width: 95 points wider, at least 280 and at most 390.
[[nodiscard]] double correction_editor_width(double anchorWidth);

// The hint under the field: an empty text hides the words in captions, any other changes only the captions.
inline constexpr std::string_view kCorrectionHint = "Caption text only — the video stays the same.";
inline constexpr std::string_view kCorrectionHidingHint =
    "Empty hides these words in captions — the video stays the same.";
[[nodiscard]] std::string_view correctionHint(std::u16string_view fieldText);

// The field's text without white space and line breaks at either end; inside it stays as typed.
[[nodiscard]] std::u16string trimmed_caption(std::u16string_view text);

// What committing the field's text means for a group.
struct CorrectionCommit {
    enum class Kind : std::uint8_t {
        refused,    // `message` says why; the editor stays open
        unchanged,  // the group's own text: nothing is sent
        reverted,   // the recognised words of the group's one correction: `target` goes back to them
        corrected,  // `text` becomes the group's caption
    };
    Kind kind = Kind::unchanged;
    std::string message;
    std::string text;
    editor::RevertTarget target;

    [[nodiscard]] static CorrectionCommit refused(std::string message);
    [[nodiscard]] static CorrectionCommit unchanged();
    [[nodiscard]] static CorrectionCommit reverted(editor::RevertTarget target);
    [[nodiscard]] static CorrectionCommit corrected(std::string text);
    friend bool operator==(const CorrectionCommit&, const CorrectionCommit&) = default;
};

// The outcome of committing `fieldText` for `group` (its text is the one the editor opened with). Reverting needs
// exactly one correction over the group's atoms in the same order and the recognised words typed back, and a way
// to revert (`canRevert`); otherwise a changed text corrects.
[[nodiscard]] CorrectionCommit correction_commit(const model::Project* project, const model::TranscriptElement& group,
                                                 std::u16string_view fieldText, bool canRevert);

// The atoms "Use Original" gives back: every atom of every correction touching the group, in project order. These
// can reach past the group, so the whole stored correction goes.
[[nodiscard]] std::vector<std::string> original_caption_atoms(const model::Project* project,
                                                              const model::TranscriptElement& group);

}  // namespace tessary::app
