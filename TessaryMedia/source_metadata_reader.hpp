#pragma once

#include "TessaryMedia/source_metadata.hpp"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace tessary::media {

// Reads the descriptive metadata of one local media file: movies ("mov", "mp4", "m4v", "insv", any letter
// case) through their container, stills ("jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "dng", "insp")
// through their image properties, each with its SRT companion. Content problems are warnings inside the
// record. Holds no state, so reads may run from any thread at once.
class SourceMetadataReader {
public:
    // Called once the file's content has been read, before the companion and the closing stamp: lets tests
    // change a file mid-read.
    using ContentObserver = std::function<void(const std::filesystem::path&)>;

    explicit SourceMetadataReader(ContentObserver observer = {}) : m_observer(std::move(observer)) {}

    // The record of the file at `location` (a path or a file:// URL). Fails with localFileRequired for any
    // other URL, fileUnavailable when the file is not a regular file that can be stamped, unsupportedType for
    // another extension, changedDuringRead when its stamp (or its companion's) changed while it was read, or
    // cancelled. Errors carry the case name as code and its sentence as message.
    [[nodiscard]] MediaResult<SourceMetadata> read(const std::string& location, std::stop_token stop = {}) const;

private:
    ContentObserver m_observer;
};

}  // namespace tessary::media
