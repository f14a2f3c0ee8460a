/*
 * Turns a refusal into one that also tells the user what to do next. The operation picks one of
 * two constant tables, the error's code picks a row, and that row's sentence goes at the end of
 * the message. The error is taken by value, edited and returned, so no state is kept between
 * calls. A code without a row keeps its message but may still gain a file.
 */
#include "TessaryProject/refusal_remedy.hpp"

#include <span>
#include <string_view>

namespace tessary::project {
namespace {

// Codes must stay unique within a table: with two rows for one code, a second pass would skip the
// sentence already present and append the other.
struct Remedy {
    std::string_view code;
    std::string_view sentence;
};

// What to do about each refusal whose own sentence says only what is wrong.
constexpr Remedy kImportRemedies[] = {
    {"missing_source", "Check that the file is there and that you may read it, then import it again."},
    {"file_unavailable", "Check that the file is there and that you may read it, then import it again."},
    {"unreadable_video", "Choose another file, or save this one again from the app that made it."},
    {"unplayable_video", "Choose another file, or save this one again from the app that made it."},
    {"empty_video", "Choose another file, or save this one again from the app that made it."},
    {"invalid_track_range", "Choose another file, or save this one again from the app that made it."},
    {"missing_video_format", "Choose another file, or save this one again from the app that made it."},
    {"unreadable_image", "Choose another file, or save this one again from the app that made it."},
    {"invalid_orientation", "Choose another file, or save this one again from the app that made it."},
    {"protected_media", "Choose a copy without copy protection."},
};

constexpr Remedy kOpenRemedies[] = {
    {"missing_project", "Choose the folder that holds the project\u2019s project.json."},
    {"project_owned", "Close it there, then open it again."},
    {"owner_lock",
     "Check that \u201c.tessary/owner.lock\u201d in the project folder is a file of yours, then open it again."},
    {"lock_failed", "Check that \u201c.tessary\u201d in the project folder holds files of yours, then open it again."},
    {"unsafe_path", "Put the real folder or file in place of the link in the project folder, then open it again."},
    {"unsupported_schema", "Update Tessary, then open it again."},
    {"invalid_json", "Restore the project\u2019s project.json from a backup, then open it again."},
    {"invalid_project", "Restore the project\u2019s project.json from a backup, then open it again."},
    {"read_failed", "Check the project folder and its drive, then open it again."},
    {"file_error", "Check the project folder and its drive, then open it again."},
};

}  // namespace

StoreError refusal_about(StoreError error, const std::filesystem::path& file, RefusedOperation operation) {
    if (error.code == "cancelled") return error;
    // A file the error already names is kept, as it may be more exact than the caller's.
    if (error.file.empty()) error.file = file.string();
    // With protected_media, importing finds a row, while opening finds none and leaves the message
    // alone.
    const auto remedies = operation == RefusedOperation::importing ? std::span<const Remedy>(kImportRemedies)
                                                                   : std::span<const Remedy>(kOpenRemedies);
    for (const Remedy& remedy : remedies) {
        // The search for the sentence keeps a refusal that passes through here twice from giving
        // its advice twice.
        if (remedy.code != error.code || error.message.find(remedy.sentence) != std::string::npos) continue;
        // "Bad file." gains a space before the remedy; an empty message becomes the remedy alone,
        // and back() is never called on it.
        if (!error.message.empty() && error.message.back() != ' ') error.message += ' ';
        error.message += remedy.sentence;
        break;
    }
    return error;
}

}  // namespace tessary::project
