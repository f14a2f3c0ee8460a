#include "TessaryMedia/composition/sdr_compositor.hpp"

#include "TessaryMedia/composition/detail/canvas_pool.hpp"
#include "TessaryMedia/composition/detail/source_decoder.hpp"
#include "TessaryMedia/composition/picture_transform.hpp"
#include "TessaryMedia/composition/planar_converter.hpp"
#include "TessaryMedia/composition/spherical_renderer.hpp"
#include "TessaryMedia/sdr_converter.hpp"
#include "platform/ffmpeg_owners.hpp"

#include <QImageReader>
#include <QPainter>
#include <QTransform>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <variant>

namespace tessary::media {

namespace {

constexpr std::int64_t kCaptionCacheBytes = 32 << 20;
constexpr std::int64_t kStillCacheBytes = 64 << 20;
constexpr std::int64_t kMaxStillSide = 16'384;
constexpr std::int64_t kMaxStillPixels = 64'000'000;
constexpr std::size_t kMaxScalers = 8;
// Scaling a 1080p picture takes several milliseconds on one thread; pictures this tall are scaled on a few.
constexpr int kThreadedScaleRows = 256;
constexpr int kScalerThreads = 4;
// Frames composed at once: a reader keeps this many ahead, so one frame's painting overlaps the next one's.
constexpr int kWorkers = 2;
// Composed pictures kept for reuse: about what a reader and the encoder's queue hold at once.
constexpr std::size_t kSpareCanvases = 6;

MediaRenderError context_error() {
    return render_error("composition_context", "The native compositor could not create a frame.");
}

// A bounded cache of images by key, evicting the least recently used beyond its cost limit.
class ImageCache {
public:
    explicit ImageCache(std::int64_t limit) : m_limit(limit) {}
    const QImage* find(const std::string& key) {
        auto found = m_entries.find(key);
        if (found == m_entries.end()) return nullptr;
        m_order.splice(m_order.begin(), m_order, found->second.order);
        return &found->second.image;
    }
    // Keeps the image under the key; an image already there (made meanwhile by another worker) stays.
    const QImage& store(const std::string& key, QImage image) {
        if (const QImage* present = find(key)) return *present;
        const std::int64_t cost = std::int64_t(image.sizeInBytes());
        while (!m_order.empty() && m_cost + cost > m_limit) {
            auto& oldest = m_entries.at(m_order.back());
            m_cost -= oldest.cost;
            m_entries.erase(m_order.back());
            m_order.pop_back();
        }
        m_order.push_front(key);
        m_cost += cost;
        auto [entry, added] = m_entries.insert_or_assign(key, Entry{std::move(image), cost, m_order.begin()});
        (void)added;
        return entry->second.image;
    }

private:
    struct Entry {
        QImage image;
        std::int64_t cost;
        std::list<std::string>::iterator order;
    };
    std::int64_t m_limit;
    std::int64_t m_cost = 0;
    std::list<std::string> m_order;
    std::map<std::string, Entry> m_entries;
};

MediaRenderError hdr_error(const char* message) { return render_error("hdr_conversion", message); }

bool is_identity(const AffineTransform& t) { return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1; }

// A video picture turned by its track's display matrix (quarter turns and mirrors, exact); stills come upright.
QImage upright(QImage image, const PictureLayer& layer) {
    if (!layer.trackID || is_identity(layer.preferredTransform)) return image;
    const auto& p = layer.preferredTransform;
    return image.transformed(QTransform(p.a, p.b, p.c, p.d, 0, 0), Qt::FastTransformation);
}

enum class Clear { no, yes };

using Picture = std::variant<std::shared_ptr<const DecodedFrame>, QImage>;

struct HeldFrame {
    std::string layerID;
    NativeTime time;
    std::shared_ptr<const DecodedFrame> frame;
};

// A worker's own scalers and colour converter (neither may be used by two threads at once).
struct Tools {
    struct Scaler {
        std::string key;
        platform::ScalerPtr context;
    };
    std::list<Scaler> scalers;
    std::optional<SdrConverter> converter;  // made at the first frame that needs colour management
};

}  // namespace

MediaRenderError composition_cancelled_error() { return cancelled_error(); }

struct SDRCompositor::State {
    std::mutex cacheMutex;  // guards captions and stills
    ImageCache captions{kCaptionCacheBytes};
    ImageCache stills{kStillCacheBytes};
    std::shared_ptr<CanvasPool> canvases = CanvasPool::create(kSpareCanvases);
    PlanesPool planePool;

