/*
 * Turns a library item into the words, badge and tooltip of its tile, then writes them into the
 * widget. The status text is worked out first and steers the rest: the badge and the description
 * both compare it with "Ready", and the filling step reads a closing ellipsis as a running state.
 * Rewording a status can therefore change a badge or start a spinner.
 */
#include "TessaryApp/library/library_tile_content.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include <QStringList>

#include "TessaryApp/kit/models/editor_style_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/library/library_source_kind.hpp"
#include "TessaryApp/library/library_tile_view.hpp"
#include "TessaryApp/library/models/library_source_facts.hpp"

namespace tessary::app {

// The first match wins, and trouble with the file is checked before the kind of source: a missing
// camera original reads "File unavailable", not "Prepare in Insta360 Studio".
QString library_status_text(const project::LibraryItem& item, const std::vector<project::LibraryItem>& shown) {
    if (item.state == "failed") return QStringLiteral("Couldn’t read file details");
    if (item.state == "missing") return QStringLiteral("File unavailable");
    if (item.state == "sourceChanged") return QStringLiteral("File changed");
    if (item.state == "cancelled") return QStringLiteral("Stopped before finishing");
    if (is_camera_original(item) && item.preparedAssetId) {
        const std::optional<std::string> prepared = prepared_name(item, shown);
        // A link whose name is absent or empty still counts as linked and gets the general wording
        // below.
        if (prepared && !prepared->empty()) return QStringLiteral("Linked: ") + qt(*prepared);
        return QStringLiteral("Prepared video linked");
    }
    if (is_camera_original(item)) return QStringLiteral("Prepare in Insta360 Studio");
    // Camera originals have returned by now, so a queued one keeps its prepare or linked text
    // instead of "Getting ready…".
    static const std::string working[] = {"identifying", "queued", "metadata", "analyzing", "paused"};
    if (std::ranges::find(working, item.state) != std::end(working)) return QStringLiteral("Getting ready…");
    if (item.state == "preparing") return QStringLiteral("Preparing…");
    // A state not named above also ends up here and reads as ready.
    return QStringLiteral("Ready");
}

// `status` has to be the text `library_status_text` gave for the same item, since the item's state
// picks the first badges and the text decides the last ones. None means the tile shows no badge.
std::optional<LibraryStatusBadge> library_status_badge(const project::LibraryItem& item, const QString& status) {
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    if (item.state == "failed" || is_unreachable_source(item))
        return LibraryStatusBadge{status, warning, QColor(0xff, 0x3b, 0x30)};
    if (item.state == "cancelled") return LibraryStatusBadge{status, warning, QColor(0xff, 0x95, 0x00)};
    if (is_camera_original(item)) return LibraryStatusBadge{status, QStringLiteral("camera.aperture"), Qt::white};
    if (status == QStringLiteral("Ready")) return std::nullopt;
    // Only "Getting ready…" and "Preparing…" get this far.
    return LibraryStatusBadge{status, QStringLiteral("waveform"), Qt::white};
}

// A 360° video that is ready gets its clock and "360°" in the description, and the same two in
// reverse order, with the shorter clock, as its length. A still image has words in place of both
// clocks.
LibraryTileTexts library_tile_texts(const project::LibraryItem& item, const std::vector<project::LibraryItem>& shown,
                                    const QString& name, bool customTitled, bool placeable,
                                    const LibraryTranscription* transcription) {
    const model::Asset& asset = item.asset;
    const bool still = asset.kind == "image";
    const double seconds = asset.duration.seconds();
    LibraryTileTexts texts;
    texts.name = name;
    texts.status = library_status_text(item, shown);
    texts.badge = library_status_badge(item, texts.status);

    QStringList facts{still ? QStringLiteral("Still image") : qt(EditorStyle::preciseClock(seconds))};
    if (is_sphere_source(item)) facts << QStringLiteral("360°");
    QStringList tip;
    if (customTitled)
        tip << name << QStringLiteral("File: ") + qt(asset.name);
    else
        tip << name;
    tip << facts.join(QStringLiteral(" · "));
    // One line tells the source's condition: its notice if it has one, else its own message, else
    // the plain status.
    if (const std::optional<std::string> notice = source_notice(item))
        tip << qt(*notice);
    else if (item.message)
        tip << qt(*item.message);
    else
        tip << texts.status;
    if (transcription) tip << qt(transcription->text);
    texts.tip = tip.join(u'\n') + QStringLiteral("\nClick a selected name to rename it.");
    if (placeable) texts.tip += QStringLiteral("\nDrag onto the timeline, or double-click to add.");
    texts.description = facts.join(QStringLiteral(", "));
    // "Ready" is left out, so the description mentions a status only when there is something to
    // report.
    if (texts.status != QStringLiteral("Ready")) texts.description += QStringLiteral(", ") + texts.status;

    texts.length = still ? QStringLiteral("Still") : qt(EditorStyle::clock(seconds));
    if (is_sphere_source(item)) texts.length = QStringLiteral("360° · ") + texts.length;
    return texts;
}

// Sets every part on each call, including clearing and hiding the badge when there is none, so a
// tile filled again keeps nothing from the item before.
void fill_library_tile(LibraryTileView& tile, const LibraryTileTexts& texts, bool still, std::optional<QImage> poster) {
    tile.setNameText(texts.name);
    tile.setTip(texts.tip);
    tile.setAccessibleDescription(texts.description);

    LibraryBadge& duration = *tile.duration();
    duration.setSymbol(std::nullopt, Qt::white);
    duration.setSpinning(false);
    duration.setText(texts.length);
    duration.show();

    LibraryBadge& badge = *tile.status();
    if (texts.badge) {
        // A running state turns a spinner; a finished one shows its symbol.
        const bool running = texts.badge->text.endsWith(u'…');
        // A "Preparing…" badge passes no symbol and spins; "File changed" passes its triangle in
        // red and stands still.
        badge.setSymbol(running ? std::nullopt : std::optional(texts.badge->symbol), texts.badge->color);
        badge.setSpinning(running);
        badge.setText(texts.badge->text);
        badge.show();
    } else {
        badge.setSymbol(std::nullopt, Qt::white);
        badge.setSpinning(false);
        badge.setText(QString());
        badge.hide();
    }
    tile.poster()->setSymbolName(still ? QStringLiteral("photo") : QStringLiteral("film"));
    tile.poster()->setThumbnail(std::move(poster));
    // Comes last, once the texts, symbols and visibility of the parts are set.
    tile.layoutParts();
}

}  // namespace tessary::app
