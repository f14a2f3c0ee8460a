#pragma once

#include "TessaryMedia/composition/caption_font.hpp"
#include "TessaryMedia/composition/media_composition.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "project-model/render_plan.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessary::media {

// Turns a render plan into its prepared composition: every referenced source verified by identity, probed and
// opened, the main sequence, overlays, captions and texts laid out, the instructions and the audio mix built, the
// sources checked again. The first failure ends it with one error and nothing is kept. Any number may run at once;
// they share only the process-wide identity cache.
class MediaComposer {
public:
    MediaComposer() : m_identityCache(&MediaSourceIdentityCache::shared()) {}
    explicit MediaComposer(MediaSourceIdentityCache& cache) : m_identityCache(&cache) {}

    // `projectDirectory` resolves relative locators; without `captionFont` the shipped font is read; `subjects`
    // are the subject tracks, by asset id, of pictures that follow their subject. A process that prepares holds a
    // QGuiApplication (captions are laid out with QtGui).
    [[nodiscard]] MediaResult<std::shared_ptr<const MediaComposition>> prepare(
        const model::RenderPlan& plan, const std::optional<std::filesystem::path>& projectDirectory,
        std::optional<CaptionFont> captionFont = std::nullopt, const std::map<std::string, SubjectTrack>& subjects = {},
        std::stop_token stop = {}) const;

private:
    MediaSourceIdentityCache* m_identityCache;
};

}  // namespace tessary::media
