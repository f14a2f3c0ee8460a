/*
 * Sends a local media file by its extension to the movie reader or the still-image reader, then
 * adds the SRT companion to the same record. The order is fixed: stamp, content, observer,
 * companion, stamp again, and a record is returned only when both stamps are equal. Cancellation
 * is checked between these phases, and the stop token is also passed down to the readers.
 */
#include "TessaryMedia/source_metadata_reader.hpp"

#include "TessaryMedia/media_location.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/movie_metadata.hpp"
#include "TessaryMedia/srt_companion.hpp"
#include "TessaryMedia/still_image_metadata.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <array>

namespace tessary::media {
namespace {

// Entries are lower case and include the dot, because `read` compares them whole with the lowered
// extension.
constexpr std::array kMovieExtensions{".mov", ".mp4", ".m4v", ".insv"};
constexpr std::array kStillExtensions{".jpg", ".jpeg", ".png", ".heic", ".heif", ".tif", ".tiff", ".dng", ".insp"};
constexpr const char* kCameraNative =
    "Camera-native stitching, pairing and vendor telemetry are not decoded by this metadata reader.";

template <std::size_t N> bool is_one_of(const std::string& extension, const std::array<const char*, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](const char* candidate) { return extension == candidate; });
}

std::unexpected<MediaRenderError> failure(SourceMetadataError error) { return std::unexpected(media_error(error)); }

}  // namespace

MediaResult<SourceMetadata> SourceMetadataReader::read(const std::string& location, std::stop_token stop) const {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    const auto given = local_media_path(location);
    if (!given) return failure(SourceMetadataError::localFileRequired);
    std::error_code error;
    // A path that cannot be made absolute is used as given. Normalising works on the text alone:
    // "clips/./a.mov" becomes "clips/a.mov".
    std::filesystem::path path = std::filesystem::absolute(*given, error);
    if (error) path = *given;
    path = path.lexically_normal();

    // Stamping precedes the extension check, so a missing "a.txt" is fileUnavailable, not
    // unsupportedType.
    const auto first = media_source_stamp(path);
    if (!first) return failure(SourceMetadataError::fileUnavailable);
    const std::string extension = lowercase_extension(path);
    SourceMetadata record;
    if (is_one_of(extension, kMovieExtensions)) {
        record = TRY(readAssetMetadata(path, stop));
        if (extension == ".insv") record.warnings.emplace_back(kCameraNative);
    } else if (is_one_of(extension, kStillExtensions)) {
        record = TRY(readImageMetadata(path, stop));
    } else {
        return failure(SourceMetadataError::unsupportedType);
    }
    if (m_observer) m_observer(path);
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    record.sidecar = TRY(readSRTCompanion(path, record.warnings, stop));
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // A file deleted meanwhile has no second stamp and counts as changed, not as unavailable.
    const auto second = media_source_stamp(path);
    if (!second || *second != *first) return failure(SourceMetadataError::changedDuringRead);
    return record;
}

}  // namespace tessary::media
