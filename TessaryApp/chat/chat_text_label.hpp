#pragma once

#include <QString>

class QLabel;

namespace tessary::app {

// A wrapping label of the chat panel in `size` points, bold or not; a secondary one in the appearance's
// secondary text colour. It has no parent until it is laid out.
[[nodiscard]] QLabel* chat_text_label(const QString& text, double size, bool bold, bool secondary);

}  // namespace tessary::app
