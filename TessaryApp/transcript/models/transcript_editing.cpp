/*
 * Keeps the items, the document, the caret and the selection of one transcript in step as
 * snapshots, drafts, selections and playhead times arrive. A new snapshot goes through relayout,
 * which installs the items, brings the document to them, tells the host and then puts the caret
 * back by item id and offset. The steps rely on item i owning run i, so items and document have to
 * change together. Selection changes made by position go through select, which settles an open
 * draft, publishes ids and may seek. Corrections are not applied here: they leave through the
 * callbacks.
 */
#include "TessaryApp/transcript/models/transcript_editing.hpp"

#include "TessaryApp/transcript/models/caption_draft.hpp"
#include "TessaryApp/transcript/models/detail/transcript_reading.hpp"
#include "TessaryApp/transcript/models/transcript_playhead.hpp"
#include "TessaryApp/transcript/models/transcript_replacement.hpp"
#include "TessaryApp/transcript/models/transcript_selection.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tessary::app {
namespace {

using detail::compare_items;
using detail::elements_by_clip;
using detail::shown_text;
using detail::text_changed;
using detail::update_document;

}  // namespace

// Both arguments are kept by reference and so must outlive this object.
TranscriptEditing::TranscriptEditing(TranscriptCallbacks& callbacks, TranscriptEditingHost& host)
    : m_callbacks(callbacks), m_host(host) {}

// A linear search over the items, giving the first match; callers on long transcripts should look
// an id up once and keep the index.
std::optional<int> TranscriptEditing::itemIndexOf(const std::string& id) const {
    const auto found = std::ranges::find_if(items, [&](const model::TranscriptElement& e) { return e.id == id; });
    if (found == items.end()) return std::nullopt;
    return static_cast<int>(found - items.begin());
}

void TranscriptEditing::setSnapshot(std::shared_ptr<const model::Snapshot> snapshot) {
    const std::shared_ptr<const model::Snapshot> previous = std::exchange(m_snapshot, std::move(snapshot));
    // Two absent snapshots count as the same revision. The draft and the kept ids are settled only
    // when project or revision differ, but the layout below runs in either case.
    const bool sameRevision =
        (!previous && !m_snapshot) || (previous && m_snapshot && previous->project.id == m_snapshot->project.id &&
                                       previous->project.revision == m_snapshot->project.revision);
    if (!sameRevision) {
        if (m_snapshot) {
            // Must come before relayout, which merges whatever draft is still open into the new
            // items.
            reconcile_draft(editing.draft, *m_snapshot);
        } else {
            editing.draft.reset();
        }
        std::set<std::string> stillDeleted;
        // The prepared comparison can answer for the focused id alone. With cut passages selected,
        // or when it cannot tell, kept_selection looks through the new elements instead.
        const std::optional<bool> focusKept = selectedDeletedIDs.empty() ? preparedFocusKept() : std::nullopt;
        bool focusStays = focusKept.value_or(false);
        if (m_snapshot && !focusKept && (!selectedDeletedIDs.empty() || focusedID)) {
            KeptSelection kept =
                kept_selection(m_snapshot->renderPlan.transcriptParts().elements, selectedDeletedIDs, focusedID);
            stillDeleted = std::move(kept.deleted);
            focusStays = kept.focusStays;
        }
        // With no snapshot nothing was collected, so the selected cut passages are emptied and the
        // focus is dropped.
        selectedDeletedIDs = std::move(stillDeleted);
        if (!focusStays) focusedID.reset();
    }
    relayout();
}

// Valid only between the snapshot exchange and relayout: m_snapshot is already the new one while
// `items` still holds the earlier elements, and relayout uses up m_prepared.
std::optional<bool> TranscriptEditing::preparedFocusKept() const {
    if (!focusedID || !m_prepared || m_prepared->snapshot != m_snapshot || !m_prepared->comparison) return std::nullopt;
    const ItemComparison& compared = *m_prepared->comparison;
    // The list of vanished ids says something about the focus only if it was made against the very
    // items still shown.
    if (!compared.gone || !compared.earlier.showsTheSame(items)) return std::nullopt;
    // The focused item is mostly the one at the caret: found there, it is among the items compared.
    const std::optional<int> at = editing.document.runIndex(editing.caret);
    if (!at || static_cast<std::size_t>(*at) >= items.size() || item(*at).id != *focusedID) return std::nullopt;
    return std::ranges::find(*compared.gone, *focusedID) == compared.gone->end();
}

// Positions are taken as item id and offset while the earlier document is still in place; plain
// character indexes would mean something else after the layout.
void TranscriptEditing::relayout() { relayout(itemPosition(editing.anchor), itemPosition(editing.caret)); }

