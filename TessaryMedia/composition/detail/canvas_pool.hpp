#pragma once

// Private to the composition: the memory of composed pictures, used again.

#include <QImage>
#include <QRect>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tessary::media {

// Hands out premultiplied ARGB pictures whose memory comes back when the last copy of a picture is gone (in the
// export's encoder, the player, a test), so that composing a frame does not fault in and clear a fresh picture
// of several megabytes every time. Shared by its compositor and every picture still out; any thread may return.
// Every picture has room past its last row, which the scalers need.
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

// The same for composed frames in planes: writable 8-bit YCbCr 4:2:0 frames whose planes come back to the pool
// when the last reference to them is gone. Any thread may take and return.
class PlanesPool {
public:
    PlanesPool() = default;
    ~PlanesPool();
    PlanesPool(const PlanesPool&) = delete;
    PlanesPool& operator=(const PlanesPool&) = delete;

    // A frame of the (even) size with undefined contents, or null when memory runs out.
    [[nodiscard]] std::shared_ptr<AVFrame> take(int width, int height);

private:
    std::mutex m_mutex;  // guards everything below
    int m_width = 0;
    int m_height = 0;
    int m_strides[3] = {};
    AVBufferPool* m_pools[3] = {};
};

// Paints the part of the picture outside `kept` opaque black (all of it when `kept` is empty): the one clear a
// picture needs when an opaque layer covers `kept`.
void fill_black_outside(QImage& canvas, const QRect& kept);

}  // namespace tessary::media
