#pragma once

// Test support only: the media times and ranges the tests write by hand, which are valid by construction.

#include <cstdint>

#include "project-model/media_time.hpp"

namespace tessary::media::testing {

inline model::MediaTime time(std::int64_t value, std::int64_t timescale) {
    return model::MediaTime::create(value, timescale).value();
}

inline model::TimeRange range(model::MediaTime start, model::MediaTime end) { return {start, end}; }

}  // namespace tessary::media::testing