    std::mutex heldMutex;  // guards held, which requests update in arrival order
    std::map<std::int32_t, HeldFrame> held;

    struct Job {
        std::uint64_t generation = 0;
        std::shared_ptr<CompositionRequest> request;
    };
    std::mutex queueMutex;  // guards queue, generation and live
    std::condition_variable_any wake;
    std::condition_variable_any drained;
    std::deque<Job> queue;
    std::uint64_t generation = 0;
    std::multiset<std::uint64_t> live;  // the generation of every request queued or being rendered
    std::vector<std::jthread> workers;  // last: stopped and joined first

    void run(std::stop_token stop) {
        Tools tools;
        for (;;) {
            std::unique_lock lock(queueMutex);
            if (!wake.wait(lock, stop, [&] { return !queue.empty(); })) return;
            Job job = std::move(queue.front());
            queue.pop_front();
            const bool current = job.generation == generation;
            lock.unlock();
            job.request->finish(current ? render(*job.request, tools) : std::unexpected(composition_cancelled_error()));
            job.request.reset();
            lock.lock();
            live.erase(live.find(job.generation));
            lock.unlock();
            drained.notify_all();
        }
    }

    // In arrival order: a track that gives no frame shows the frame it gave last, for up to one second and only
    // for the same layer; a frame it gives is kept for that.
    void hold(CompositionRequest& request) {
        if (!request.instruction) return;
        const NativeTime t = request.compositionTime;
        const NativeTime second{1, 1};
        std::scoped_lock lock(heldMutex);
        for (const auto& layer : request.instruction->layers) {
            if (!layer.trackID) continue;
            const auto found = request.sourceFrames.find(*layer.trackID);
            if (found != request.sourceFrames.end() && found->second.state == SourceFrame::State::frame &&
                found->second.frame) {
                held.insert_or_assign(*layer.trackID, HeldFrame{layer.id, t, found->second.frame});
            } else if (auto h = held.find(*layer.trackID); h != held.end() && h->second.layerID == layer.id &&
                                                           subtract(t, h->second.time) <= second &&
                                                           subtract(h->second.time, t) <= second) {
                request.sourceFrames.insert_or_assign(*layer.trackID,
                                                      SourceFrame{SourceFrame::State::frame, h->second.frame});
            }
        }
    }

    static SwsContext* scaler(Tools& tools, int sw, int sh, AVPixelFormat format, int dw, int dh,
                              const AVFrame& frame) {
        auto& scalers = tools.scalers;
        const int flags = (dw * 2 < sw || dh * 2 < sh) ? SWS_AREA : SWS_BILINEAR;
        const std::string key = std::to_string(sw) + "x" + std::to_string(sh) + "/" + std::to_string(format) + ">" +
                                std::to_string(dw) + "x" + std::to_string(dh) + "/" + std::to_string(flags) + "/" +
                                std::to_string(frame.colorspace) + "/" + std::to_string(frame.color_range);
        for (auto it = scalers.begin(); it != scalers.end(); ++it)
            if (it->key == key) {
                scalers.splice(scalers.begin(), scalers, it);
                return it->context.get();
            }
        platform::ScalerPtr owned(sws_alloc_context());
        if (!owned) return nullptr;
        SwsContext* context = owned.get();
        // Big pictures are scaled in slices on threads of the scaler's own; each slice reads the whole source, so
        // the result is the one a single thread makes. A conversion at the same size stays on one thread: its
        // vector code writes whole 16-pixel groups, past the end of a row of another width, which in slices lands
        // on rows another thread has already written.
        const int threads = dh >= kThreadedScaleRows && (sw != dw || sh != dh) ? kScalerThreads : 1;
        if (av_opt_set_int(context, "srcw", sw, 0) < 0 || av_opt_set_int(context, "srch", sh, 0) < 0 ||
            av_opt_set_int(context, "src_format", format, 0) < 0 || av_opt_set_int(context, "dstw", dw, 0) < 0 ||
            av_opt_set_int(context, "dsth", dh, 0) < 0 ||
            av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGRA, 0) < 0 ||
            av_opt_set_int(context, "sws_flags", flags, 0) < 0 || av_opt_set_int(context, "threads", threads, 0) < 0 ||
            sws_init_context(context, nullptr, nullptr) < 0)
            return nullptr;
        // The source's own matrix and range in, full-range BT.709 BGRA out.
        const int matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : int(frame.colorspace);
        sws_setColorspaceDetails(context, sws_getCoefficients(matrix), frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16, 1 << 16);
        scalers.push_front({key, std::move(owned)});
        if (scalers.size() > kMaxScalers) scalers.pop_back();
        return context;
    }

