/*
 * Takes the larger side of the output, so a 1080 by 1920 frame gives 1920 and a 1080 square gives
 * 1080.
 */
#include "editcore/core/edit/font_size_bound.hpp"

#include <algorithm>

namespace tessary::edit {

double font_size_bound(const timeline::Output& output) { return std::max(output.width, output.height); }

std::string font_size_bound_text(const timeline::Output& output) {
    // Formats the integer side itself, because to_string of the double would print 1920.000000.
    return std::to_string(std::max(output.width, output.height));
}

}  // namespace tessary::edit
