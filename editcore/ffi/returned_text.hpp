#pragma once

#include <gtest/gtest.h>

#include <string>

#include "editcore/ffi/tessary_ffi.h"

// For tests of the C interface: copies a text the library returned and gives the buffer back to it.
inline std::string take(char* text) {
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return {};
    std::string copy(text);
    tessary_buffer_free(text);
    return copy;
}
