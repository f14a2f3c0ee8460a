#pragma once

#include <string>
#include <vector>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"
#include "TessaryApp/transcript/models/transcript_document.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"

namespace tessary::app {

// Find and replace over the transcript: each range's replacement (one per range, else the first for every range)
// rewrites the whole caption group its words are in, several ranges in one group together. A range over anything
// but words, or starting before its group's first word, is skipped; so is a group whose new text reads as before or
// breaks the caption rules. The corrections come in document order.
[[nodiscard]] std::vector<CaptionCorrection> replacement_corrections(const TranscriptDocument& document,
                                                                     const TranscriptItems& items,
                                                                     const std::vector<TextRange>& ranges,
                                                                     const std::vector<std::u16string>& replacements);

}  // namespace tessary::app
