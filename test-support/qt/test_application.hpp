#pragma once

#include <functional>

#include <gtest/gtest.h>

namespace tessary::test_support {

// Registers the environment that makes the one QApplication of a widget test program, named `program` (Fusion
// style, so every machine draws the same), before the first test, then runs `prepare` for the program's own
// settings; the application is destroyed after the last test, then `finish` runs (to remove what `prepare` made).
const ::testing::Environment* add_application_environment(const char* program, std::function<void()> prepare = nullptr,
                                                          std::function<void()> finish = nullptr);

}  // namespace tessary::test_support
