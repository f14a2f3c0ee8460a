/*
 * Decides which name a source goes by and carries a typed name to the pane's onRename. The field
 * over a tile and the footer's field both end in applyTitle, which drops a text that changes
 * nothing. The stored titles are not touched there: a new one takes effect when setAssetTitles
 * brings the whole map back, which refreshes the tiles and the footer. The footer's text is left
 * alone while it has the focus, so an update cannot overwrite what is being typed.
 */
#include "TessaryApp/library/library_titles.hpp"

#include <utility>

#include <QLabel>
#include <QLineEdit>

#include "QuorvelUI/core/custom_title.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/library/library_grid.hpp"
#include "TessaryApp/library/library_tile_view.hpp"
#include "TessaryApp/library/library_view.hpp"

namespace tessary::app {

LibraryTitles::LibraryTitles(LibraryView& pane) : m_pane(pane), m_name(new QLineEdit(&pane)) {
    m_rowTitleEditor.on_commit = [this](const QString& assetID, const QString& text) {
        applyTitle(assetID.toStdString(), text);
    };
    // The selected source's name: what is typed there renames the video in this project, not its file.
    m_name->setAccessibleName(QStringLiteral("Video name"));
    m_name->setPlaceholderText(QStringLiteral("Video name"));
    m_name->setAccessibleDescription(QStringLiteral("Rename this video in Tessary. The original file keeps its name."));
    QFont nameFont = pane.font();
    nameFont.setPixelSize(13);
    nameFont.setWeight(QFont::DemiBold);
    m_name->setFont(nameFont);
    m_name->setMinimumWidth(0);
    // Fires on Return and also when the field loses the focus, so leaving the field commits too.
    QObject::connect(m_name, &QLineEdit::editingFinished, &pane, [this] { commitName(); });
    QObject::connect(m_name, &QLineEdit::textEdited, &pane, [this] { m_pane.interaction().note(); });
}

void LibraryTitles::setAssetTitles(std::map<std::string, std::string> titles) {
    if (titles == m_titles) return;
    m_titles = std::move(titles);
    const std::vector<project::LibraryItem>& items = m_pane.items();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (LibraryTileView* tile = m_pane.tileView(int(i))) m_pane.configure(*tile, items[i]);
    if (m_shownAssetID && !m_name->hasFocus())
        if (const project::LibraryItem* shown = m_pane.find(*m_shownAssetID)) m_name->setText(title(shown->asset));
}

QString LibraryTitles::title(const model::Asset& asset) const {
    if (auto found = m_titles.find(asset.id); found != m_titles.end()) return QString::fromStdString(found->second);
    return QString::fromStdString(asset.fileDisplayName());
}

bool LibraryTitles::beginRowRename(int index) {
    LibraryTileView* tile = m_pane.tileView(index);
    // This check also guards the index: items() is read at it only once a tile was found there.
    if (!tile) return false;
    const model::Asset& asset = m_pane.items()[std::size_t(index)].asset;
    LibraryGrid* grid = m_pane.grid();
    // The editor is a child of the grid, so the label's place is mapped from the tile to the grid,
    // then widened by 2 on every side.
    const QRect frame =
        QRect(tile->mapTo(grid, tile->name()->geometry().topLeft()), tile->name()->size()).adjusted(-2, -2, 2, 2);
    m_rowTitleEditor.begin(qt(asset.id), title(asset), qt(asset.fileDisplayName()), tile->name()->font(), frame, grid);
    return true;
}

void LibraryTitles::applyTitle(const std::string& assetID, const QString& text) {
    const project::LibraryItem* item = m_pane.find(assetID);
    if (!item) return;
    // None when the text stands for no custom title: for clip.mp4 both "clip" and an empty text
    // give none, while " Street" gives "Street".
    const std::optional<std::string> custom = ui::custom_title(text.toStdString(), item->asset.name);
    // Done before the comparison below, so a text that changes nothing still falls back to its
    // tidy form.
    if (m_shownAssetID == assetID && !m_name->hasFocus())
        m_name->setText(custom ? qt(*custom) : qt(item->asset.fileDisplayName()));
    const auto current = m_titles.find(assetID);
    const std::optional<std::string> now =
        current == m_titles.end() ? std::nullopt : std::optional<std::string>(current->second);
    if (custom == now) return;
    // The text leaves as typed, spaces included; the trimmed form serves only the comparison and
    // the field.
    if (m_pane.onRename) m_pane.onRename(assetID, text.toStdString());
}

void LibraryTitles::showSource(const project::LibraryItem* item) {
    m_shownAssetID = item ? std::optional(item->asset.id) : std::nullopt;
    // onRename is looked at only now, so a handler set later does not enable the field until the
    // next call.
    m_name->setEnabled(item != nullptr && m_pane.onRename != nullptr);
    if (!m_name->hasFocus()) m_name->setText(item ? title(item->asset) : QString());
    m_name->setToolTip(item ? QStringLiteral("Click to rename. Original file: ") + qt(item->asset.name) : QString());
}

void LibraryTitles::reset() {
    m_rowTitleEditor.cancel();
    m_pane.grid()->cancelPendingRename();
    if (m_name->hasFocus()) {
        // Leaving the field ends its edit: the old project's source is not renamed.
        m_nameCancelled = true;
        // clearFocus emits editingFinished before it returns, so commitName runs inside this call
        // and sees the flag. The shown id is still set at that point and would otherwise let the
        // rename through.
        m_name->clearFocus();
        m_nameCancelled = false;
    }
    m_titles.clear();
    m_shownAssetID.reset();
}

void LibraryTitles::commitName() {
    if (m_nameCancelled || !m_shownAssetID || !m_pane.onRename) return;
    applyTitle(*m_shownAssetID, m_name->text());
}

}  // namespace tessary::app