void TranscriptEditing::relayout(const std::optional<ItemPosition>& anchor, const std::optional<ItemPosition>& caret) {
    // Taken out whatever happens next, so a preparation serves one layout at most and one for
    // another snapshot is never kept for later.
    std::optional<TranscriptPreparation> prepared = std::exchange(m_prepared, std::nullopt);
    if (prepared && (!m_snapshot || prepared->snapshot != m_snapshot)) prepared.reset();
    std::vector<const model::TranscriptElement*> ordered;
    if (prepared)
        ordered = std::move(prepared->ordered);
    else if (m_snapshot)
        ordered = elements_by_clip(m_snapshot->renderPlan.transcriptParts());
    // Compared by snapshot, so a layout caused by a draft or a repeated call keeps the cue starts
    // it has.
    if (editing.cueStarts.snapshot() != m_snapshot)
        editing.cueStarts = prepared ? std::move(prepared->cueStarts) : CueStarts(m_snapshot);
    std::shared_ptr<const model::TranscriptElement> merged;
    if (editing.draft) merged = show_draft_in(ordered, *editing.draft);
    // The prepared document, and the comparison with the items shown, read the elements with no draft open.
    std::optional<TranscriptDocument> document;
    std::optional<ItemComparison> compared;
    if (prepared && !merged && !editing.draft) {
        document = std::move(prepared->document);
        compared = std::move(prepared->comparison);
    }
    // Runs before the document is updated because it compares new text with the characters of the
    // earlier document.
    const ItemChange change = installItems(std::move(ordered), std::move(merged), std::move(compared));
    // The document first: the host places the items by its runs, which hold each one's kind and clip side by side.
    updateDocument(change, std::move(document));
    m_host.itemsLaidOut();
    // After the host has placed the items, since this ends in selectionChanged, where a view moves
    // its caret.
    placeCaret(anchor, caret);
}

// An open draft's item carries the id of the draft's first element and its text is shown as typed;
// any other element reads as shown_text decides for the project. A draft must hold at least one
// id.
std::u16string TranscriptEditing::displayText(const model::TranscriptElement& element) const {
    if (editing.draft && editing.draft->ids.front() == element.id) return to_utf16(element.text);
    return shown_text(project(), element);
}

TranscriptEditing::ItemChange TranscriptEditing::installItems(std::vector<const model::TranscriptElement*> next,
                                                              std::shared_ptr<const model::TranscriptElement> draft,
                                                              std::optional<ItemComparison> compared) {
    const std::size_t oldCount = items.size();
    const std::size_t newCount = next.size();
    ItemChange change;
    // If runs and earlier items differ in number, an item's index no longer names its run, so the
    // document cannot be patched and is built again.
    change.whole = editing.document.runs().size() != oldCount;
    // A comparison made ahead is used only if it was made against the items still shown and has
    // one entry for each new item; otherwise it is made here.
    if (!compared || !compared->earlier.showsTheSame(items) || compared->sameAs.size() != newCount) {
        // A kept item whose run reads differently widens the document's change.
        compared = compare_items(
            items, next, [&](std::size_t old, const model::TranscriptElement& a, const model::TranscriptElement& b) {
                // The argument of value_or is evaluated even when text_changed has an answer.
                // `change.whole` therefore has to stand first: it keeps run(old) from being read
                // when the runs do not match the items.
                return text_changed(a, b).value_or(
                    change.whole || displayText(b) != editing.document.text(run(static_cast<int>(old)).range));
            });
    }
    m_reuse.previousCount = oldCount;
    m_reuse.sameAs = std::move(compared->sameAs);
    // The earlier items (and the snapshot and draft they show) stay alive until every comparison is made.
    items = TranscriptItems(m_snapshot, std::move(draft), std::move(next));
    change.first = static_cast<int>(compared->firstChanged);
    // With 10 earlier and 9 new items, firstChanged 3 and unchangedBack 5, the change is 10 − 5 −
    // 3 = 2 runs from index 3, replaced by 9 − 5 − 3 = 1. The sums are unsigned, so the unchanged
    // front and back must not overlap in either list.
    change.count = static_cast<int>(oldCount - compared->unchangedBack - compared->firstChanged);
    change.replacement = static_cast<int>(newCount - compared->unchangedBack - compared->firstChanged);
    return change;
}

void TranscriptEditing::updateDocument(const ItemChange& change, std::optional<TranscriptDocument> prepared) {
    // The prepared document reads as the items do: taken as it is, even for a change of a few runs.
    if (prepared) {
        editing.document = std::move(*prepared);
        return;
    }
    // Reads the new items through displayText, the same function the comparison used, so a run
    // judged unchanged also holds the text a rebuild would give it.
    update_document(editing.document, items, change.first, change.count, change.replacement, change.whole,
                    [&](const model::TranscriptElement& e) { return displayText(e); });
}

