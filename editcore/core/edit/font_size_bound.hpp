#pragma once

#include <string>

#include "editcore/core/model/output.hpp"

namespace tessary::edit {

// The largest font size a new caption or text may take: the larger side of the output frame, in pixels.
[[nodiscard]] double font_size_bound(const timeline::Output& output);

// The bound as the messages print it: a plain decimal number ("1920").
[[nodiscard]] std::string font_size_bound_text(const timeline::Output& output);

}  // namespace tessary::edit
