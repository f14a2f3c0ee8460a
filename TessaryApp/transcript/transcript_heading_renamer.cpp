/*
 * Renames a clip in place over its heading: headingAt finds the heading under the pointer, begin
 * opens the title editor there, and the committed text goes out through onRenameAsset with the
 * asset's id. The view, layout, snapshot, callbacks and popover are held by reference, so they
 * must outlive this object. The editor is made at the first rename and kept for later ones.
 */
#include "TessaryApp/transcript/transcript_heading_renamer.hpp"

#include <algorithm>

#include <QApplication>
#include <QFont>

#include "QuorvelUI/inline_title_editor.hpp"
#include "TessaryApp/transcript/transcript_layout.hpp"
#include "TessaryApp/transcript/transcript_popover.hpp"

namespace tessary::app {

TranscriptHeadingRenamer::TranscriptHeadingRenamer(QWidget& view, const TranscriptLayout& layout,
                                                   const editor::SnapshotPtr& snapshot,
                                                   const TranscriptCallbacks& callbacks, TranscriptPopover& popover)
    : m_view(view), m_layout(layout), m_snapshot(snapshot), m_callbacks(callbacks), m_popover(popover) {}

// Defined here, where InlineTitleEditor is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
TranscriptHeadingRenamer::~TranscriptHeadingRenamer() = default;

bool TranscriptHeadingRenamer::canRename(int heading) const {
    // The range tests come before the lookup, and an empty id marks a heading that names no asset.
    return m_callbacks.onRenameAsset && heading >= 0 && heading < static_cast<int>(m_layout.headingAssetIDs().size()) &&
           !m_layout.headingAssetIDs()[static_cast<std::size_t>(heading)].empty();
}

std::optional<int> TranscriptHeadingRenamer::headingAt(QPointF point) const {
    if (!m_callbacks.onRenameAsset) return std::nullopt;
    for (int i = 0; i < static_cast<int>(m_layout.headings().size()); ++i)
        if (canRename(i) && m_layout.headingTitleRect(i).contains(point)) return i;
    return std::nullopt;
}

bool TranscriptHeadingRenamer::begin(int heading) {
    if (!canRename(heading) || !m_snapshot) return false;
    const std::string& assetId = m_layout.headingAssetIDs()[static_cast<std::size_t>(heading)];
    // The layout may name an asset that the snapshot does not hold; then nothing opens and the
    // popover stays as it was.
    const auto asset =
        std::ranges::find_if(m_snapshot->project.assets, [&](const model::Asset& a) { return a.id == assetId; });
    if (asset == m_snapshot->project.assets.end()) return false;
    m_popover.close();
    if (!m_editor) {
        m_editor = std::make_unique<ui::InlineTitleEditor>();
        m_editor->on_commit = [this](const QString& id, const QString& text) {
            if (m_callbacks.onRenameAsset) m_callbacks.onRenameAsset(id.toStdString(), text.toStdString());
        };
    }
    const auto& [title, r] = m_layout.headings()[static_cast<std::size_t>(heading)];
    QFont font = QApplication::font();
    font.setPointSizeF(12);
    font.setWeight(QFont::Medium);
    // The width is capped: a title 100 wide gets a field 104 wide, one 400 wide gets 360.
    const QRect frame(static_cast<int>(r.left() - 4), static_cast<int>(r.top() - 4),
                      static_cast<int>(std::min(r.width() + 4, qreal(360))), 22);
    m_editor->begin(QString::fromStdString(assetId), title, QString::fromStdString(asset->name), font, frame, &m_view);
    return true;
}

void TranscriptHeadingRenamer::cancel() {
    if (m_editor) m_editor->cancel();
}

}  // namespace tessary::app
