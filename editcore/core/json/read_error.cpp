/*
 * Renders a failed read as one line, adding line and column once known.
 */
#include "editcore/core/json/read_error.hpp"

namespace tessary::json {

std::string ReadError::display() const {
    if (!has_position()) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tessary::json
