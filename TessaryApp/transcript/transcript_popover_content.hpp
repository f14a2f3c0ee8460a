#pragma once

#include <optional>
#include <string>

#include "TessaryApp/transcript/models/transcript_editing.hpp"

class QWidget;

namespace tessary::app {

class TranscriptLayout;
class TranscriptPopover;

// What the transcript's popover shows: a caption rule's notice at the item it refused, a cut passage's words
// (with Restore once a click pins it) and the restore of the cut words selected. Restores leave through the view's
// onRestore, or onRestoreMany when only that is set.
class TranscriptPopoverContent {
public:
    // Sets the popover's onClosed: the notice shown is forgotten when it closes.
    TranscriptPopoverContent(QWidget& view, TranscriptEditing& model, const TranscriptCallbacks& callbacks,
                             const TranscriptLayout& layout, TranscriptPopover& popover);
    TranscriptPopoverContent(const TranscriptPopoverContent&) = delete;
    TranscriptPopoverContent& operator=(const TranscriptPopoverContent&) = delete;

    // The rule's sentence at item `item` (at the top left when it is not laid out).
    void showCaptionNotice(const std::string& message, int item);
    [[nodiscard]] const std::optional<std::string>& captionNotice() const { return m_captionNotice; }
    // The cut words of item `item`: a hover's popover, or a click's, pinned, with Restore.
    void showDeletedWords(int item, bool pinned);
    // Restore for the cut passages in the selection, at its end; nothing when none is selected.
    void showRestoreMany();

private:
    QWidget& m_view;
    TranscriptEditing& m_model;
    const TranscriptCallbacks& m_callbacks;
    const TranscriptLayout& m_layout;
    TranscriptPopover& m_popover;
    std::optional<std::string> m_captionNotice;
};

}  // namespace tessary::app
