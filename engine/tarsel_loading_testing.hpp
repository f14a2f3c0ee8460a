#pragma once

// Test support: loading images through libtarsel.so's C interface, as its users do.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tarsel.h"

namespace tessary::engine::testing {

// The refusal of an image that reads as a text model but does not load as one.
inline constexpr const char* kTextFailed = "failed to load .vesk model";

// Loads an image and returns the last error ("" on success).
inline std::string load_message(const std::vector<uint8_t>& image) {
    const int result = tarsel_load(image.data(), image.size());
    const std::string message = tarsel_last_error();
    EXPECT_EQ(result, message.empty() ? 0 : -1);
    return message;
}

}  // namespace tessary::engine::testing
