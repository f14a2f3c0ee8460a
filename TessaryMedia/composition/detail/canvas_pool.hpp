#pragma once

// Private to the composition: the memory of composed pictures, used again.

#include <QImage>
#include <QRect>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tessary::media {

// Hands out premultiplied ARGB pictures whose memory comes back when the last copy of a picture is gone (in the
// export's encoder, the player, a test), so that composing a frame does not fault in and clear a fresh picture
// of several megabytes every time. Shared by its compositor and every picture still out; any thread may return.
class CanvasPool : public std::enable_shared_from_this<CanvasPool> {
public:
    // Keeps at most `spare` unused buffers; more come back to the system.
    [[nodiscard]] static std::shared_ptr<CanvasPool> create(std::size_t spare);
    ~CanvasPool();

    // A picture of the size with undefined contents, or a null image when memory runs out.
    [[nodiscard]] QImage take(int width, int height);

private:
    explicit CanvasPool(std::size_t spare);
    struct Buffer;
    static void giveBack(void* buffer);

    std::size_t m_spare;
    std::mutex m_mutex;  // guards m_free
    std::vector<std::unique_ptr<Buffer>> m_free;
};

// Paints the part of the picture outside `kept` opaque black (all of it when `kept` is empty): the one clear a
// picture needs when an opaque layer covers `kept`.
void fill_black_outside(QImage& canvas, const QRect& kept);

}  // namespace tessary::media
