#pragma once

#include <expected>
#include <string>

#include "platform/error.hpp"

namespace tessary::media {

// The error of export and preview rendering: a stable snake_case code for programs and one English sentence
// for people ("export_exists", "export_is_source", "cancelled"), or a file-system failure under "file_error"
// with the platform's diagnostic.
struct MediaRenderError {
    std::string code;
    std::string message;

    friend bool operator==(const MediaRenderError&, const MediaRenderError&) = default;
};

template <class T> using MediaResult = std::expected<T, MediaRenderError>;

// A failure of the platform layer as rendering reports it; a honoured stop request becomes "cancelled".
[[nodiscard]] MediaRenderError mediaError(const platform::Error& error);

// The error of a stop request seen by rendering itself.
[[nodiscard]] MediaRenderError cancelledError();

}  // namespace tessary::media
