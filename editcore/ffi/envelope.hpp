#pragma once

#include <string>

#include "editcore/core/error.hpp"
#include "editcore/core/session/snapshot.hpp"

namespace tessary::ffi {

// The error envelope of an error value: {"error":{"code":...,"message":...},"ok":false}, compact, keys in
// ascending byte order. Throws only std::bad_alloc.
[[nodiscard]] std::string error_envelope(const CoreError& error);

// The ok envelope around a snapshot: {"ok":true,"value":{...}}, compact, keys in ascending byte order at
// every depth; `expected_size` is room to make first (an earlier answer's size). Throws only std::bad_alloc.
[[nodiscard]] std::string snapshot_envelope(const edit::Snapshot& snapshot, std::size_t expected_size = 0);

}  // namespace tessary::ffi