// Needs an open draft and valid indexes with first <= last. Neither the caret nor the anchor is
// moved here, although later characters may shift.
void TranscriptEditing::showDraftInPlace(int first, int last) {
    const auto f = static_cast<std::size_t>(first);
    // Built while items first and last are still the earlier ones, as both are read for it. Its
    // times go into the document before the element is moved into the items.
    auto merged = std::make_shared<const model::TranscriptElement>(
        draft_element(*editing.draft, items[f], items[static_cast<std::size_t>(last)]));
    editing.document.replaceRuns(first, last, editing.draft->text, merged->timeline.start.seconds(),
                                 merged->timeline.end.seconds());
    items.replaceWithDraft(f, static_cast<std::size_t>(last), std::move(merged));
    // Runs after the draft may have new indexes, so the highlighted item is looked up again; just
    // that part of the result is used.
    editing.activeItem = follow_playhead(editing.document, editing.caret, playhead, false).activeItem;
    // For items 4 to 6 the host hears (4, 3): three items became item 4.
    m_host.itemsReplaced(first, last - first + 1);
}

std::optional<int> TranscriptEditing::draftItemIndex() const {
    if (!editing.draft) return std::nullopt;
    return itemIndexOf(editing.draft->ids.front());
}

// A run at 6 gives index 9 the offset 3. An index on the separator after a run gives the run's
// full length, which puts the caret back at the word's end.
std::optional<ItemPosition> TranscriptEditing::itemPosition(int index) const {
    const std::optional<int> r = editing.document.runIndex(index);
    if (!r || *r >= static_cast<int>(items.size())) return std::nullopt;
    return ItemPosition{item(*r).id, index - run(*r).range.location};
}

std::optional<int> TranscriptEditing::characterIndex(const std::optional<ItemPosition>& position) const {
    if (!position) return std::nullopt;
    return characterIndex(itemIndexOf(position->id), position->offset);
}

std::optional<int> TranscriptEditing::characterIndex(std::optional<int> item, int offset) const {
    if (!item || *item >= static_cast<int>(editing.document.runs().size())) return std::nullopt;
    // The item may have become shorter: offset 7 in a run at 20 that now has 5 characters gives
    // 25, its end, rather than a place in the next run.
    return run(*item).range.location + std::min(run(*item).range.length, offset);
}

void TranscriptEditing::placeCaret(const std::optional<ItemPosition>& anchor,
                                   const std::optional<ItemPosition>& caret) {
    const TranscriptDocument& document = editing.document;
    // A word selected whole holds the anchor and the caret: its item is looked for once (a cut one through every
    // item of a long transcript).
    const std::optional<int> caretItem = caret ? itemIndexOf(caret->id) : std::nullopt;
    // When the caret's item is gone, or none was given, the position comes from the playhead.
    const int c = characterIndex(caretItem, caret ? caret->offset : 0).value_or(document.index(playhead));
    // The caret is moved out of a cut passage, while the anchor below is merely held within the
    // text. An anchor whose item vanished falls back to the caret's position before that move.
    editing.caret = document.validCaret(c);
    editing.anchor = editing.caret;
    if (anchor) {
        const std::optional<int> anchorItem = caret && anchor->id == caret->id ? caretItem : itemIndexOf(anchor->id);
        editing.anchor = std::clamp(characterIndex(anchorItem, anchor->offset).value_or(c), 0, document.length());
    }
    editing.activeItem = follow_playhead(editing.document, editing.caret, playhead, false).activeItem;
    // Host and time range are told, but the selected ids are not published again: onSelect is left
    // to publishSelection.
    m_host.selectionChanged();
    reportSelectionRange();
}

void TranscriptEditing::select(int anchor, int caret, bool seek, bool exact, bool scroll) {
    if (hasOpenDraft()) {
        if (const std::optional<int> d = draftItemIndex(); d && *d < static_cast<int>(editing.document.runs().size())) {
            const TextRange r = run(*d).range;
            const auto outside = [&](int i) { return i < r.location || i > r.end(); };
            // Both edges of the draft's run count as inside, so moving within the typed text keeps
            // the draft open. Leaving it commits first, and if the commit is refused the selection
            // stays where it was.
            if ((outside(anchor) || outside(caret)) && !m_typing.commitDraft()) return;
        }
    }
    const TranscriptDocument& document = editing.document;
    // Clamped after the commit, which may have changed the document's length.
    editing.anchor = std::clamp(anchor, 0, document.length());
    editing.caret = std::clamp(caret, 0, document.length());
    const SelectedIDs ids = selected_ids(document, items, editing.selection());
    // Without a run at the caret the focus stays on its earlier item.
    if (const std::optional<int> r = document.runIndex(editing.caret)) focusedID = item(*r).id;
    publishSelection(ids.selected, ids.deleted);
    if (scroll) m_host.scrollCaretIntoView(8, 10);
    if (seek && m_callbacks.onSeek) {
        // Raised around the callback so that a setPlayhead called from within it does not count as
        // idle and pull the caret away from where it was just put.
        editing.seekingFromCaret = true;
        m_callbacks.onSeek(document.time(editing.caret), exact);
        editing.seekingFromCaret = false;
    }
}

