/*
 * Forwards picture search to the project's services, taking a strong reference for each call so
 * that closing the project isn't held up between calls.
 */
#include "TessaryApp/library/models/project_picture_library.hpp"

namespace tessary::app {

ProjectPictureLibrary::ProjectPictureLibrary(std::weak_ptr<editor::ProjectServices> services)
    : m_services(std::move(services)) {}

void ProjectPictureLibrary::picturesRevision(std::function<void(std::int64_t)> answer) {
    // With the services gone the callback is dropped uncalled, so a caller can't count on an
    // answer.
    if (const auto services = m_services.lock()) services->picturesRevision(std::move(answer));
}

PictureHits ProjectPictureLibrary::searchPictures(const std::vector<float>& embedding, int limit, double minimumScore) {
    // The local strong reference keeps the services alive until the search returns.
    const auto services = m_services.lock();
    if (!services) return {};
    project::LibraryCoordinator::PictureSearch found =
        services->library().searchPictures(embedding, limit, static_cast<float>(minimumScore));
    return PictureHits{std::move(found.hits), static_cast<int>(found.indexedSources)};
}

void ProjectPictureLibrary::indexPictures(std::function<void()> done) {
    const auto services = m_services.lock();
    // Calls back on the caller's own thread, before this method returns.
    if (!services) return done();
    services->indexPictures(std::move(done));
}

}  // namespace tessary::app
