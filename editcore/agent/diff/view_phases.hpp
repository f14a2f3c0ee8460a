#pragma once

// The phases of applying an edited view after the word phase; shared by the files of this folder only.

#include <string_view>
#include <unordered_map>
#include <utility>

#include "editcore/agent/diff/edited_view.hpp"
#include "editcore/agent/diff/parse_view.hpp"
#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/project_view.hpp"

namespace tessary::agent::diff::detail {

// The sentences of a view by alias, each the first of that alias clip by clip, with the clip it is in: every say
// line of an edited view looks its sentence up, and a long view has thousands. Holds pointers into the view.
class SentenceIndex {
public:
    explicit SentenceIndex(const view::ProjectView& view);
    [[nodiscard]] const view::ViewSentence* sentence(std::string_view alias) const;
    [[nodiscard]] const view::ViewClip* clip_of(std::string_view alias) const;

private:
    std::unordered_map<std::string_view, std::pair<const view::ViewSentence*, const view::ViewClip*>> m_by_alias;
};

// The clip blocks as the wanted arrangement of the main sequence, committed; its refusal ends the edit. The
// refusal names the say line it is about, else `clips_line` (where the clips list starts). `index` is of `start`.
[[nodiscard]] std::expected<void, std::string> arrange_clips(plan::Plan& plan, const view::ProjectView& start,
                                                             const SentenceIndex& index,
                                                             const std::vector<EditedClip>& clips,
                                                             std::uint32_t clips_line, Applied& applied);

// A changed title and captions switch; failures are appended to `errors`, each with the line of its entry
// (`project_line` for one not read from text).
void title_and_captions(plan::Plan& plan, const view::ProjectView& start, const parse::Value& project,
                        std::uint32_t project_line, Messages& errors, Applied& applied);

// Texts added, changed and removed as the texts list says (left alone, with a note, when there is no list), each
// value judged against `start`, the view the edited text was made from. A failure names the line of its text
// entry; a removal's, the line of the list.
void apply_texts(plan::Plan& plan, const view::ProjectView& start, const parse::Value& project,
                 std::uint32_t project_line, Messages& errors, Applied& applied, Applied& notes);

// Media overlays of the start view that the overlays list no longer names removed (left alone, with a note,
// when there is no list). Parts that a clip split of this edit made are not in the file and stay. A failure
// names the line of the list.
void apply_overlays(plan::Plan& plan, const view::ProjectView& start, const parse::Value& project,
                    std::uint32_t project_line, Messages& errors, Applied& applied, Applied& notes);

}  // namespace tessary::agent::diff::detail
