#pragma once

#include <string>

#include "editcore/core/error.hpp"

namespace tessary::ffi {

// The error envelope of an error value: {"error":{"code":...,"message":...},"ok":false}, compact, keys in
// ascending byte order. Throws only std::bad_alloc.
[[nodiscard]] std::string error_envelope(const CoreError& error);

}  // namespace tessary::ffi