// Both id sets are stored before onSelect runs, so a receiver that reads them back sees the new
// selection.
void TranscriptEditing::publishSelection(const std::set<std::string>& selected, const std::set<std::string>& deleted) {
    selectedIDs = selected;
    selectedDeletedIDs = deleted;
    isSelecting = true;
    if (m_callbacks.onSelect) m_callbacks.onSelect(selectedIDs);
    isSelecting = false;
    m_host.selectionChanged();
    reportSelectionRange();
}

// The opposite direction of select: ids become a text range, and onSelect is not called, so the
// editor does not get its own assignment back.
void TranscriptEditing::selectSelectedItems() {
    selectedDeletedIDs.clear();
    std::vector<int> chosen;
    for (std::size_t i = 0; i < items.size() && i < editing.document.runs().size(); ++i)
        if (selectedIDs.contains(items[i].id)) chosen.push_back(static_cast<int>(i));
    if (chosen.empty()) {
        editing.anchor = editing.caret;
    } else {
        // One range from the first chosen item to the last: with items 2 and 5 chosen, the text of
        // 3 and 4 is highlighted too. With none chosen the selection collapses at the caret.
        editing.anchor = run(chosen.front()).range.location;
        editing.caret = run(chosen.back()).range.end();
    }
    m_host.selectionChanged();
    if (!chosen.empty()) m_host.scrollCaretIntoView(8, 40);
    reportSelectionRange();
}

void TranscriptEditing::reportSelectionRange() {
    if (!m_callbacks.onSelectionRange) return;
    const TextRange s = editing.selection();
    // A bare caret reports no range, not a range of zero length.
    if (s.length < 1) {
        m_callbacks.onSelectionRange(std::nullopt);
        return;
    }
    m_callbacks.onSelectionRange(std::pair{editing.document.time(s.location), editing.document.time(s.end())});
}

std::u16string TranscriptEditing::selectedPlainText() const { return editing.document.plainText(editing.selection()); }

void TranscriptEditing::setPlayhead(double seconds) {
    playhead = seconds;
    // The caret follows playback only while nothing else claims it: no seek from the caret, draft,
    // selected text, drag or busy pointer. The highlighted item is updated regardless.
    const bool idle = !editing.seekingFromCaret && !editing.draft && editing.selection().length == 0 &&
                      !editing.dragAnchor && !pointerBusy;
    const PlayheadFollow follow = follow_playhead(editing.document, editing.caret, playhead, idle);
    const bool highlightMoved = follow.activeItem != editing.activeItem;
    editing.activeItem = follow.activeItem;
    if (!follow.caret) {
        // Playhead updates that change neither caret nor highlight end here without a redraw.
        if (highlightMoved) m_host.selectionChanged();
        return;
    }
    // Both ends move together, which keeps the selection empty and the next update idle. Going
    // through select instead would send ids and could seek in answer to playback.
    editing.anchor = editing.caret = *follow.caret;
    if (const std::optional<int> at = editing.document.runIndex(*follow.caret)) focusedID = item(*at).id;
    m_host.selectionChanged();
    m_host.scrollCaretIntoView(8, 40);
}

bool TranscriptEditing::selectSentence() {
    const std::optional<TextRange> r = editing.document.sentenceRange(editing.caret);
    if (!r) {
        m_host.beep();
        return false;
    }
    // The caret goes to the sentence's end, so the seek goes to the time there, not to its
    // beginning.
    select(r->location, r->end(), true, true, true);
    return true;
}

bool TranscriptEditing::replaceMatches(const std::vector<TextRange>& ranges,
                                       const std::vector<std::u16string>& replacements, bool replacingAll) {
    const std::vector<CaptionCorrection> corrections =
        replacement_corrections(editing.document, items, ranges, replacements);
    if (corrections.empty()) {
        m_host.beep();
        return false;
    }
    // Counted by matches, not corrections: two matches that yield a single correction are still
    // named "Replace All".
    const std::string actionName = ranges.size() >= 2 || replacingAll ? "Replace All" : "Replace";
    if (m_callbacks.onCorrectMany) m_callbacks.onCorrectMany(corrections, actionName);
    return true;
}

void TranscriptEditing::selectAll() {
    if (editing.document.runs().empty()) return;
    // Neither seeks nor scrolls, so playback and the view stay put though the caret is now at the
    // text's end.
    select(0, editing.document.length(), false, true, false);
}

}  // namespace tessary::app