    // Scales the part of a source frame that falls inside `target` (top-down output pixels) straight into the
    // canvas, which comes from the canvas pool (the scaler may write a few pixels past the end of its last row); the
    // picture is opaque, so writing it is compositing it. `clear` paints the rest of a canvas that nothing was drawn on
    // yet black (the picture covers its own part).
    static bool drawFrame(Tools& tools, QImage& canvas, const AVFrame& frame, const FrameRect& target,
                          Clear clear = Clear::no) {
        const double W = canvas.width(), H = canvas.height();
        const double k = target.width / frame.width;
        const int dx0 = std::max(0, int(std::floor(target.x))), dy0 = std::max(0, int(std::floor(target.y)));
        const int dx1 = std::min(int(W), int(std::ceil(target.x + target.width)));
        const int dy1 = std::min(int(H), int(std::ceil(target.y + target.height)));
        const bool empty = dx1 <= dx0 || dy1 <= dy0 || !(k > 0);
        if (clear == Clear::yes) fill_black_outside(canvas, empty ? QRect() : QRect(dx0, dy0, dx1 - dx0, dy1 - dy0));
        if (empty) return true;
        const auto* desc = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
        if (!desc) return false;
        // The source rectangle that covers the destination, widened to whole chroma samples.
        const int alignX = 1 << desc->log2_chroma_w, alignY = 1 << desc->log2_chroma_h;
        int sx0 = std::clamp(int(std::floor((dx0 - target.x) / k)), 0, frame.width);
        int sy0 = std::clamp(int(std::floor((dy0 - target.y) / k)), 0, frame.height);
        const int sx1 = std::clamp(int(std::ceil((dx1 - target.x) / k)), 0, frame.width);
        const int sy1 = std::clamp(int(std::ceil((dy1 - target.y) / k)), 0, frame.height);
        sx0 -= sx0 % alignX;
        sy0 -= sy0 % alignY;
        if (sx1 <= sx0 || sy1 <= sy0) {
            if (clear == Clear::yes) fill_black_outside(canvas, QRect());
            return true;
        }
        const std::uint8_t* planes[4] = {};
        int strides[4] = {};
        for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
            int step = 1;
            for (int c = 0; c < desc->nb_components; ++c)
                if (desc->comp[c].plane == plane) step = std::max(step, int(desc->comp[c].step));
            const bool chroma = plane > 0 && plane < 3 && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
            const int x = chroma ? sx0 >> desc->log2_chroma_w : sx0;
            const int y = chroma ? sy0 >> desc->log2_chroma_h : sy0;
            planes[plane] = frame.data[plane] + std::ptrdiff_t(y) * frame.linesize[plane] + std::ptrdiff_t(x) * step;
            strides[plane] = frame.linesize[plane];
        }
        SwsContext* context =
            scaler(tools, sx1 - sx0, sy1 - sy0, AVPixelFormat(frame.format), dx1 - dx0, dy1 - dy0, frame);
        if (!context) return false;
        // The source's covering part and the canvas's target part as frames over the same memory, for the
        // scaler's frame interface (the one that runs its slices on threads).
        platform::FramePtr part(av_frame_alloc());
        platform::FramePtr out(av_frame_alloc());
        if (!part || !out || av_frame_ref(part.get(), &frame) < 0) return false;
        for (int plane = 0; plane < 4; ++plane) {
            part->data[plane] = const_cast<std::uint8_t*>(planes[plane]);
            part->linesize[plane] = strides[plane];
        }
        part->width = sx1 - sx0;
        part->height = sy1 - sy0;
        std::uint8_t* into = canvas.bits() + std::ptrdiff_t(dy0) * canvas.bytesPerLine() + std::ptrdiff_t(dx0) * 4;
        // The canvas owns the memory: the buffer's release does nothing.
        out->buf[0] = av_buffer_create(
            into, std::size_t(canvas.bytesPerLine()) * std::size_t(dy1 - dy0), [](void*, std::uint8_t*) {}, nullptr, 0);
        if (!out->buf[0]) return false;
        out->data[0] = into;
        out->linesize[0] = int(canvas.bytesPerLine());
        out->width = dx1 - dx0;
        out->height = dy1 - dy0;
        out->format = AV_PIX_FMT_BGRA;
        return sws_scale_frame(context, out.get(), part.get()) >= 0;
    }

    // A whole source frame as an image, for pictures that are turned or reframed before placement.
    QImage frameImage(Tools& tools, const AVFrame& frame) {
        QImage image = canvases->take(frame.width, frame.height);
        if (image.isNull()) return image;
        image.fill(Qt::black);
        if (!drawFrame(tools, image, frame, FrameRect{0, 0, double(frame.width), double(frame.height)}))
            return QImage();
        return image;
    }

    // A colour-managed frame as a BT.709 SDR image of its own size, accepted only when it is one.
    static MediaResult<QImage> sdrImage(Tools& tools, const AVFrame& frame) {
        auto& converter = tools.converter;
        if (!converter) converter.emplace();
        auto image = converter->convert(frame, frame.width, frame.height);
        if (!image) return std::unexpected(hdr_error("The video's HDR colors could not be converted to SDR."));
        if (image->width != frame.width || image->height != frame.height ||
            image->rgb.size() != std::size_t(image->width) * std::size_t(image->height) * 3)
            return std::unexpected(hdr_error("The native HDR converter did not return an SDR frame."));
        QImage rgb(image->rgb.data(), image->width, image->height, image->width * 3, QImage::Format_RGB888);
        QImage out = rgb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (out.isNull()) return std::unexpected(hdr_error("The native HDR converter could not allocate a frame."));
        return out;
    }

    MediaResult<QImage> stillImage(const std::filesystem::path& path) {
        const std::string key = path.string();
        {
            std::scoped_lock lock(cacheMutex);
            if (const QImage* cached = stills.find(key)) return *cached;
        }
        const auto undecodable = [] {
            return std::unexpected(render_error("image_decode", "An overlay image could not be decoded."));
        };
        QImageReader reader(QString::fromStdString(key));
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (!size.isValid() || size.width() < 1 || size.height() < 1) return undecodable();
        if (size.width() > kMaxStillSide || size.height() > kMaxStillSide ||
            std::int64_t(size.width()) * size.height() > kMaxStillPixels)
            return std::unexpected(
                render_error("image_too_large", "Export this image at a smaller size before importing it."));
        QImage image = reader.read();
        if (image.isNull()) return undecodable();
        QImage still = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        std::scoped_lock lock(cacheMutex);
        return stills.store(key, std::move(still));
    }

    // The picture a layer shows at the request's time: nothing where its track has no media (the layer is not
    // drawn); an error where a frame exists but cannot be read.
    MediaResult<std::optional<Picture>> layerPicture(const CompositionRequest& request, const PictureLayer& layer,
                                                     Tools& tools) {
        if (layer.trackID) {
            const auto found = request.sourceFrames.find(*layer.trackID);
            const SourceFrame source = found == request.sourceFrames.end() ? SourceFrame{} : found->second;
            if (source.state == SourceFrame::State::frame && source.frame) {
                if (sdr_road(*source.frame->frame) == SdrRoad::colorManaged) {
                    // PQ, HLG and other primaries: tone-mapped and converted to BT.709 first; SDR BT.709 frames
                    // never come here.
                    auto converted = sdrImage(tools, *source.frame->frame);
                    if (!converted) return std::unexpected(converted.error());
                    return Picture(std::move(*converted));
                }
                return Picture(source.frame);
            }
            if (source.state == SourceFrame::State::undecodable)
                // A frame that exists but cannot be decoded fails the frame anywhere in the layer: a skipped layer
                // would export black where the picture belongs.
                return std::unexpected(render_error("missing_source_frame",
                                                    "A frame of \u201c" + layer.name + "\u201d could not be read at " +
                                                        timecodeText(request.compositionTime) +
                                                        ". Export again, or replace the clip."));
            return std::nullopt;
        }
        if (layer.stillURL) {
            auto still = stillImage(*layer.stillURL);
            if (!still) return std::unexpected(still.error());
            return Picture(*still);
        }
        return std::nullopt;
    }

    static model::Transform layerTransform(const PictureLayer& layer, const PreviewSnapshot& snapshot) {
        if (auto live = snapshot.transforms.find(layer.id); live != snapshot.transforms.end()) return live->second;
        return layer.transform;
    }

    static std::optional<SubjectPoint> subjectAt(const PictureLayer& layer, const model::Transform& transform,
                                                 NativeTime t) {
        if (transform.reframe == "subject" && layer.subject)
            return layer.subject->center(t.seconds() + layer.sourceOffset);
        return std::nullopt;
    }

    // The source frame that alone makes the whole picture, as the encoder takes it: the topmost layer's video
    // frame, upright, unscaled and covering the canvas exactly, in 8-bit 4:2:0 with the BT.709 matrix (or none,
    // read as BT.709) in limited range. Every layer below it is hidden.
    static const AVFrame* coveringFrame(const PictureLayer& layer, const Picture& picture,
                                        const PreviewSnapshot& snapshot, NativeTime t, int W, int H) {
        const auto* decoded = std::get_if<std::shared_ptr<const DecodedFrame>>(&picture);
        if (!decoded || !is_identity(layer.preferredTransform) || W % 2 || H % 2) return nullptr;
        const model::Transform transform = layerTransform(layer, snapshot);
        if (transform.sphere || layer.transform.sphere) return nullptr;
        const AVFrame& f = *(*decoded)->frame;
        if (f.format != AV_PIX_FMT_YUV420P || f.width != W || f.height != H || !f.buf[0] ||
            f.color_range == AVCOL_RANGE_JPEG ||
            (f.colorspace != AVCOL_SPC_BT709 && f.colorspace != AVCOL_SPC_UNSPECIFIED))
            return nullptr;
        const FrameRect rect = pictureRect(transform, subjectAt(layer, transform, t), W, H, W, H);
        return rect == FrameRect{0, 0, double(W), double(H)} ? &f : nullptr;
    }

    MediaResult<QImage> captionBitmap(const PreparedCaption& caption, NativeTime t) {
        const std::int64_t n = caption.visibleGraphemeCount(t);
        const std::string key = caption.cacheIdentity + "/" + std::to_string(n);
        {
            std::scoped_lock lock(cacheMutex);
            if (const QImage* cached = captions.find(key)) return *cached;
        }
        // Two workers may draw the same caption at once; either copy serves.
        auto rendered = caption.image(n);
        if (!rendered) return std::unexpected(rendered.error());
        std::scoped_lock lock(cacheMutex);
        return captions.store(key, std::move(*rendered));
    }

    // Where a caption goes on the picture, in top-down pixels.
    static QRectF captionTarget(const PreparedCaption& caption, const PreviewSnapshot& snapshot, int W, int H) {
        const auto& box = caption.geometry;
        // Bottom-up placement of the box, then back to the image's top-down rows.
        const double bottom = caption.canvasHeight - box.y - box.height;
        QRectF target(box.x, H - bottom - box.height, box.width, box.height);
        std::optional<model::Transform> live;
        double base = 1;
        if (caption.controlID) {
            if (auto found = snapshot.transforms.find(*caption.controlID); found != snapshot.transforms.end()) {
                live = found->second;
                base = caption.scale;
            }
        } else if (snapshot.caption) {
            live = snapshot.caption;
        }
        if (live) {
            const double s = live->scale / base;
            target = QRectF(0, 0, box.width * s, box.height * s);
            target.moveCenter(QPointF(live->x * W, live->y * H));
        }
        return target;
    }

    static void paint(QImage& canvas, const QRectF& target, const QImage& image) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    }

    // The frame as planes: the source's own where no caption shows, else a copy in which each caption's part
    // alone goes to BGRA and back, drawn there exactly as on a BGRA canvas.
    MediaResult<ComposedFrame> planesFrame(const CompositionRequest& request, const AVFrame& source,
                                           const PreviewSnapshot& snapshot, Tools& tools) {
        const NativeTime t = request.compositionTime;
        const int W = source.width, H = source.height;
        struct Drawn {
            QImage bitmap;
            QRectF target;
        };
        std::vector<Drawn> drawn;
        for (const auto& caption : request.instruction->captions) {
            auto bitmap = captionBitmap(*caption, t);
            if (!bitmap) return std::unexpected(bitmap.error());
            drawn.push_back({std::move(*bitmap), captionTarget(*caption, snapshot, W, H)});
        }
        // The rows and columns each caption may touch (smooth drawing reaches a pixel past a fractional edge), on
        // whole 16-pixel columns (the scaler converts those alike wherever a part starts) and whole chroma rows;
        // parts that meet are done as one, so that no caption is converted twice.
        std::vector<std::pair<QRect, std::vector<const Drawn*>>> parts;
        for (const auto& caption : drawn) {
            const QRect touched = caption.target.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(0, 0, W, H));
            if (touched.isEmpty()) continue;
            const int x0 = touched.left() / 16 * 16, x1 = std::min(W, (touched.right() + 16) / 16 * 16);
            const int y0 = touched.top() / 2 * 2, y1 = std::min(H, (touched.bottom() + 2) / 2 * 2);
            QRect part(x0, y0, x1 - x0, y1 - y0);
            std::vector<const Drawn*> inside{&caption};
            for (auto it = parts.begin(); it != parts.end();)
                if (it->first.adjusted(-16, -4, 16, 4).intersects(part)) {
                    part |= it->first;
                    inside.insert(inside.begin(), it->second.begin(), it->second.end());
                    it = parts.erase(it);
                    it = parts.begin();  // the grown part may now meet one seen before
                } else {
                    ++it;
                }
            parts.emplace_back(part, std::move(inside));
        }
        if (parts.empty()) {
            std::shared_ptr<AVFrame> shared(av_frame_alloc(), [](AVFrame* owned) { av_frame_free(&owned); });
            if (!shared || av_frame_ref(shared.get(), &source) < 0) return std::unexpected(context_error());
            return ComposedFrame{QImage(), t, std::move(shared)};
        }
        std::shared_ptr<AVFrame> copy = planePool.take(W, H);
        if (!copy || av_frame_copy(copy.get(), &source) < 0) return std::unexpected(context_error());
        for (auto& [part, inside] : parts) {
            // Captions in drawing order; a margin around the part gives the scaler's chroma its neighbours.
            std::sort(inside.begin(), inside.end());
            const QRect around = part.adjusted(-16, -4, 16, 4).intersected(QRect(0, 0, W, H));
            QImage canvas = canvases->take(around.width(), around.height());
            if (canvas.isNull() ||
                !drawFrame(tools, canvas, source,
                           FrameRect{-double(around.x()), -double(around.y()), double(W), double(H)}))
                return std::unexpected(context_error());
            for (const Drawn* caption : inside)
                paint(canvas, caption->target.translated(-around.x(), -around.y()), caption->bitmap);
            std::uint8_t* const planes[3] = {
                copy->data[0] + std::ptrdiff_t(part.y()) * copy->linesize[0] + part.x(),
                copy->data[1] + std::ptrdiff_t(part.y() / 2) * copy->linesize[1] + part.x() / 2,
                copy->data[2] + std::ptrdiff_t(part.y() / 2) * copy->linesize[2] + part.x() / 2};
            const int strides[3] = {copy->linesize[0], copy->linesize[1], copy->linesize[2]};
            convert_to_planes(canvas.constScanLine(part.y() - around.y()) + std::ptrdiff_t(part.x() - around.x()) * 4,
                              canvas.bytesPerLine(), part.width(), part.height(), planes, strides);
        }
        copy->colorspace = AVCOL_SPC_BT709;
        copy->color_range = AVCOL_RANGE_MPEG;
        return ComposedFrame{QImage(), t, std::move(copy)};
    }

    MediaResult<ComposedFrame> render(const CompositionRequest& request, Tools& tools) {
        const MediaInstruction* instruction = request.instruction.get();
        const int W = request.renderWidth, H = request.renderHeight;
        if (!instruction || W < 1 || H < 1) return std::unexpected(context_error());
        const NativeTime t = request.compositionTime;
        const PreviewSnapshot snapshot = instruction->preview ? instruction->preview->snapshot() : PreviewSnapshot{};

        std::vector<std::pair<const PictureLayer*, Picture>> pictures;
        for (const auto& layer : instruction->layers) {
            auto picture = layerPicture(request, layer, tools);
            if (!picture) return std::unexpected(picture.error());
            if (*picture) pictures.emplace_back(&layer, std::move(**picture));
        }
        if (request.planesWanted && !pictures.empty())
            if (const AVFrame* covering =
                    coveringFrame(*pictures.back().first, pictures.back().second, snapshot, t, W, H))
                return planesFrame(request, *covering, snapshot, tools);

        // A reused picture: black goes in once, before the first layer that does not cover its part itself.
        QImage canvas = canvases->take(W, H);
        if (canvas.isNull()) return std::unexpected(context_error());
        bool cleared = false;
        const auto clear = [&] {
            if (!std::exchange(cleared, true)) canvas.fill(QColor(0, 0, 0));
        };
        for (const auto& [layer, picture] : pictures) {
            const model::Transform transform = layerTransform(*layer, snapshot);
            // An override without a sphere view keeps the layer's own reframing view.
            const std::optional<model::SphericalView> sphere =
                transform.sphere ? transform.sphere : layer->transform.sphere;
            const auto* frame = std::get_if<std::shared_ptr<const DecodedFrame>>(&picture);
            if (sphere) {
                const QImage flat =
                    upright(frame ? frameImage(tools, *(*frame)->frame) : std::get<QImage>(picture), *layer);
                auto view = project_sphere(flat, *sphere, W, H);
                if (!view)
                    return std::unexpected(
                        render_error(std::string(rawValue(view.error())), std::string(errorDescription(view.error()))));
                const FrameRect rect = pictureRect(transform, std::nullopt, view->width(), view->height(), W, H);
                clear();
                paint(canvas, QRectF(rect.x, H - rect.y - rect.height, rect.width, rect.height), *view);
                continue;
            }
            const std::optional<SubjectPoint> subject = subjectAt(*layer, transform, t);
            if (frame && is_identity(layer->preferredTransform)) {
                const AVFrame& f = *(*frame)->frame;
                const FrameRect rect = pictureRect(transform, subject, f.width, f.height, W, H);
                const FrameRect topDown{rect.x, H - rect.y - rect.height, rect.width, rect.height};
                if (!drawFrame(tools, canvas, f, topDown, cleared ? Clear::no : Clear::yes))
                    return std::unexpected(context_error());
                cleared = true;
                continue;
            }
            QImage image = frame ? frameImage(tools, *(*frame)->frame) : std::get<QImage>(picture);
            if (image.isNull()) return std::unexpected(context_error());
            image = upright(std::move(image), *layer);
            const FrameRect rect = pictureRect(transform, subject, image.width(), image.height(), W, H);
            clear();
            paint(canvas, QRectF(rect.x, H - rect.y - rect.height, rect.width, rect.height), image);
        }

        clear();
        for (const auto& caption : instruction->captions) {
            auto bitmap = captionBitmap(*caption, t);
            if (!bitmap) return std::unexpected(bitmap.error());
            paint(canvas, captionTarget(*caption, snapshot, W, H), *bitmap);
        }
        return ComposedFrame{std::move(canvas), t, nullptr};
    }
};

