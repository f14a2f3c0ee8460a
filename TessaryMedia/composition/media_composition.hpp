#pragma once

#include "TessaryMedia/composition/caption_layout.hpp"
#include "TessaryMedia/composition/composition_reader.hpp"
#include "TessaryMedia/composition/composition_records.hpp"
#include "TessaryMedia/composition/media_instruction.hpp"
#include "TessaryMedia/composition/native_time.hpp"
#include "TessaryMedia/composition/preview_overrides.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "project-model/render_plan.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tessary::media {

// What a player plays: the composition's media, the preview's video composition, an audio mix and where forward
// playback ends.
struct PlayerItem {
    std::shared_ptr<const CompositionMedia> asset;
    VideoComposition videoComposition;
    std::vector<AudioMixInputParameters> audioMix;
    NativeTime forwardPlaybackEndTime;
};

// A copy of an audio mix with every volume multiplied by a linear gain.
[[nodiscard]] std::vector<AudioMixInputParameters> scaledAudioMix(const std::vector<AudioMixInputParameters>& mix,
                                                                  float gain);
// The exact timeline range of each text or overlay, in order; the first conversion error ends it.
[[nodiscard]] MediaResult<std::vector<NativeTimeRange>> textTimelineRanges(const std::vector<model::RenderText>& texts);
[[nodiscard]] MediaResult<std::vector<NativeTimeRange>> overlayTimelineRanges(
    const std::vector<model::RenderOverlay>& overlays);

// The prepared, playable and exportable form of one render plan, shared by the editor, the preview, exports and
// frame reads. Immutable except for its preview overrides.
class MediaComposition {
public:
    struct Parts {
        model::RenderPlan plan;
        MediaRenderTiming timing;
        std::shared_ptr<const CompositionMedia> asset;
        VideoComposition videoComposition;
        std::vector<AudioMixInputParameters> audioMix;
        std::vector<CaptionGeometry> captionGeometry;
        std::vector<CaptionGeometry> textGeometry;
        std::vector<AudioPlacement> audioPlacements;
        CaptionFont captionFont;
        std::vector<MediaSourceIdentity> sourceIdentities;
        MediaSourceIdentityCache* identityCache = nullptr;
        std::set<std::string> followingSubject;
        std::map<std::string, std::vector<SubjectPlacement>> subjectPlacements;
    };
    explicit MediaComposition(Parts parts);

    [[nodiscard]] const model::RenderPlan& plan() const { return m_parts.plan; }
    [[nodiscard]] const MediaRenderTiming& timing() const { return m_parts.timing; }
    [[nodiscard]] const std::vector<CaptionGeometry>& captionGeometry() const { return m_parts.captionGeometry; }
    [[nodiscard]] const std::vector<CaptionGeometry>& textGeometry() const { return m_parts.textGeometry; }
    [[nodiscard]] const std::vector<AudioPlacement>& audioPlacements() const { return m_parts.audioPlacements; }
    [[nodiscard]] const std::string& fontProvenance() const { return m_parts.captionFont.provenance; }
    [[nodiscard]] const std::set<std::string>& followingSubject() const { return m_parts.followingSubject; }
    [[nodiscard]] const std::optional<std::string>& audioIdentity() const { return m_audioIdentity; }
    [[nodiscard]] const std::shared_ptr<const CompositionMedia>& asset() const { return m_parts.asset; }
    [[nodiscard]] const VideoComposition& videoComposition() const { return m_parts.videoComposition; }
    [[nodiscard]] const VideoComposition& previewVideoComposition() const { return m_previewVideoComposition; }
    [[nodiscard]] const std::vector<AudioMixInputParameters>& audioMix() const { return m_parts.audioMix; }
    [[nodiscard]] const std::vector<MediaSourceIdentity>& sourceIdentities() const { return m_parts.sourceIdentities; }

    // An item on this composition with the preview's video composition and the mix at a gain in dB (unity for 0,
    // infinite or NaN).
    [[nodiscard]] PlayerItem makePlayerItem(double gain) const;
    // Replaces the item's mix when it plays this composition.
    bool applyPlaybackGain(double gain, PlayerItem& item) const;
    // Gives a paused item a fresh copy of the preview's video composition, so that it redraws its frame with the
    // current overrides; false for an item of another composition.
    bool refreshPausedFrame(PlayerItem& item) const;
    // Stores or removes a live transform; invalid_transform leaves the overrides as they were.
    [[nodiscard]] MediaResult<void> setPreviewTransform(const std::string& id,
                                                        std::optional<model::Transform> transform) const;
    [[nodiscard]] MediaResult<void> setPreviewCaption(double x, double y, double scale) const;
    void clearPreviewOverrides() const;
    // How far subject following moves a layer at a composition time (seconds), in frame space (x right, y up):
    // none unless the transform reframes to "subject" without a sphere view and the layer shows then.
    [[nodiscard]] std::optional<std::pair<double, double>> subjectShift(const std::string& id, double seconds,
                                                                        const model::Transform& transform) const;
    // Whether a file is one of the sources (links resolved, or the same file by device and inode).
    [[nodiscard]] bool readsFrom(const std::filesystem::path& path) const;
    // Every source file re-checked by stamp.
    [[nodiscard]] MediaResult<void> validateSourceIdentities(std::stop_token stop = {}) const;
    // One composited preview frame at an exact time, sources re-checked before and after.
    [[nodiscard]] MediaResult<ComposedFrame> frame(model::MediaTime at, std::stop_token stop = {}) const;

private:
    Parts m_parts;
    std::optional<std::string> m_audioIdentity;
    std::shared_ptr<PreviewOverrides> m_previewOverrides = std::make_shared<PreviewOverrides>();
    VideoComposition m_previewVideoComposition;
};

}  // namespace tessary::media
