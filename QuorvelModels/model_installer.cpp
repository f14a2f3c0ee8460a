#include "QuorvelModels/model_installer.hpp"

#include "QuorvelModels/file_helpers.hpp"
#include "QuorvelModels/model_file_lock.hpp"
#include "base/try.hpp"
#include "platform/file_status.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;

// A verification failure that proves the files differ from the manifest; any other failure (a read error,
// too many open files) says nothing about the model and must not cost the user a valid download.
bool proves_mismatch(const Error& error) {
    const ModelStoreError* store = error.store();
    return store != nullptr &&
           (store->kind() == ModelStoreError::Case::integrity || store->kind() == ModelStoreError::Case::unsafePath);
}

}  // namespace

ModelInstaller::ModelInstaller(ModelStore store, ModelManifest manifest, DownloadConfiguration configuration,
                               std::function<void(const Phase&)> onPhase)
    : m_store(std::move(store)),
      m_manifest(std::move(manifest)),
      m_configuration(std::move(configuration)),
      m_onPhase(std::move(onPhase)) {}

ModelInstaller::~ModelInstaller() {
    m_thread.request_stop();
    m_thread.join();
    // Installations never started still owe their callers an answer.
    for (Job& job : m_jobs) job.promise->set_value(std::unexpected(Error::cancelled()));
}

void ModelInstaller::report(const Phase& phase) const {
    if (m_onPhase) m_onPhase(phase);
}

std::future<Result<fs::path>> ModelInstaller::install(std::stop_token stop) {
    Job job{std::make_shared<std::promise<Result<fs::path>>>(), stop};
    std::future<Result<fs::path>> future = job.promise->get_future();
    {
        std::scoped_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return future;
}

void ModelInstaller::run(std::stop_token stop) {
    for (;;) {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait(lock, stop, [this] { return !m_jobs.empty(); })) return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        // Either the caller or the installer's own end cancels the work.
        std::stop_source combined;
        std::stop_callback from_caller(job.stop, [&combined] { combined.request_stop(); });
        std::stop_callback from_installer(stop, [&combined] { combined.request_stop(); });
        job.promise->set_value(installNow(combined.get_token()));
    }
}

Result<fs::path> ModelInstaller::installNow(std::stop_token stop) {
    // Nothing a placeholder names can pass its check: no request is made for it, and no partial file is kept.
    if (m_manifest.isPlaceholder())
        return std::unexpected(ModelStoreError::invalidManifest("its files are not pinned in this build"));
    report(Phase::checking());
    TRY_VOID(m_store.prepareFolders());
    ModelFileLock lock = TRY(ModelFileLock::acquire(
        m_store.lockFile(m_manifest.entryName()), m_configuration.lockPollInterval,
        [this] { report(Phase::waitingForAnotherApp()); }, stop));
    // The lock is released as `lock` goes, on every path out.
    return installLocked(stop);
}

Result<fs::path> ModelInstaller::installLocked(std::stop_token stop) {
    const std::string entry = m_manifest.entryName();
    const fs::path entry_folder = m_store.entryPath(m_manifest);
    if (TRY(platform::inspect(entry_folder))) {
        report(Phase::verifying());
        auto verified = m_store.verifiedEntry(m_manifest, stop);
        if (verified && *verified) {
            report(Phase::ready(**verified));
            return **verified;
        }
        if (!verified && !proves_mismatch(verified.error())) return std::unexpected(std::move(verified).error());
        TRY_VOID(m_store.removeEntry(entry));
    }

    const fs::path partial = TRY(createPrivateDirectories(m_store.partialFolder(entry), m_store.root()));
    TRY_VOID(clearStrayItems(partial));

    const int64_t total = m_manifest.totalBytes();
    int64_t completed = 0;
    for (const ModelFile& file : m_manifest.files()) {
        if (stop.stop_requested()) return std::unexpected(Error::cancelled());
        TRY_VOID(fetchFile(file, partial, completed, stop));
        completed += file.bytes;
        report(Phase::downloading(completed, total));
    }

    report(Phase::verifying());
    if (!TRY(m_store.entryFolderMatches(partial, m_manifest.files())))
        return std::unexpected(ModelStoreError::integrity(entry));
    TRY_VOID(m_store.writeEntryRecord(m_manifest));
    if (::rename(partial.c_str(), entry_folder.c_str()) != 0)
        return std::unexpected(
            ModelStoreError::unavailable("cannot install " + entry + " (errno " + std::to_string(errno) + ")"));
    report(Phase::ready(entry_folder));
    return entry_folder;
}

// Removes everything in the partial folder that is not a regular file at a manifest path; empty folders stay.
Result<void> ModelInstaller::clearStrayItems(const fs::path& partial) const {
    FileTypeMap found;
    TRY_VOID(walkFiles(partial, "", 0, found));
    for (const auto& [path, type] : found) {
        const bool wanted = type == S_IFREG && std::any_of(m_manifest.files().begin(), m_manifest.files().end(),
                                                           [&](const ModelFile& file) { return file.path == path; });
        if (!wanted) TRY_VOID(removeTree(partial / path));
    }
    return {};
}

// Brings one file of the partial folder to its pinned size and digest, downloading what is missing, and
// makes it read-only.
Result<void> ModelInstaller::fetchFile(const ModelFile& file, const fs::path& partial, int64_t completed,
                                       std::stop_token stop) const {
    const fs::path target = partial / file.path;
    TRY_VOID(createPrivateDirectories(target.parent_path(), m_store.root()));
    auto status = TRY(platform::inspect(target));
    if (status && (!platform::is_regular_file(*status) || status->st_size > file.bytes)) {
        TRY_VOID(removeTree(target));
        status = TRY(platform::inspect(target));
    }
    if (!status || status->st_size != file.bytes) {
        const int64_t total = m_manifest.totalBytes();
        report(Phase::downloading(completed + (status ? status->st_size : 0), total));
        RangedFileDownload download(target, file.bytes, [this, completed, total](int64_t bytes) {
            report(Phase::downloading(completed + bytes, total));
        });
        TRY_VOID(download.run(file.url, m_configuration, stop));
    }
    if (auto verified = verifyFile(target, file, stop); !verified) {
        // Only wrong bytes are thrown away: the next attempt fetches the file again from its start.
        if (proves_mismatch(verified.error())) (void)::unlink(target.c_str());
        return verified;
    }
    if (::chmod(target.c_str(), 0444) != 0)
        return std::unexpected(platform::errno_error(platform::Operation::change_mode, target.string()));
    return {};
}

}  // namespace tessary::model_store
