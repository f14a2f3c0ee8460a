#pragma once

#include <string>

#include "editcore/core/compile/plan_json.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/session/snapshot.hpp"

namespace tessary::ffi {

// The error envelope of an error value: {"error":{"code":...,"message":...},"ok":false}, compact, keys in
// ascending byte order. Throws only std::bad_alloc.
[[nodiscard]] std::string error_envelope(const CoreError& error);

// The ok envelope around a snapshot: {"ok":true,"value":{...}}, compact, keys in ascending byte order at
// every depth; written into `room` (its contents are dropped, its memory used). Throws only std::bad_alloc.
[[nodiscard]] std::string snapshot_envelope(const edit::Snapshot& snapshot, std::string room = {});

// The same text, copying what it can of the plan from an earlier answer and noting the runs of its own (offsets
// counted from the envelope's first byte), as compile::append_render_plan_json does.
[[nodiscard]] std::string snapshot_envelope(const edit::Snapshot& snapshot, std::string room,
                                            const compile::RunReuse& reuse);

}  // namespace tessary::ffi
