/*
 * Draws the symbols' masks on a worker thread and hands them to the object's own thread in one
 * queued call, which sets the ready flag and emits ready(). From then on pixmap() tints a mask at
 * the first request for a symbol, colour and scale, and answers repeats from its cache.
 */
#include "TessaryApp/library/library_search_icons.hpp"

#include <utility>

#include <QMetaObject>
#include <QPainter>

#include "QuorvelUI/icon_image.hpp"

namespace tessary::app {

namespace {

constexpr const char* kSymbols[] = {"quote.bubble", "photo"};
constexpr int kScales[] = {1, 2};

}  // namespace

LibrarySearchIcons::LibrarySearchIcons(QObject* parent) : QObject(parent) {
    m_worker = std::jthread([this] {
        std::map<Key, QImage> masks;
        for (const char* symbol : kSymbols) {
            const std::optional<ui::SymbolImage> image = ui::symbol_image(QString::fromUtf8(symbol), std::nullopt);
            if (!image) continue;
            for (const int scale : kScales) {
                // Drawn white: its alpha is the shape's coverage, which any tint keeps.
                masks.emplace(Key{QString::fromUtf8(symbol), scale},
                              image->image(QSize(kEdge * scale, kEdge * scale), Qt::white));
            }
        }
        const std::thread::id drawnOn = std::this_thread::get_id();
        // The queued call is what makes locks needless: the worker fills a local map, and the
        // members change only in the object's thread.
        QMetaObject::invokeMethod(
            this,
            [this, masks = std::move(masks), drawnOn]() mutable {
                m_drawnOnMainThread = drawnOn == std::this_thread::get_id();
                m_masksDrawn = int(masks.size());
                m_masks = std::move(masks);
                m_ready = true;
                emit ready();
            },
            Qt::QueuedConnection);
    });
}

LibrarySearchIcons::~LibrarySearchIcons() = default;

std::optional<QPixmap> LibrarySearchIcons::pixmap(const QString& symbol, const QColor& tint, qreal devicePixelRatio) {
    if (!m_ready) return std::nullopt;
    // A ratio of 1.5 takes scale 2: a mask of 20 by 20 pixels that still measures 10 points.
    const int scale = devicePixelRatio > 1 ? 2 : 1;
    const auto key = std::tuple(symbol, tint.rgba(), scale);
    if (const auto found = m_tinted.find(key); found != m_tinted.end()) return found->second;
    const auto mask = m_masks.find(Key{symbol, scale});
    if (mask == m_masks.end()) return std::nullopt;
    QImage tinted = mask->second.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The painter must end before the image is moved into the pixmap, hence the inner scope.
        // SourceIn keeps the tint only where the mask has alpha.
        QPainter painter(&tinted);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), tint);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(tinted));
    pixmap.setDevicePixelRatio(scale);
    return m_tinted.emplace(key, std::move(pixmap)).first->second;
}

}  // namespace tessary::app
