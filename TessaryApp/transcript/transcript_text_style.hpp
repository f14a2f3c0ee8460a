#pragma once

#include <QFont>
#include <QString>

#include "project-model/render_plan.hpp"

// The transcript pane's type, shared by its layout and its drawing: each font is made once from the application's
// font, so a word measured is a word drawn.
namespace tessary::app {

// The words: 19 points.
[[nodiscard]] const QFont& transcript_word_font();
// A cut passage's chip: 13 points.
[[nodiscard]] const QFont& transcript_deleted_font();
// A clip's heading: 11 points, medium.
[[nodiscard]] const QFont& transcript_heading_font();
// The application's font at another size and weight (messages, the empty pane, a pause's length).
[[nodiscard]] QFont transcript_sized_font(qreal size, QFont::Weight weight = QFont::Normal);
// A cut passage's chip: its words, "…" when none, cut short past 40 characters.
[[nodiscard]] QString transcript_chip_label(const model::TranscriptElement& element);

}  // namespace tessary::app
