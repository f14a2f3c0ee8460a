#pragma once

// Test support only: the media times the tests write by hand, which are valid by construction.

#include <cstdint>

#include "project-model/media_time.hpp"

namespace tessary::media::testing {

inline model::MediaTime time(std::int64_t value, std::int64_t timescale) {
    return model::MediaTime::create(value, timescale).value();
}

}  // namespace tessary::media::testing
