#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "TessaryApp/editor/project_services.hpp"
#include "TessaryApp/library/models/picture_search.hpp"

namespace tessary::app {

// Picture search's view of an open project's source library: the library's pictures revision, its search over the
// current frames and its indexing. Held weakly: once the project's services are gone the revision is never
// answered, a search finds nothing and indexing is done at once.
class ProjectPictureLibrary final : public PictureLibrary {
public:
    explicit ProjectPictureLibrary(std::weak_ptr<editor::ProjectServices> services);

    // Answered on the services' worker, never on the calling thread.
    void picturesRevision(std::function<void(std::int64_t)> answer) override;
    // Runs on the calling thread; the library checks every source's file (a status read each) first.
    [[nodiscard]] PictureHits searchPictures(const std::vector<float>& embedding, int limit,
                                             double minimumScore) override;
    // Queued off the calling thread; `done` runs on the services' worker.
    void indexPictures(std::function<void()> done) override;

private:
    std::weak_ptr<editor::ProjectServices> m_services;
};

}  // namespace tessary::app
