#include "TessaryMedia/composition/detail/canvas_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tessary::media {

// One picture's memory; `pool` keeps the pool alive while the picture is out.
struct CanvasPool::Buffer {
    struct Free {
        void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes;
    std::size_t size = 0;
    std::shared_ptr<CanvasPool> pool;
};

std::shared_ptr<CanvasPool> CanvasPool::create(std::size_t spare) {
    return std::shared_ptr<CanvasPool>(new CanvasPool(spare));
}

CanvasPool::CanvasPool(std::size_t spare) : m_spare(spare) {}

CanvasPool::~CanvasPool() = default;

QImage CanvasPool::take(int width, int height) {
    if (width < 1 || height < 1) return QImage();
    const std::size_t stride = std::size_t(width) * 4;
    const std::size_t size = stride * std::size_t(height);
    std::unique_ptr<Buffer> buffer;
    {
        std::scoped_lock lock(m_mutex);
        const auto found =
            std::find_if(m_free.begin(), m_free.end(), [&](const auto& spare) { return spare->size == size; });
        if (found != m_free.end()) {
            buffer = std::move(*found);
            m_free.erase(found);
        }
    }
    if (!buffer) {
        buffer = std::make_unique<Buffer>();
        // Rows of whole cache lines for the scalers' vector stores.
        buffer->bytes.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64)));
        if (!buffer->bytes) return QImage();
        buffer->size = size;
    }
    buffer->pool = shared_from_this();
    std::uint8_t* bytes = buffer->bytes.get();
    QImage image(bytes, width, height, qsizetype(stride), QImage::Format_ARGB32_Premultiplied, &CanvasPool::giveBack,
                 buffer.get());
    if (image.isNull()) return QImage();  // the buffer is freed here: the image never took it
    (void)buffer.release();               // the image's cleanup owns it now
    return image;
}

void CanvasPool::giveBack(void* info) {
    std::unique_ptr<Buffer> buffer(static_cast<Buffer*>(info));
    const std::shared_ptr<CanvasPool> pool = std::move(buffer->pool);
    std::scoped_lock lock(pool->m_mutex);
    if (pool->m_free.size() < pool->m_spare) pool->m_free.push_back(std::move(buffer));
}

void fill_black_outside(QImage& canvas, const QRect& kept) {
    constexpr std::uint32_t kBlack = 0xff000000u;
    const QRect inside = kept.intersected(canvas.rect());
    const int width = canvas.width();
    for (int y = 0; y < canvas.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(canvas.scanLine(y));
        if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
            std::fill_n(row, width, kBlack);
            continue;
        }
        std::fill(row, row + inside.left(), kBlack);
        std::fill(row + inside.right() + 1, row + width, kBlack);
    }
}

}  // namespace tessary::media
