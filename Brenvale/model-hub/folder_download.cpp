// The download of one folder of a repository, several files at a time.
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/detail/listed_file.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "base/try.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace tessary::brenvale::ModelHub {
namespace {

namespace fs = std::filesystem;

// What the workers need to fetch any file of the folder. The two pointers are borrowed: the list
// and the progress object belong to download and must outlive the workers.
struct FolderJob {
    const std::vector<RemoteFile>* files = nullptr;
    std::string repositoryId;
    std::string revision;
    std::string subdirectory;
    // The folder that listed paths are joined to directly; the subdirectory is not added to it
    // again.
    fs::path directory;
    DownloadConfig config;
    // Passed on as the caller gave it, so it may be empty here, while the listing calls use the
    // session already filled in.
    std::optional<SessionConfiguration> session;
    ConcurrentProgress* progress = nullptr;
};

// One file of the folder: fetched unless something is at its target already.
HubResult<void> downloadListedFile(const FolderJob& job, int index, std::stop_token stop) {
    const RemoteFile& file = (*job.files)[static_cast<std::size_t>(index)];
    const fs::path target = job.directory / file.path;
    ByteProgress onBytes;
    // Byte reports need a known size above 0 and a handler; otherwise the callback stays empty and
    // the file shows up in the progress only when it completes.
    if (file.size > 0 && job.progress->reporter().handler)
        onBytes = [progress = job.progress, index](std::int64_t written, std::int64_t) {
            progress->updateInFlight(written, index);
        };
    std::error_code error;
    // The link itself is examined and not what it points to, so a symbolic link with a missing
    // target still counts as present.
    const bool present = fs::symlink_status(target, error).type() != fs::file_type::not_found;
    if (!present) {
        fs::create_directories(target.parent_path(), error);
        if (error) return std::unexpected(HubError::posix(error.value(), target.parent_path().string()));
        // A file listed with size 0 is created locally, without a request.
        if (file.size == 0) {
            std::ofstream{target};  // the outcome is not examined
        } else {
            TRY_VOID(detail::fetch_listed_file(file, job.repositoryId, job.revision, target, job.config, job.session,
                                               onBytes, stop));
        }
    }
    // Files that were there already are completed too; otherwise the counts and bytes would never
    // reach their totals.
    job.progress->completeFile(index, file.size);
    return {};
}

}  // namespace

HubResult<void> download(Repo repo, std::string_view subdirectory, const fs::path& directory,
                         const DownloadConfig& config, const ProgressHandler& progressHandler,
                         const std::function<bool(const std::string&)>& shouldSkip, std::stop_token stop,
                         const std::optional<SessionConfiguration>& sessionConfiguration) {
    const std::string operation = "download(" + std::string(folderName(repo)) + "/" + std::string(subdirectory) + ")";
    // Offline mode ends the call before the listing, so the progress handler is not called at all.
    if (offlineMode()) return std::unexpected(HubError::fromDownload(DownloadError::networkDisabled(operation)));
    const SessionConfiguration connection = sessionConfiguration.value_or(session());
    const std::string repositoryId(remotePath(repo));
    const std::string revisionText = ModelRegistry::applyRevisionOverride(repositoryId, revision(repo));
    const fs::path localFolder = directory / std::string(subdirectory);
    if (progressHandler) progressHandler({0, DownloadPhase::listing()});
    // The filter answers whether to keep a path, the reverse of shouldSkip; with no shouldSkip
    // every path is kept.
    const std::vector<RemoteFile> listing = TRY(listTree(
        repositoryId, revisionText, subdirectory,
        [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); }, connection, stop));
    // Remembers the paths that came through the caller's filter, because the extended listing may
    // hold more than these.
    std::set<std::string> pathSet;
    for (const RemoteFile& file : listing) pathSet.insert(file.path);
    const std::vector<RemoteFile> extended = TRY(
        extendListingForUnmarkedCache(listing, localFolder, repo, revisionText, subdirectory, false, connection, stop));
    TRY_VOID(adoptUnmarkedCache(localFolder, revisionText, extended, subdirectory));
    TRY_VOID(prepareCacheDirectory(localFolder, revisionText));
    // The extended list serves the cache adoption above; only files of the filtered listing are
    // fetched and counted in the totals.
    std::vector<RemoteFile> files;
    for (const RemoteFile& file : extended)
        if (pathSet.contains(file.path)) files.push_back(file);
    const int count = static_cast<int>(files.size());
    downloadLogger().info("Found " + std::to_string(count) + " files in " + std::string(subdirectory));
    std::int64_t totalBytes = 0;
    // Unknown sizes add nothing, so a negative size cannot pull the total down.
    for (const RemoteFile& file : files) totalBytes += std::max<std::int64_t>(file.size, 0);
    // An empty folder is reported as complete at once, since no file will follow to move the
    // fraction.
    if (progressHandler) progressHandler({count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)});
    ConcurrentProgress progress({progressHandler, 1.0}, totalBytes, count);
    const FolderJob job{&files,    repositoryId, revisionText,         std::string(subdirectory),
                        directory, config,       sessionConfiguration, &progress};

    // A window of workers takes the files in list order; the first failure stops the others.
    std::mutex mutex;  // guards next, firstError and completed
    int next = 0;
    int completed = 0;
    std::optional<HubError> firstError;
    std::stop_source cancelAll;
    // Passes the caller's stop on to the workers' own source, which a failing worker can also
    // trigger without touching the caller's token. If the stop was requested earlier, the callback
    // runs right here.
    std::stop_callback forward(stop, [&cancelAll] { cancelAll.request_stop(); });
    // At least one worker and no more than there are files: a setting of 4 with 2 files gives 2,
    // and a setting of 0 with 10 files gives 1. With no files the single worker returns at once.
    const int window = std::min(std::max(1, config.maxConcurrentFiles), std::max(count, 1));
    {
        // The threads join when this vector goes out of scope, so the locals they hold by
        // reference stay alive, and firstError can be read below without the lock.
        std::vector<std::jthread> workers;
        for (int w = 0; w < window; ++w)
            workers.emplace_back([&] {
                for (;;) {
                    int index = 0;
                    {
                        // Held only while an index is taken, so the transfers themselves run side
                        // by side and no index is handed out twice.
                        std::scoped_lock lock(mutex);
                        if (firstError || next >= count) return;
                        index = next++;
                    }
                    const RemoteFile& file = files[static_cast<std::size_t>(index)];
                    std::error_code error;
                    // Looked up before the download, since afterwards the target exists either
                    // way; it only decides whether progress is logged.
                    const bool present =
                        fs::symlink_status(directory / file.path, error).type() != fs::file_type::not_found;
                    HubResult<void> done = downloadListedFile(job, index, cancelAll.get_token());
                    std::scoped_lock lock(mutex);
                    if (!done) {
                        // Keeps the first failure; the stop request below can make other transfers
                        // fail too, and those errors must not replace the cause.
                        if (!firstError) firstError = std::move(done).error();
                        cancelAll.request_stop();
                        return;
                    }
                    ++completed;
                    // Present files count but are not logged themselves: with 12 files all
                    // fetched, lines appear at 5, 10 and 12.
                    if (!present && (completed % 5 == 0 || completed == count))
                        downloadLogger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(count) +
                                              " " + std::string(subdirectory) + " files");
                }
            });
    }
    if (firstError) return std::unexpected(std::move(*firstError));
    downloadLogger().info("Downloaded " + std::string(subdirectory) + " from " + std::string(folderName(repo)));
    return {};
}

}  // namespace tessary::brenvale::ModelHub
