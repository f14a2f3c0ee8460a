/*
 * Turns the prepared parts of a media timeline into player items, single rendered frames and
 * answers about their sources. The constructor derives two things from the parts: a string
 * identifying the audio content, and a preview copy of the video composition whose instructions
 * point at one overrides object. The preview setters change that object even though they are
 * const, so playback items and frame reads that use the preview composition are tied to the same
 * overrides. Audio gain is applied to copies of the stored mix, which itself stays unscaled. Frame
 * reads check the source files both before and after rendering.
 */
#include "TessaryMedia/composition/media_composition.hpp"

#include "TessaryMedia/composition/picture_transform.hpp"
#include "base/try.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace tessary::media {

// Works on a copy, so the caller's mix keeps its volumes.
std::vector<AudioMixInputParameters> scaledAudioMix(const std::vector<AudioMixInputParameters>& mix, float gain) {
    auto out = mix;
    for (auto& input : out) input.volume *= gain;
    return out;
}

// Ranges come back in the order of the texts, one per text; the first timeline that can't be
// converted ends the call with its error and no partial list.
MediaResult<std::vector<NativeTimeRange>> textTimelineRanges(const std::vector<model::RenderText>& texts) {
    std::vector<NativeTimeRange> out;
    for (const auto& text : texts) out.push_back(TRY(exactTimeRange(text.timeline)));
    return out;
}

MediaResult<std::vector<NativeTimeRange>> overlayTimelineRanges(const std::vector<model::RenderOverlay>& overlays) {
    std::vector<NativeTimeRange> out;
    for (const auto& overlay : overlays) out.push_back(TRY(exactTimeRange(overlay.timeline)));
    return out;
}

namespace {

// Builds a key of the form sampleCount|asset=hash,asset=hash|placements, for example
// "96000|a=h1,b=h2|[...]". Returns nullopt when there are no placements or none has a volume above
// zero. Once one is audible, the silent ones go into the key too.
std::optional<std::string> make_audio_identity(const std::vector<AudioPlacement>& placements,
                                               const std::vector<MediaSourceIdentity>& identities,
                                               const MediaRenderTiming& timing) {
    if (std::none_of(placements.begin(), placements.end(), [](const auto& p) { return p.volume > 0; }))
        return std::nullopt;
    platform::JsonValue::Array list;
    for (const auto& placement : placements) list.push_back(to_json(placement));
    auto json = platform::write_json(platform::JsonValue(std::move(list)), platform::JsonStyle::compact);
    if (!json) return std::nullopt;
    std::vector<std::string> hashes;
    // Sources that no placement refers to are left out, so a changed picture-only file doesn't
    // alter the audio key.
    for (const auto& identity : identities)
        if (std::any_of(placements.begin(), placements.end(),
                        [&](const auto& p) { return p.assetID == identity.assetID; }))
            hashes.push_back(identity.assetID + "=" + identity.hash);
    // Sorting makes the key independent of the order of the source identities; placement order
    // still matters, through the JSON.
    std::sort(hashes.begin(), hashes.end());
    std::string joined;
    for (const auto& hash : hashes) joined += (joined.empty() ? "" : ",") + hash;
    return std::to_string(timing.audioSampleCount) + "|" + joined + "|" + *json;
}

// Converts decibels to an amplitude factor: -20 gives 0.1 and 20 gives 10. Zero and non-finite
// gains give exactly 1, which callers compare against to skip scaling.
float linear_gain(double gain) {
    if (!std::isfinite(gain) || gain == 0) return 1;
    return static_cast<float>(std::pow(10.0, gain / 20));
}

}  // namespace

MediaComposition::MediaComposition(Parts parts) : m_parts(std::move(parts)) {
    m_audioIdentity = make_audio_identity(m_parts.audioPlacements, m_parts.sourceIdentities, m_parts.timing);
    m_previewVideoComposition = m_parts.videoComposition;
    for (auto& instruction : m_previewVideoComposition.instructions) {
        // The copied composition still points at the original instructions, so each is cloned
        // before it gets the overrides; otherwise m_parts.videoComposition would pick them up as
        // well.
        auto copy = std::make_shared<MediaInstruction>(*instruction);
        copy->preview = m_previewOverrides;
        instruction = std::move(copy);
    }
}

PlayerItem MediaComposition::makePlayerItem(double gain) const {
    const float factor = linear_gain(gain);
    return PlayerItem{m_parts.asset, m_previewVideoComposition,
                      factor == 1 ? m_parts.audioMix : scaledAudioMix(m_parts.audioMix, factor),
                      *exact_native_time(m_parts.timing.effectiveEnd)};
}

// Returns false and leaves the item alone if it was built on a different asset.
bool MediaComposition::applyPlaybackGain(double gain, PlayerItem& item) const {
    if (item.asset != m_parts.asset) return false;
    const float factor = linear_gain(gain);
    // Scales from the stored mix, not the item's current one, so repeated calls don't compound:
    // applying -20 twice still leaves a factor of 0.1.
    item.audioMix = factor == 1 ? m_parts.audioMix : scaledAudioMix(m_parts.audioMix, factor);
    return true;
}

bool MediaComposition::refreshPausedFrame(PlayerItem& item) const {
    if (item.asset != m_parts.asset) return false;
    item.videoComposition = m_previewVideoComposition;
    return true;
}

