// Publishing a finished export from inside the store, with the project's own files protected.
#include "TessaryProject/project_store.hpp"

#include "TessaryProject/detail/store_busy.hpp"
#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"

namespace tessary::project {

namespace fs = std::filesystem;

namespace {

// The files of the project's assets, resolved against its folder, appended in the project's order.
Result<void> append_asset_files(const model::Project& project, const fs::path& directory,
                                std::vector<fs::path>& files) {
    for (const model::Asset& asset : project.assets) files.push_back(TRY(from_model(asset.locator.resolve(directory))));
    return {};
}

}  // namespace

Result<media::MediaExportPublication::Result> ProjectStore::publishExport(
    const media::MediaExportPublication& publication, std::stop_token stop) {
    if (m_busy) return std::unexpected(detail::busy_error());
    detail::BusyGuard busy(m_busy);
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    ProjectLock lock = TRY(lockForTransaction());

    const std::string first = TRY(readBounded(projectFile(), kProjectFileLimit));
    model::Snapshot onDisk;
    {
        // Read only for the identity and the assets of the project as it is on disk; the session goes with it.
        model::CoreSession session = TRY(from_model(model::CoreSession::create(first, m_libraryPath)));
        onDisk = TRY(from_model(session.snapshot()));
    }
    // Only the identity counts: an edit of this same project on disk leaves the destination check sound, since
    // the assets of both versions are protected.
    if (onDisk.project.id != m_committed->project.id)
        return std::unexpected(StoreError{"external_change",
                                          "The project identity changed before the export could be saved. Your "
                                          "previous file is preserved."});

    std::vector<fs::path> protecting{m_directory};
    TRY_VOID(append_asset_files(m_committed->project, m_directory, protecting));
    TRY_VOID(append_asset_files(onDisk.project, m_directory, protecting));
    TRY_VOID(fault(StoreFaultPoint::beforeExportPublication));

    const std::string second = TRY(readBounded(projectFile(), kProjectFileLimit));
    if (digest(second) != digest(first))
        return std::unexpected(StoreError{"external_change",
                                          "The project changed while the export destination was being checked. "
                                          "Your previous file is preserved."});

    auto published = publication.publish(protecting, stop);
    if (!published) return std::unexpected(StoreError{published.error().code, published.error().message});
    return std::move(*published);
}

}  // namespace tessary::project
