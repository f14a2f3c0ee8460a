#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

namespace tessary::app {

// The kind symbols of the library's search rows ("quote.bubble", "photo"), read and drawn once as coverage masks
// on a thread of their own, then tinted on the main thread from those masks and kept: typing a word fills its
// rows without reading, checking or drawing a symbol's file on the main thread, once per row or at all.
class LibrarySearchIcons final : public QObject {
    Q_OBJECT
public:
    // The symbols' edge in points, at scales 1 and 2.
    static constexpr int kEdge = 10;

    explicit LibrarySearchIcons(QObject* parent = nullptr);
    ~LibrarySearchIcons() override;

    // Whether the masks are drawn.
    [[nodiscard]] bool isReady() const { return m_ready; }
    // The symbol tinted for a scale, once ready; none before, and for a symbol of no mask (then: none at all).
    [[nodiscard]] std::optional<QPixmap> pixmap(const QString& symbol, const QColor& tint, qreal devicePixelRatio);
    // How many masks were drawn, and whether on the main thread, for tests: four, once, never there.
    [[nodiscard]] int masksDrawn() const { return m_masksDrawn; }
    [[nodiscard]] bool drawnOnMainThread() const { return m_drawnOnMainThread; }

signals:
    // The masks are drawn: rows made before may ask again.
    void ready();

private:
    using Key = std::tuple<QString, int>;  // symbol and scale
    std::map<Key, QImage> m_masks;
    std::map<std::tuple<QString, QRgb, int>, QPixmap> m_tinted;
    bool m_ready = false;
    int m_masksDrawn = 0;
    bool m_drawnOnMainThread = false;
    std::jthread m_worker;  // last: joined first, so nothing it posts meets a half-gone cache
};

}  // namespace tessary::app
