/*
 * Reads poster images and file sizes on two serial workers and keeps the results in maps and a
 * list that belong to the main thread. A load registers a numbered task under its key, and the
 * worker posts its result to the application's event queue. There it is accepted while that number
 * is still the key's task, then stored and announced through a callback. `keepOnly` and `reset`
 * cancel by removing tasks, so a late result finds nothing to answer. Stills share the posters'
 * queue but leave no record here.
 */
#include "TessaryApp/library/library_posters.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QCoreApplication>
#include <QPointer>

#include "TessaryApp/library/models/library_source_facts.hpp"
#include "TessaryMedia/source_thumbnail.hpp"
#include "TessaryMedia/video_frame_sampler.hpp"

namespace tessary::app {
namespace {

// The thumbnail's RGB rows as an image of its own size.
QImage to_image(const media::SdrImage& picture) {
    // QImage pads each RGB888 row to a multiple of four bytes, so rows are copied one at a time: a
    // width of 5 has 15 bytes of pixels in a 16-byte line.
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.pixel(0, y), std::size_t(picture.width) * 3);
    return image;
}

std::int64_t cost(const QImage& image) { return std::int64_t(image.width()) * image.height() * 4; }

}  // namespace

LibraryPosters::LibraryPosters(QObject* parent) : QObject(parent) {}

LibraryPosters::~LibraryPosters() {
    // Asks running reads to end early, because destroying the executors afterwards waits for them.
    for (auto& [key, task] : m_tasks) task.stop.request_stop();
}

std::optional<std::string> LibraryPosters::key(const project::LibraryItem& item) { return poster_key(item); }

std::optional<QImage> LibraryPosters::image(const std::string& key) {
    const auto found = std::ranges::find_if(m_images, [&](const auto& entry) { return entry.first == key; });
    if (found == m_images.end()) return std::nullopt;
    // The splice relinks the node without copying it, and `found` stays valid, so the entry is now
    // the front one.
    m_images.splice(m_images.begin(), m_images, found);  // used now: evicted last
    return m_images.front().second;
}

void LibraryPosters::load(const project::LibraryItem& item, const std::string& key, const std::filesystem::path& file) {
    if (m_tasks.contains(key) || m_failed.contains(key)) return;
    // Looks without moving the entry, so asking for a load does not count as a use.
    if (std::ranges::any_of(m_images, [&](const auto& entry) { return entry.first == key; })) return;
    Task& task = m_tasks[key];
    // The number tells this read from an earlier one under the same key: if task 3 is dropped and
    // the key is loaded again as task 4, a result posted by 3 is refused in `finished`.
    task.id = ++m_nextTask;
    ++m_loadsStarted;
    (void)m_reads.submit([self = QPointer(this), key, id = task.id, stop = task.stop.get_token(), file,
                          asset = item.asset](std::stop_token) {
        std::optional<QImage> image;
        // A file that cannot be read, or shows no picture, fails its key.
        if (!stop.stop_requested())
            if (auto read = media::SourceThumbnail::image(file.string(), asset, kMaximumPixels, stop); read && *read)
                image = to_image(**read);
        if (stop.stop_requested()) return;
        // Posted to the application object, so the worker does not touch this object, which may be
        // going away; `self` is tested on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, id, assetID = asset.id, image = std::move(image)]() mutable {
                if (self) self->finished(key, id, assetID, std::move(image));
            },
            Qt::QueuedConnection);
    });
}

void LibraryPosters::finished(const std::string& key, std::uint64_t task, const std::string& assetID,
                              std::optional<QImage> image) {
    // A read stopped meanwhile (its row left, or the pane was reset) answers for nothing.
    const auto running = m_tasks.find(key);
    if (running == m_tasks.end() || running->second.id != task) return;
    m_tasks.erase(running);
    if (!image || image->isNull()) {
        m_failed.insert(key);
        return;
    }
    // Cached before the callback, so a listener that calls `image` finds the poster.
    insert(key, std::move(*image));
    if (onLoaded) onLoaded(assetID);
}

