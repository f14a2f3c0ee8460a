#pragma once

#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// A reporting verb (texted, said, told me, ...) followed within 40 bytes by an opening quotation mark.
[[nodiscard]] bool request_quotes_reported_speech(const ValidationRequest& request);

}  // namespace tessary::engine
