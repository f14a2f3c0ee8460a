/*
 * Decides, without changing the project, what the text typed into the caption editor leads to. The
 * hint and the commit both work on the trimmed text, so they agree on when a caption is empty.
 * correction_commit tests in a fixed order: refusal, revert, unchanged, and a correction when none
 * of these applies. The factories fill in just the field that belongs to the result's kind.
 */
#include "TessaryApp/transcript/models/transcript_correction.hpp"

#include <algorithm>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"

namespace tessary::app {
namespace {

// White space and line breaks as a trim sees them: the Unicode separators and the controls that break lines.
bool is_trimmed(char16_t c) {
    switch (c) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    case u'\u00A0':
    case u'\u1680':
    case u'\u2028':
    case u'\u2029':
    case u'\u202F':
    case u'\u205F':
    case u'\u3000': return true;
    default: return c >= u'\u2000' && c <= u'\u200A';
    }
}

}  // namespace

CorrectionCommit CorrectionCommit::refused(std::string message) {
    CorrectionCommit commit;
    commit.kind = Kind::refused;
    commit.message = std::move(message);
    return commit;
}

CorrectionCommit CorrectionCommit::unchanged() { return {}; }

CorrectionCommit CorrectionCommit::reverted(editor::RevertTarget target) {
    CorrectionCommit commit;
    commit.kind = Kind::reverted;
    commit.target = std::move(target);
    return commit;
}

CorrectionCommit CorrectionCommit::corrected(std::string text) {
    CorrectionCommit commit;
    commit.kind = Kind::corrected;
    commit.text = std::move(text);
    return commit;
}

// An anchor of 250 gives 345; one of 100 gives 195, raised to 280; one of 400 gives 495, cut to
// 390.
double correction_editor_width(double anchorWidth) { return std::min(std::max(anchorWidth + 95, 280.0), 390.0); }

std::string_view correctionHint(std::u16string_view fieldText) {
    return trimmed_caption(fieldText).empty() ? kCorrectionHidingHint : kCorrectionHint;
}

std::u16string trimmed_caption(std::u16string_view text) {
    std::size_t from = 0;
    // `to` is one past the last unit kept. For blank text the first loop runs `from` up to `to`,
    // so the second does nothing and the result is empty.
    std::size_t to = text.size();
    while (from < to && is_trimmed(text[from])) ++from;
    while (to > from && is_trimmed(text[to - 1])) --to;
    return std::u16string(text.substr(from, to - from));
}

CorrectionCommit correction_commit(const model::Project* project, const model::TranscriptElement& group,
                                   std::u16string_view fieldText, bool canRevert) {
    const std::u16string text = trimmed_caption(fieldText);
    if (const std::optional<CaptionRefusal> refusal = caption_text_refusal(text))
        return CorrectionCommit::refused(refusal->message);
    const std::string typed = to_utf8(text);
    const std::vector<const model::Correction*> touching = corrections(project, group.transcriptId, group.atomIds);
    // This comes before the unchanged test, so a correction whose text equals the recognised words
    // is still taken away when they are committed.
    if (canRevert && touching.size() == 1 && touching.front()->atomIds == group.atomIds &&
        typed == recognizedText(project, group.transcriptId, group.atomIds))
        return CorrectionCommit::reverted({group.transcriptId, group.atomIds});
    if (typed == group.text) return CorrectionCommit::unchanged();
    return CorrectionCommit::corrected(typed);
}

std::vector<std::string> original_caption_atoms(const model::Project* project, const model::TranscriptElement& group) {
    std::vector<std::string> atoms;
    // An atom under two corrections is listed twice; nothing is merged here.
    for (const model::Correction* c : corrections(project, group.transcriptId, group.atomIds))
        atoms.insert(atoms.end(), c->atomIds.begin(), c->atomIds.end());
    return atoms;
}

}  // namespace tessary::app