void LibraryPosters::readStill(const std::filesystem::path& file, double seconds, int maximum,
                               std::function<void(std::optional<QImage>)> done) {
    // Written as a negation because NaN compares false: both NaN and -2 become 0.
    if (!(seconds > 0)) seconds = 0;
    (void)m_reads.submit([self = QPointer(this), file, seconds, maximum, done = std::move(done)](std::stop_token stop) {
        std::optional<QImage> still;
        if (auto movie = media::VideoFrameSampler::open(file, stop); movie && movie->hasVideo()) {
            const double times[] = {seconds};
            (void)movie->read(times, maximum, [&](std::size_t, const media::SdrImage* picture) {
                // A null picture leaves `still` empty, as does a file that cannot be opened or has
                // no video; `done` then gets none.
                if (picture) still = to_image(*picture);
            });
        }
        // Once the executor is stopping, `done` is not called at all.
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, still = std::move(still)]() mutable {
                if (self && done) done(std::move(still));
            },
            Qt::QueuedConnection);
    });
}

void LibraryPosters::insert(const std::string& key, QImage image) {
    m_cost += cost(image);
    m_images.emplace_front(key, std::move(image));
    // The newest image stays even if it alone exceeds the cost limit. Posters of 512 by 288 count
    // 589,824 bytes each, so 113 fit and the 114th evicts the last one in the list.
    while (m_images.size() > 1 && (int(m_images.size()) > kCountLimit || m_cost > kCostLimit)) {
        m_cost -= cost(m_images.back().second);
        m_images.pop_back();
    }
}

void LibraryPosters::keepOnly(const std::set<std::string>& keys) {
    // Erasing the entry disowns the read even when its result is already posted and the stop
    // request comes too late. Cached images and failures stay.
    std::erase_if(m_tasks, [&](auto& entry) {
        if (keys.contains(entry.first)) return false;
        entry.second.stop.request_stop();
        return true;
    });
}

void LibraryPosters::reset() {
    keepOnly({});
    m_images.clear();
    // The cost is the sum over `m_images`, so the two are cleared together.
    m_cost = 0;
    m_failed.clear();
    // A size still being read belongs to the project before: its result finds no task and is dropped.
    m_fileSizes.clear();
    m_sizeTasks.clear();
}

std::optional<std::int64_t> LibraryPosters::fileSize(const std::string& key) const {
    const auto found = m_fileSizes.find(key);
    return found == m_fileSizes.end() ? std::nullopt : std::optional(found->second);
}

void LibraryPosters::loadFileSize(const std::string& key, const std::string& assetID,
                                  const std::filesystem::path& file) {
    if (m_sizeTasks.contains(key) || m_fileSizes.contains(key)) return;
    const std::uint64_t id = ++m_nextTask;
    m_sizeTasks[key] = id;
    ++m_sizeReadsStarted;
    (void)m_sizeReads.submit([self = QPointer(this), key, id, assetID, file](std::stop_token) {
        std::error_code error;
        // This overload reports a missing file through `error` instead of throwing; its return
        // value is a size only when `error` is clear.
        const std::uintmax_t bytes = std::filesystem::file_size(file, error);
        std::optional<std::int64_t> size;
        if (!error) size = std::int64_t(bytes);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, id, assetID, size] {
                if (!self) return;
                // Only the read still asked for answers: a reset meanwhile drops it.
                const auto running = self->m_sizeTasks.find(key);
                if (running == self->m_sizeTasks.end() || running->second != id) return;
                self->m_sizeTasks.erase(running);
                // A failed read keeps nothing, so the next look at the facts tries again.
                if (!size) return;
                self->m_fileSizes[key] = *size;
                if (self->onFileSize) self->onFileSize(assetID);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tessary::app
