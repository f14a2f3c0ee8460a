#include "TessaryMedia/composition/detail/canvas_pool.hpp"

#include "base/huge_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tessary::media {
namespace {

constexpr std::size_t kSlack = 256;

}  // namespace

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
        // Whole cache lines, and room past the last row: the scaler's vector code writes whole groups of pixels
        // (up to 15 more than a row holds). A frame's picture is megabytes, written whole at once: on huge pages
        // its first writing faults 512 times fewer (a fresh 1080 x 1920 picture took 51 ms of faults on small
        // pages and 1 ms on huge ones, on a virtual machine).
        buffer->bytes.reset(static_cast<std::uint8_t*>(allocate_on_huge_pages((size + 63) / 64 * 64 + kSlack, 64)));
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

PlanesPool::~PlanesPool() {
    // Planes still out keep their pool until they come back.
    for (auto*& pool : m_pools) av_buffer_pool_uninit(&pool);
}

std::shared_ptr<AVFrame> PlanesPool::take(int width, int height) {
    if (width < 2 || height < 2 || width % 2 || height % 2) return nullptr;
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* owned) { av_frame_free(&owned); });
    if (!frame) return nullptr;
    std::scoped_lock lock(m_mutex);
    if (width != m_width || height != m_height) {
        for (auto*& pool : m_pools) av_buffer_pool_uninit(&pool);
        m_width = width;
        m_height = height;
        for (int plane = 0; plane < 3; ++plane) {
            // Rows of whole cache lines, and a line to spare after the last for vector reads past its end.
            const int w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
            m_strides[plane] = (w + 63) / 64 * 64;
            m_pools[plane] = av_buffer_pool_init(std::size_t(m_strides[plane]) * std::size_t(h + 1), nullptr);
        }
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    for (int plane = 0; plane < 3; ++plane) {
        if (!m_pools[plane] || !(frame->buf[plane] = av_buffer_pool_get(m_pools[plane]))) return nullptr;
        frame->data[plane] = frame->buf[plane]->data;
        frame->linesize[plane] = m_strides[plane];
    }
    return frame;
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
