#pragma once

#include <string_view>

#include <QColor>
#include <QFont>
#include <QTextDocument>

#include "TessaryApp/view-models/chat_markdown.hpp"

namespace tessary::app {

// The font of an inline trait set at a body size: semibold for bold, the fixed-pitch font one point smaller for
// code, italic added when asked. Kept per size and trait set, so re-rendering a streamed reply on every chunk
// makes no new fonts.
[[nodiscard]] QFont chatMarkdownFont(unsigned traits, double size);

// Replaces the document's content with the reply rendered from the chat's markdown: one block per parsed block
// with its gap and indents, items as marker, tab, text; every run carries its font and the colour.
void renderChatMarkdown(QTextDocument& document, std::string_view text, const chat_markdown::Style& style,
                        const QColor& color, bool streaming);

}  // namespace tessary::app
