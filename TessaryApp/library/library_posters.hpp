#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include <QImage>
#include <QObject>

#include "TessaryProject/library/library_item.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {

// The posters of the library's tiles: the thumbnails of their sources, read off the main thread and kept in a
// cache of at most 256 images and 64 MiB (four bytes a pixel, the least recently used going first). A key is
// loading, loaded or failed at most one at a time; a failed key is never read again, an evicted one is read
// again when its tile asks. Also the sizes of the sources' files for the footer, read once per key on a thread
// of their own (a size never waits behind posters); a failed size is read again when asked again. Main thread
// only; the reads run on threads of this object.
class LibraryPosters final : public QObject {
    Q_OBJECT
public:
    static constexpr int kCountLimit = 256;
    static constexpr std::int64_t kCostLimit = 64 * 1024 * 1024;
    static constexpr int kMaximumPixels = 512;

    explicit LibraryPosters(QObject* parent = nullptr);
    ~LibraryPosters() override;

    // The asset id, "#", the content hash, "#", the projection or "flat"; none for a source without a content
    // hash, a camera original, and a missing or changed file.
    [[nodiscard]] static std::optional<std::string> key(const project::LibraryItem& item);

    // The loaded poster of the key; none while it is not loaded (or was evicted).
    [[nodiscard]] std::optional<QImage> image(const std::string& key);
    // Starts reading the poster of the item's file, unless its key is loading, loaded or failed.
    void load(const project::LibraryItem& item, const std::string& key, const std::filesystem::path& file);
    // Stops the reads of every key not among `keys` (rows that left the library).
    void keepOnly(const std::set<std::string>& keys);
    // Stops every read and forgets every poster, failure and file size.
    void reset();

    // The size in bytes of the file read under the key (`size_key`); none before it was read.
    [[nodiscard]] std::optional<std::int64_t> fileSize(const std::string& key) const;
    // Starts reading the file's size, unless the key's size is known or being read.
    void loadFileSize(const std::string& key, const std::string& assetID, const std::filesystem::path& file);
    [[nodiscard]] bool isReadingSize(const std::string& key) const { return m_sizeTasks.contains(key); }

    // The picture a movie shows at a time (a negative time or NaN: its start), at most `maximum` pixels on its
    // longer side, read after the posters queued before it; `done` gets it on the main thread (none when no
    // picture can be had). Nothing is kept here: the search results keep their stills.
    void readStill(const std::filesystem::path& file, double seconds, int maximum,
                   std::function<void(std::optional<QImage>)> done);
    [[nodiscard]] int sizeReadsStarted() const { return m_sizeReadsStarted; }

    [[nodiscard]] bool isLoading(const std::string& key) const { return m_tasks.contains(key); }
    [[nodiscard]] bool hasFailed(const std::string& key) const { return m_failed.contains(key); }
    [[nodiscard]] int loadsStarted() const { return m_loadsStarted; }

    // A poster finished loading for the asset: its tile is filled again.
    std::function<void(const std::string& assetID)> onLoaded;
    // A file size was read for the asset: the footer's facts are written again when it is still shown.
    std::function<void(const std::string& assetID)> onFileSize;

private:
    struct Task {
        std::uint64_t id = 0;
        std::stop_source stop;
    };
    void finished(const std::string& key, std::uint64_t task, const std::string& assetID, std::optional<QImage> image);
    void insert(const std::string& key, QImage image);

    std::map<std::string, Task> m_tasks;
    std::set<std::string> m_failed;
    std::list<std::pair<std::string, QImage>> m_images;  // most recently used first
    std::int64_t m_cost = 0;
    std::uint64_t m_nextTask = 0;
    int m_loadsStarted = 0;
    std::map<std::string, std::int64_t> m_fileSizes;
    std::map<std::string, std::uint64_t> m_sizeTasks;  // the key's running read
    int m_sizeReadsStarted = 0;
    platform::SerialExecutor m_sizeReads;
    platform::SerialExecutor m_reads;  // last: stopped and joined first
};

}  // namespace tessary::app
