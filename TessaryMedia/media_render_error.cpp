/*
 * Turns platform failures into the media layer's error, with a sentence for the user that depends
 * on the operation and the code. Cancellation is tested first on each path, so a stop is never
 * reported as a broken file. media_error serves files in general and keeps the platform's text as
 * detail, while the sourceFailure overloads tie an error to a project asset.
 */
#include "TessaryMedia/media_render_error.hpp"

#include <cerrno>

namespace tessary::media {

namespace {

// What happened to the file and what to do, by the failure; the platform's own words go to the detail.
std::string file_error_sentence(const platform::Error& error) {
    // Tested first, because a media failure carries the library's own code, which is no errno.
    if (error.operation == platform::Operation::media)
        return "This file is not a recording Tessary can read. Choose a video, audio or image file.";
    if (error.is_out_of_space()) return "The disk is full. Free some space, then try again.";
    // Library codes are excluded since their numbers could coincide with an errno of another
    // meaning.
    if (!error.is_library_code() && (error.code == EACCES || error.code == EPERM))
        return "Tessary may not use this file. Check its permissions, then try again.";
    if (!error.is_library_code() && error.code == ENOENT)
        return "The file is missing. Locate it or choose another file.";
    return error.is_read() ? "The file could not be read. Check the disk it is on, then try again."
                           : "A file could not be written. Check free space and folder access, then try again.";
}

}  // namespace

MediaRenderError media_error(const platform::Error& error) {
    if (error.is_cancelled()) return cancelled_error();
    return MediaRenderError{"file_error", file_error_sentence(error), std::nullopt, error.message()};
}

MediaRenderError cancelled_error() { return MediaRenderError{"cancelled", "The operation was cancelled."}; }

MediaRenderError sourceFailure(MediaRenderError error, const std::string& assetID) {
    if (error.code == "cancelled") return error;
    error.assetID = assetID;
    return error;
}

MediaRenderError sourceFailure(const platform::Error& error, const std::string& assetID) {
    if (error.is_cancelled()) return cancelled_error();
    return MediaRenderError{"file_unavailable", "The linked source cannot be read. Locate the original file.", assetID};
}

}  // namespace tessary::media
