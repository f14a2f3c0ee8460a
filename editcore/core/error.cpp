/*
 * Builds the error values: codes are copied into new strings, and a message passed as a string is
 * moved in rather than copied again.
 */
#include "editcore/core/error.hpp"

namespace tessary {

CoreError CoreError::create(std::string_view code, std::string_view message) {
    return CoreError{std::string(code), std::string(message)};
}

CoreError CoreError::with_message(std::string_view code, std::string message) {
    return CoreError{std::string(code), std::move(message)};
}

CoreError CoreError::invalid_project(std::string message) { return CoreError{"invalid_project", std::move(message)}; }

}  // namespace tessary
