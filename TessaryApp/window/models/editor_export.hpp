#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryMedia/export/media_exporter.hpp"

// The rules of the editor's export that need no window: the chosen file's name, the notice of a failed attempt
// and when an attempt is tried again.
namespace tessary::app {

// The file an export writes for a chosen `destination`: a doubled extension such as "Talk.mov.mp4" becomes
// "Talk.mp4" (inner extensions mov, m4v, mp4 and qt, in any case) unless something already exists under that
// name; every other name is kept. Looks only at whether the shorter name exists.
[[nodiscard]] std::filesystem::path normalizedExportDestination(const std::filesystem::path& destination);

// The status line once an export is in place: "Export saved", then what its sound reached ("at −14.0 LUFS,
// true peak −1.3 dBTP", and where a cap kept it below its target, which); a status beginning "Export saved" is
// the finished export's.
[[nodiscard]] std::string export_saved_status(const media::MediaExportReceipt& receipt);

// What follows a failed export attempt.
struct ExportFailureStep {
    FailureNotice notice;
    bool retry = false;                  // try again after `delay`
    std::chrono::milliseconds delay{0};  // 0.5 s before the first retry, 1 s before the second
};

// A transient failure is tried again at most twice (three attempts in all); a full disk, a refused permission
// and every other failure become the notice at once. `retries` is how many retries this export has had.
[[nodiscard]] ExportFailureStep export_failure_step(const editor::OperationError& error, int retries);

}  // namespace tessary::app
