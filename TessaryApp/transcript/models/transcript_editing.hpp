#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryApp/transcript/models/caption_draft.hpp"
#include "TessaryApp/transcript/models/cue_starts.hpp"
#include "TessaryApp/transcript/models/transcript_caption_commands.hpp"
#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"
#include "TessaryApp/transcript/models/transcript_document.hpp"
#include "TessaryApp/transcript/models/transcript_editing_keys.hpp"
#include "TessaryApp/transcript/models/transcript_input_method.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"
#include "TessaryApp/transcript/models/transcript_preparation.hpp"
#include "TessaryApp/transcript/models/transcript_typing.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::app {

// One clip's colour band beside its words.
struct TranscriptBand {
    std::int64_t tone = 0;
    double top = 0;
    double bottom = 0;
    friend bool operator==(const TranscriptBand&, const TranscriptBand&) = default;
};

// The text model of one transcript view: document, caret, selection and draft.
struct TranscriptEditingState {
    TranscriptDocument document = TranscriptDocument::empty();
    int anchor = 0;
    int caret = 0;
    std::optional<CaptionDraft> draft;
    std::optional<double> goalX;
    std::optional<TextRange> dragUnit;
    std::optional<int> dragAnchor;
    bool seekingFromCaret = false;
    std::optional<int> activeItem;
    std::vector<TranscriptBand> bands;
    CueStarts cueStarts;  // follows the snapshot

    [[nodiscard]] TextRange selection() const { return {std::min(anchor, caret), std::abs(caret - anchor)}; }
};

// The transcript's outgoing interface: every edit leaves through one of these, set by the editor.
struct TranscriptCallbacks {
    std::function<void(double seconds, bool exact)> onSeek;
    std::function<void(std::optional<std::pair<double, double>>)> onSelectionRange;
    std::function<void()> onTypingBegan;
    std::function<void()> onTogglePlayback;
    std::function<void()> onPasteMedia;
    std::function<void(const std::vector<CaptionCorrection>&, std::optional<std::string> actionName)> onCorrectMany;
    std::function<void(const std::string& transcriptId, const std::string& atomId, bool enabled)> onCaptionBreak;
    std::function<void(const std::set<std::string>&)> onSelect;
    std::function<void(const std::vector<std::string>&)> onCut;
    std::function<void(const model::TranscriptElement&, const std::string&)> onCorrect;
    std::function<void(const std::vector<editor::RevertTarget>&)> onRevertCaption;
    std::function<void(const model::TranscriptElement&)> onRestore;
    std::function<void(const std::vector<model::TranscriptElement>&)> onRestoreMany;
    std::function<void(const model::TranscriptElement&, const std::string& edge, double source)> onPause;
    std::function<void(const std::string& assetId, const std::string& title)> onRenameAsset;
};

// What the editing model asks of the view that shows it: geometry, sound and notices. The defaults do nothing,
// so the model runs headless.
class TranscriptEditingHost {
public:
    virtual ~TranscriptEditingHost() = default;
    // The items were laid out again: place them.
    virtual void itemsLaidOut() {}
    // Items first … first + count − 1 became the one item `first` (a caption draft over them opened or its text
    // changed); every other item kept its place in the list. The default places everything again.
    virtual void itemsReplaced(int /*first*/, int /*count*/) { itemsLaidOut(); }
    virtual void beep() {}
    // A caption rule refused an edit: show its sentence at the item.
    virtual void showCaptionNotice(const std::string& /*message*/, int /*item*/) {}
    // The caret, the selection or a draft changed: redraw, move the caret, tell assistive clients.
    virtual void selectionChanged() {}
    // Bring the caret into view, grown by the margins.
    virtual void scrollCaretIntoView(double /*dx*/, double /*dy*/) {}
};

// An item position: an element id and an offset into its run; survives rebuilding the document.
struct ItemPosition {
    std::string id;
    int offset = 0;
    friend bool operator==(const ItemPosition&, const ItemPosition&) = default;
};

// The transcript editor's rules without the window: what typing, deleting, Return, hiding in captions,
// following the playhead and replacing mean for the shown snapshot, and which callback each sends.
class TranscriptEditing {
public:
    TranscriptEditing(TranscriptCallbacks& callbacks, TranscriptEditingHost& host);

    TranscriptEditingState editing;
    TranscriptItems items;  // laid out, in display order; item i owns run i
    std::set<std::string> selectedIDs;
    std::set<std::string> selectedDeletedIDs;
    std::optional<std::string> focusedID;
    double playhead = 0;

    [[nodiscard]] const std::shared_ptr<const model::Snapshot>& snapshot() const { return m_snapshot; }
    [[nodiscard]] const model::Project* project() const { return m_snapshot ? &m_snapshot->project : nullptr; }
    // Installs a snapshot: a new revision drops what it settled (committed draft, vanished ids), then lays out.
    void setSnapshot(std::shared_ptr<const model::Snapshot> snapshot);
    // Takes what was prepared for a snapshot about to be installed; the next layout of that snapshot uses it, any
    // other layout lets it go. Gives the same items, marks and document as preparing nothing.
    void adopt(TranscriptPreparation prepared) { m_prepared = std::move(prepared); }
    // Lays the items out again, keeping caret and anchor on their items.
    void relayout();
    // The same with the anchor and the caret put at the given item positions (at the playhead for none).
    void relayout(const std::optional<ItemPosition>& anchor, const std::optional<ItemPosition>& caret);
    // Shows the draft over items first … last in place: the document keeps its characters outside them and only
    // the draft's item is placed again, so a keystroke costs its line, not the transcript.
    void showDraftInPlace(int first, int last);

