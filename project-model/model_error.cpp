/*
 * Pairs each kind of failure with its code and message, and turns an error back into the edit
 * core's form or a log line. Errors start with an empty path, which the JSON readers fill in as
 * the failure passes outward.
 */
#include "project-model/model_error.hpp"

#include <utility>

namespace tessary::model {

ModelError ModelError::nativeFailure(std::string message) {
    return ModelError{Kind::nativeFailure, std::move(message), "native_failure", {}};
}

ModelError ModelError::invalidTime() {
    return ModelError{Kind::invalidTime, "The project contains an invalid media time.", "invalid_time", {}};
}

ModelError ModelError::invalidProject() {
    return ModelError{Kind::invalidProject, "This project could not be read.", "invalid_project", {}};
}

ModelError ModelError::core(CoreError error) {
    return ModelError{Kind::core, std::move(error.message), std::move(error.code), {}};
}

ModelError ModelError::json(std::string message) {
    return ModelError{Kind::json, std::move(message), "invalid_json", {}};
}

std::optional<CoreError> ModelError::core_error() const {
    if (kind != Kind::core) return std::nullopt;
    return CoreError{code, message};
}

// For example `invalid_json: expected a string, found null (at main[2].transform.fit)`; an empty
// path drops the parenthesis.
std::string ModelError::diagnostic() const {
    std::string text = code + ": " + message;
    if (!path.empty()) text += " (at " + path + ")";
    return text;
}

}  // namespace tessary::model
