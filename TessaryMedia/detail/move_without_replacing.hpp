#pragma once

#include <expected>
#include <filesystem>

#include "TessaryMedia/media_render_error.hpp"

namespace tessary::media::detail {

// Gives `from` the name `to` only while nothing is at `to`, in one step, so a file that appears there after
// it was checked is never overwritten: export_exists then, and `from` stays where it was. Where the file
// system cannot rename that way, a hard link does the same and the old name is removed afterwards.
[[nodiscard]] std::expected<void, MediaRenderError> move_without_replacing(const std::filesystem::path& from,
                                                                           const std::filesystem::path& to);

}  // namespace tessary::media::detail
