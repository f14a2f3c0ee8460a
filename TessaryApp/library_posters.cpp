/*
 * Reads poster pictures for library items in the background and keeps the recently used ones in
 * memory. load submits one read for a key, and its result is posted to the application object's
 * thread, where finished stores the image or marks the key as failed. m_images runs from the most
 * to the least recently used entry, and m_cost has to stay the sum of its entries' costs. m_tasks
 * holds the reads whose answers are still wanted; a result without its entry there is dropped.
 */
#include "TessaryApp/library_posters.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QCoreApplication>
#include <QPointer>

#include "TessaryMedia/source_thumbnail.hpp"

namespace tessary::app {
namespace {

// The thumbnail's RGB rows as an image of its own size.
QImage to_image(const media::SdrImage& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    // Copied row by row because QImage pads each line to a multiple of four bytes: a row 5 pixels
    // wide has 15 bytes of colour but takes 16.
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.pixel(0, y), std::size_t(picture.width) * 3);
    return image;
}

// Counts four bytes a pixel, so 320 by 180 costs 230400. The width is widened first so that the
// product is worked out in 64 bits.
std::int64_t cost(const QImage& image) { return std::int64_t(image.width()) * image.height() * 4; }

}  // namespace

LibraryPosters::LibraryPosters(QObject* parent) : QObject(parent) {}

LibraryPosters::~LibraryPosters() {
    for (auto& [key, task] : m_tasks) task.stop.request_stop();
}

std::optional<std::string> LibraryPosters::key(const project::LibraryItem& item) {
    const model::Asset& asset = item.asset;
    if (!asset.contentHash || asset.projection == "insta360_dual_fisheye" || item.state == "missing" ||
        item.state == "sourceChanged")
        return std::nullopt;
    // The content hash is part of the key, so changed content asks for a new poster. Asset a1 with
    // hash ff and no projection gives "a1#ff#flat".
    return asset.id + "#" + *asset.contentHash + "#" + asset.projection.value_or("flat");
}

std::optional<QImage> LibraryPosters::image(const std::string& key) {
    const auto found = std::ranges::find_if(m_images, [&](const auto& entry) { return entry.first == key; });
    if (found == m_images.end()) return std::nullopt;
    m_images.splice(m_images.begin(), m_images, found);  // used now: evicted last
    return m_images.front().second;
}

void LibraryPosters::load(const project::LibraryItem& item, const std::string& key, const std::filesystem::path& file) {
    // A failed key is not tried again until reset clears m_failed.
    if (m_tasks.contains(key) || m_failed.contains(key)) return;
    if (std::ranges::any_of(m_images, [&](const auto& entry) { return entry.first == key; })) return;
    Task& task = m_tasks[key];
    // The number tells apart two reads of one key: if read 4 is cancelled and the row comes back
    // as read 5, a late answer from 4 does not pass for that of 5.
    task.id = ++m_nextTask;
    ++m_loadsStarted;
    (void)m_reads.submit([self = QPointer(this), key, id = task.id, stop = task.stop.get_token(), file,
                          asset = item.asset](std::stop_token) {
        std::optional<QImage> image;
        // A file that cannot be read, or shows no picture, fails its key.
        if (!stop.stop_requested())
            if (auto read = media::SourceThumbnail::image(file.string(), asset, kMaximumPixels, stop); read && *read)
                image = to_image(**read);
        // Whoever requested the stop has dropped the task already or is being destroyed, so there
        // is nobody to answer.
        if (stop.stop_requested()) return;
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
    insert(key, std::move(*image));
    // Called after the insert, so a listener that asks for the image finds it.
    if (onLoaded) onLoaded(assetID);
}

void LibraryPosters::insert(const std::string& key, QImage image) {
    m_cost += cost(image);
    m_images.emplace_front(key, std::move(image));
    // The newest image stays even when it alone is over the cost limit; otherwise it would be gone
    // before it was shown once.
    while (m_images.size() > 1 && (int(m_images.size()) > kCountLimit || m_cost > kCostLimit)) {
        m_cost -= cost(m_images.back().second);
        m_images.pop_back();
    }
}

// Stops the reads whose keys are not listed. Images already loaded and failed keys are left alone.
void LibraryPosters::keepOnly(const std::set<std::string>& keys) {
    std::erase_if(m_tasks, [&](auto& entry) {
        if (keys.contains(entry.first)) return false;
        entry.second.stop.request_stop();
        return true;
    });
}

void LibraryPosters::reset() {
    // With no key to keep, every read is stopped and forgotten first, so a late answer cannot fill
    // the emptied cache.
    keepOnly({});
    m_images.clear();
    m_cost = 0;
    m_failed.clear();
}

}  // namespace tessary::app
