/*
 * Sorts a failed export attempt by its error and schedules the next one. The checks nest: the code
 * is looked up in a fixed list, the error's chain can veto a match, the retry count caps the
 * outcome, and only then is a timer started. No state is kept here, so the caller counts its
 * retries and passes the count in.
 */
#include "TessaryApp/editor/export_retry.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tessary::editor {

namespace {

// The exporter's and the composition's own failures of an attempt, and a publication that lost a race with
// another writer of the destination's folder.
constexpr std::array<std::string_view, 15> kTransientCodes{
    "export_start",       "export_read",         "export_decode",       "export_finish",         "export_writer",
    "export_stalled",     "export_video_append", "export_audio_append", "export_silence_append", "export_sample_count",
    "export_video_setup", "export_audio_setup",  "composition_track",   "export_publication",    "external_change"};

}  // namespace

bool is_transient_export_code(const std::optional<std::string>& code) {
    return code && std::ranges::find(kTransientCodes, std::string_view(*code)) != kTransientCodes.end();
}

bool is_transient_export_failure(const OperationError& error) {
    // The chain is asked as well because a listed code can hide a lasting cause: export_writer
    // with ENOSPC beneath it is not retried.
    return !is_disk_full(error) && !is_permission_denied(error) && is_transient_export_code(error.code);
}

std::optional<std::chrono::milliseconds> export_retry_delay(const OperationError& error, int retries) {
    if (retries >= kExportRetries || !is_transient_export_failure(error)) return std::nullopt;
    return std::chrono::milliseconds(500 * (retries + 1));
}

std::unique_ptr<Timers::Token> retry_export(Timers& timers, const OperationError& error, int retries,
                                            std::function<void()> again) {
    const std::optional<std::chrono::milliseconds> delay = export_retry_delay(error, retries);
    if (!delay) return nullptr;
    return timers.start(*delay, std::move(again));
}

}  // namespace tessary::editor