    // What the last layout kept of the one before it: for each item, the index of the earlier item it continues
    // when that one took the same room (same kind and text, a pause of the same shape), so a view may keep its
    // measured size; -1 otherwise. `previousCount` is how many items the earlier layout had.
    struct LayoutReuse {
        std::vector<int> sameAs;
        std::size_t previousCount = 0;
    };
    [[nodiscard]] const LayoutReuse& layoutReuse() const { return m_reuse; }

    // The words a transcript word shows: its text, or the recognised words of a word hidden from captions.
    [[nodiscard]] std::u16string displayText(const model::TranscriptElement& element) const;
    [[nodiscard]] std::optional<int> draftItemIndex() const;
    [[nodiscard]] bool hasOpenDraft() const { return editing.draft && !editing.draft->committed; }

    [[nodiscard]] std::optional<ItemPosition> itemPosition(int index) const;
    [[nodiscard]] std::optional<int> characterIndex(const std::optional<ItemPosition>& position) const;
    // The character at `offset` into item `item` (none for none, or past the runs).
    [[nodiscard]] std::optional<int> characterIndex(std::optional<int> item, int offset) const;

    // The one way the selection changes: publishes selected ids, the time range and (when asked) a seek.
    void select(int anchor, int caret, bool seek, bool exact, bool scroll);
    // Selection from `selectedIDs` after the editor assigned them.
    void selectSelectedItems();
    void reportSelectionRange();

    // Typing, composing and pasting: the caption draft they open, its text, and its sending or discarding.
    [[nodiscard]] TranscriptTyping& typing() { return m_typing; }
    [[nodiscard]] const TranscriptTyping& typing() const { return m_typing; }

    // The input method's side: commit, preedit, and the composing range in document positions.
    [[nodiscard]] TranscriptInputMethod& input() { return m_input; }
    [[nodiscard]] const TranscriptInputMethod& input() const { return m_input; }

    // Delete, Backspace, Return and Escape.
    [[nodiscard]] TranscriptEditingKeys& keys() { return m_keys; }
    // The selected words as plain text (copy and cut write it).
    [[nodiscard]] std::u16string selectedPlainText() const;

    // The caption commands over the selection: hide or show in captions, use original, restore, caption break.
    [[nodiscard]] TranscriptCaptionCommands& captions() { return m_captions; }
    [[nodiscard]] const TranscriptCaptionCommands& captions() const { return m_captions; }
    // The item of the focused id, when it is laid out.
    [[nodiscard]] std::optional<int> focusedItem() const { return focusedID ? itemIndexOf(*focusedID) : std::nullopt; }

    void setPlayhead(double seconds);
    bool selectSentence();
    void selectAll();

    // Find and replace: each range's replacement becomes a correction of its whole caption group; all of them
    // leave as one edit named "Replace" or "Replace All". False (with a beep) when nothing could be replaced.
    bool replaceMatches(const std::vector<TextRange>& ranges, const std::vector<std::u16string>& replacements,
                        bool replacingAll);

    // True while the selection publishes its ids: an assignment of `selectedIDs` from `onSelect` does not move
    // the text selection again.
    bool isSelecting = false;
    // Set by the view while it lays out or when a drag or popover state must stop the caret following playback.
    bool pointerBusy = false;

private:
    [[nodiscard]] const TranscriptDocument::Run& run(int index) const {
        return editing.document.runs()[static_cast<std::size_t>(index)];
    }
    [[nodiscard]] const model::TranscriptElement& item(int index) const {
        return items[static_cast<std::size_t>(index)];
    }
    [[nodiscard]] std::optional<int> itemIndexOf(const std::string& id) const;
    // The items whose document text changed, from `first`: `count` in the earlier numbering became `replacement`;
    // `whole` when the document must be built again.
    struct ItemChange {
        int first = 0;
        int count = 0;
        int replacement = 0;
        bool whole = true;
    };
    // Makes the next elements (the snapshot's own, and `draft` when a draft shows) the items, without copying
    // them; notes which items kept their room (the longest runs of equal ids at the front and the back, the rest
    // matched by id) and which runs read differently.
    // `compared` is their comparison with the items, made ahead, when it holds for them.
    ItemChange installItems(std::vector<const model::TranscriptElement*> next,
                            std::shared_ptr<const model::TranscriptElement> draft,
                            std::optional<ItemComparison> compared = std::nullopt);
    // Brings the document to the items: the prepared one when given, rebuilt, or the changed runs replaced and
    // every run given its new times.
    void updateDocument(const ItemChange& change, std::optional<TranscriptDocument> prepared);
    void placeCaret(const std::optional<ItemPosition>& anchor, const std::optional<ItemPosition>& caret);
    void publishSelection(const std::set<std::string>& selected, const std::set<std::string>& deleted);
    // Whether the focused item is among a new snapshot's elements, told by the preparation for it without a pass
    // over every element; none when it cannot tell.
    [[nodiscard]] std::optional<bool> preparedFocusKept() const;

    TranscriptCallbacks& m_callbacks;
    TranscriptEditingHost& m_host;
    TranscriptCaptionCommands m_captions{*this, m_callbacks, m_host};
    TranscriptInputMethod m_input{*this, m_host};
    TranscriptTyping m_typing{*this, m_callbacks, m_host};
    TranscriptEditingKeys m_keys{*this, m_callbacks, m_host};
    std::shared_ptr<const model::Snapshot> m_snapshot;
    LayoutReuse m_reuse;
    std::optional<TranscriptPreparation> m_prepared;
};

}  // namespace tessary::app
