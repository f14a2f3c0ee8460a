#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TessaryApp/editor/operation_error.hpp"
#include "TessaryApp/editor/timers.hpp"

// Which failed export attempts are tried again, and after what wait: the export run's own decision, so every
// driver of the session retries alike and a window only words the notice.
namespace tessary::editor {

// Whether a failure with this code may pass when the export is tried again as it is: reading, decoding,
// writing or publishing the file stopped short. A taken or unusable destination and a missing or changed
// source are not (nor is a missing code).
[[nodiscard]] bool is_transient_export_code(const std::optional<std::string>& code);
// The same for an error, which is never transient when its chain says the disk is full or a permission was
// refused, whatever its code.
[[nodiscard]] bool is_transient_export_failure(const OperationError& error);

// Retries after the first attempt, at most.
inline constexpr int kExportRetries = 2;
// The wait before the next attempt of an export that failed with `error` after `retries` retries: 0.5 s before
// the first retry, 1 s before the second; none when the export ends with this failure.
[[nodiscard]] std::optional<std::chrono::milliseconds> export_retry_delay(const OperationError& error, int retries);
// Runs `again` on `timers` after export_retry_delay unless the returned wait is dropped or cancelled first; none
// when the export ends with this failure.
[[nodiscard]] std::unique_ptr<Timers::Token> retry_export(Timers& timers, const OperationError& error, int retries,
                                                          std::function<void()> again);

}  // namespace tessary::editor
