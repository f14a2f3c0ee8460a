#pragma once

#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/sdr_converter.hpp"
#include "project-model/asset.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessary::media {

// The small picture that stands for a media source: the picture itself for a still, a frame near the start
// for a video, a flat portrait view straight ahead for a 360-degree source. Keeps no state.
namespace SourceThumbnail {

enum class Failure { localFileRequired, changedSource, frameUnavailable };

// "local_file_required", "changed_source", "frame_unavailable".
[[nodiscard]] std::string_view rawValue(Failure failure);
// Exactly one of the three texts, else nothing.
[[nodiscard]] std::optional<Failure> failureFromRawValue(std::string_view text);
// "A thumbnail needs a local media file." and the others; also the error's message.
[[nodiscard]] std::string_view message(Failure failure);
[[nodiscard]] MediaRenderError error(Failure failure);

// Called between reading the picture and stamping the file again: lets tests change the file meanwhile.
using AfterRead = std::function<void()>;

// The thumbnail of the source at `source` (a path or file:// URL) described by `asset`, at most
// max(`maximum`, 16) pixels on its longer side (a 9:16 view for an equirectangular source); nothing for a
// projection other than "equirectangular" or a camera original ("insv", "insp", "osv"). Fails with
// local_file_required, the stamp's file_unavailable, frame_unavailable, changed_source when the file's stamp
// differs after reading, or "cancelled".
[[nodiscard]] MediaResult<std::optional<SdrImage>> image(const std::string& source, const model::Asset& asset,
                                                         int maximum, std::stop_token stop = {},
                                                         const AfterRead& afterRead = {});

}  // namespace SourceThumbnail
}  // namespace tessary::media