SDRCompositor::SDRCompositor() : m_state(std::make_unique<State>()) {
    for (int i = 0; i < kWorkers; ++i)
        m_state->workers.emplace_back([state = m_state.get()](std::stop_token stop) { state->run(stop); });
}

SDRCompositor::~SDRCompositor() {
    cancelAllPendingVideoCompositionRequests();
    for (auto& worker : m_state->workers) worker.request_stop();
    m_state->workers.clear();  // joins
}

void SDRCompositor::startVideoCompositionRequest(CompositionRequest request) {
    m_state->hold(request);
    auto shared = std::make_shared<CompositionRequest>(std::move(request));
    {
        std::scoped_lock lock(m_state->queueMutex);
        m_state->queue.push_back({m_state->generation, std::move(shared)});
        m_state->live.insert(m_state->generation);
    }
    m_state->wake.notify_one();
}

void SDRCompositor::cancelAllPendingVideoCompositionRequests() {
    std::unique_lock lock(m_state->queueMutex);
    const std::uint64_t cancelled = m_state->generation++;
    // The queued requests are finished here rather than left for the workers: a worker busy with a long frame
    // would otherwise keep every queued one waiting behind it, and the caller with them.
    std::deque<State::Job> queued;
    queued.swap(m_state->queue);
    lock.unlock();
    for (State::Job& job : queued) {
        job.request->finish(std::unexpected(composition_cancelled_error()));
        job.request.reset();
    }
    lock.lock();
    for (const State::Job& job : queued) m_state->live.erase(m_state->live.find(job.generation));
    m_state->drained.notify_all();
    m_state->drained.wait(lock, [&] { return m_state->live.empty() || *m_state->live.begin() > cancelled; });
}

}  // namespace tessary::media
