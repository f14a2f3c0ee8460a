/*
 * Settles three questions around an export: which file name to write, what to say once it is
 * saved, and what follows a failure. The functions share no state; the file name rule looks at the
 * disk but changes nothing there.
 */
#include "TessaryApp/window/models/editor_export.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <system_error>

#include "TessaryApp/editor/export_retry.hpp"

namespace tessary::app {

namespace fs = std::filesystem;

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// of non-ASCII names can be.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The extension without its dot, as a path reports it ("" for none and for names such as ".mp4").
std::string extension_of(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension.empty() ? std::string() : lower(extension.substr(1));
}

}  // namespace

std::string export_saved_status(const media::MediaExportReceipt& receipt) {
    const auto summary = receipt.loudness ? media::loudness_summary(*receipt.loudness) : std::nullopt;
    return summary ? "Export saved at " + *summary : "Export saved";
}

fs::path normalizedExportDestination(const fs::path& destination) {
    if (extension_of(destination) != "mp4") return destination;
    // For "Talk.mov.mp4" inner is "Talk.mov" and base "Talk", giving "Talk.mp4". "Talk.v2.mp4" is
    // kept, as "v2" is not among the inner extensions.
    const fs::path inner = destination.filename().stem();
    constexpr std::array<std::string_view, 4> kInner{"mov", "m4v", "mp4", "qt"};
    if (std::ranges::find(kInner, extension_of(inner)) == kInner.end()) return destination;
    const fs::path base = inner.stem();
    if (base.empty()) return destination;
    fs::path candidate = destination.parent_path() / base;
    // Appending keeps earlier dots: "Talk.v2.mov.mp4" becomes "Talk.v2.mp4", where replacing the
    // extension would cut "v2".
    candidate += ".mp4";
    std::error_code error;
    // Anything there, a dangling link or a folder included, keeps the chosen name; so does a failed look.
    const fs::file_status status = fs::symlink_status(candidate, error);
    // A missing file can be reported as an error too, and that is the one error that lets the
    // shorter name through.
    if (error && error != std::errc::no_such_file_or_directory) return destination;
    if (!error && status.type() != fs::file_type::not_found) return destination;
    return candidate;
}

ExportFailureStep export_failure_step(const editor::OperationError& error, int retries) {
    // The notice is filled in even when a retry follows; without a delay from the retry rule,
    // retry stays false.
    ExportFailureStep step{FailureNotice::make(error, FailureNotice::Context::export_)};
    if (const std::optional<std::chrono::milliseconds> delay = editor::export_retry_delay(error, retries)) {
        step.retry = true;
        step.delay = *delay;
    }
    return step;
}

}  // namespace tessary::app
