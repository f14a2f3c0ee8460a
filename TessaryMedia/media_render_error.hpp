#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace tessary::media {

// The media layer's error: a stable snake_case code for programs and one English sentence for people
// ("export_exists", "file_unavailable", "changed_source", "cancelled"), or a file-system failure under
// "file_error" that says what happened and what to do; `assetID` names the project asset concerned when known, and
// `detail` what the platform reported (the path, errno or library code) for logs and the command line, never shown
// as the sentence and not part of the error's JSON form.
struct MediaRenderError {
    std::string code;
    std::string message;
    std::optional<std::string> assetID{};
    std::string detail{};
    // The file a refusal is about (the export's destination, a source), as its caller named it; empty when none.
    std::string file{};

    [[nodiscard]] const std::string& errorDescription() const { return message; }

    friend bool operator==(const MediaRenderError&, const MediaRenderError&) = default;
};

template <class T> using MediaResult = std::expected<T, MediaRenderError>;

// A failure of the platform layer as rendering reports it; a honoured stop request becomes "cancelled".
[[nodiscard]] MediaRenderError media_error(const platform::Error& error);

// The error of a stop request seen by rendering itself.
[[nodiscard]] MediaRenderError cancelled_error();

// A failure met while reading a source, as reported for `assetID`: a cancellation unchanged; a media error
// with its code and message and the asset id (replacing any it held).
[[nodiscard]] MediaRenderError sourceFailure(MediaRenderError error, const std::string& assetID);
// Any platform failure (opening, reading) becomes file_unavailable "The linked source cannot be read. Locate
// the original file." for `assetID`; a cancellation stays cancelled.
[[nodiscard]] MediaRenderError sourceFailure(const platform::Error& error, const std::string& assetID);

}  // namespace tessary::media