// An empty transform skips validation and is handed on as is. A rejected one returns before the
// overrides are touched, so the previous preview stays.
MediaResult<void> MediaComposition::setPreviewTransform(const std::string& id,
                                                        std::optional<model::Transform> transform) const {
    if (transform) TRY_VOID(validateTransform(*transform));
    m_previewOverrides->setTransform(id, std::move(transform));
    return {};
}

MediaResult<void> MediaComposition::setPreviewCaption(double x, double y, double scale) const {
    // The caption position is wrapped in a Transform so that it passes the same validation as
    // pictures.
    model::Transform transform{x, y, scale, "fit", std::nullopt, std::nullopt};
    TRY_VOID(validateTransform(transform));
    m_previewOverrides->setCaption(std::move(transform));
    return {};
}

void MediaComposition::clearPreviewOverrides() const { m_previewOverrides->clear(); }

// Gives the x and y distance that subject following moves the picture, by computing its rectangle
// with and without the subject's centre and subtracting. Returns nullopt for other reframe modes,
// spheres, non-finite times, unknown ids and times outside the placements' ranges.
std::optional<std::pair<double, double>> MediaComposition::subjectShift(const std::string& id, double seconds,
                                                                        const model::Transform& transform) const {
    if (transform.reframe != "subject" || transform.sphere || !std::isfinite(seconds)) return std::nullopt;
    auto placements = m_parts.subjectPlacements.find(id);
    if (placements == m_parts.subjectPlacements.end()) return std::nullopt;
    const NativeTime t = time_from_seconds(seconds, 48000);
    for (const auto& placement : placements->second) {
        if (!placement.range.contains(t)) continue;
        const double W = double(m_parts.plan.output.width), H = double(m_parts.plan.output.height);
        const auto [w, h] = placement.size;
        const FrameRect plain = pictureRect(transform, std::nullopt, w, h, W, H);
        // The path is sampled in source time: 2 seconds on the timeline with an offset of 3.5
        // looks up the centre at 5.5.
        const FrameRect followed =
            pictureRect(transform, placement.path->center(seconds + placement.sourceOffset), w, h, W, H);
        return std::pair{followed.x - plain.x, followed.y - plain.y};
    }
    return std::nullopt;
}

// Compares resolved paths first, then device and inode numbers, which also catches a hard link
// under another name. If the path doesn't exist yet, stat fails and the resolved paths alone
// decide.
bool MediaComposition::readsFrom(const std::filesystem::path& path) const {
    std::error_code error;
    const auto target = std::filesystem::weakly_canonical(path, error);
    struct stat targetStat {};
    const bool haveTargetID = ::stat(path.c_str(), &targetStat) == 0;
    for (const auto& identity : m_parts.sourceIdentities) {
        std::error_code candidateError;
        const auto candidate = std::filesystem::weakly_canonical(identity.url, candidateError);
        if (!error && !candidateError && candidate == target) return true;
        struct stat candidateStat {};
        if (haveTargetID && ::stat(identity.url.c_str(), &candidateStat) == 0 &&
            candidateStat.st_dev == targetStat.st_dev && candidateStat.st_ino == targetStat.st_ino)
            return true;
    }
    return false;
}

MediaResult<void> MediaComposition::validateSourceIdentities(std::stop_token stop) const {
    if (!m_parts.identityCache) return MediaSourceIdentity::requireUnchanged(m_parts.sourceIdentities, stop);
    return m_parts.identityCache->requireUnchanged(m_parts.sourceIdentities, stop);
}

// Snaps the requested time down to a whole output frame and renders that frame. Times from zero up
// to, but not including, the effective end are accepted.
MediaResult<ComposedFrame> MediaComposition::frame(model::MediaTime at, std::stop_token stop) const {
    TRY_VOID(validateSourceIdentities(stop));
    const NativeTime t = TRY(exact_native_time(at));
    const auto outside = [] {
        return std::unexpected(render_error("frame_out_of_range", "The requested frame is outside the project."));
    };
    if (t < NativeTime{0, 1}) return outside();
    const NativeTime end = TRY(exact_native_time(m_parts.timing.effectiveEnd));
    if (t >= end) return outside();
    // Rounding down picks the frame on screen at that moment: at 30 frames per second, 0.05 s is
    // 1.5 frames and gives index 1.
    const NativeTime index = convert_scale(t, m_parts.timing.framesPerSecond, Rounding::towardNegativeInfinity);
    // A time before the end can still floor to an index past the last frame: with 30 frames at 30
    // per second and an end of 1.01 s, 1.005 s gives index 30 and is refused.
    if (!index.isNumeric() || index.value < 0 || index.value >= m_parts.timing.videoFrameCount)
        return std::unexpected(
            render_error("frame_out_of_range", "The requested output frame is outside the project."));
    const NativeTime duration = TRY(m_parts.timing.frameDuration(index.value));
    auto image =
        TRY(CompositionFrameRead::read(m_parts.asset, m_previewVideoComposition,
                                       {NativeTime{index.value, m_parts.timing.framesPerSecond}, duration}, stop));
    // Checked again because a source could change while the frame was being read, and the image
    // would then not match the recorded identities.
    TRY_VOID(validateSourceIdentities(stop));
    // A stop that arrives during the read discards the finished image and reports cancellation.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return image;
}

}  // namespace tessary::media
