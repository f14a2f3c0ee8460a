#pragma once

#include <string>
#include <vector>

#include <QString>

#include "TessaryApp/kit/models/transcript_text.hpp"

namespace tessary::app {

// Find in the transcript: the range of each match of `needle` in `text` (the document's string), ignoring case,
// in order and not overlapping, each search going on after the match before. None for an empty needle.
[[nodiscard]] std::vector<TextRange> transcript_find_matches(const std::u16string& text, const QString& needle);

}  // namespace tessary::app
