#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QTextDocument>

#include "TessaryApp/chat/models/chat_markdown.hpp"

namespace tessary::app {

// The font of an inline trait set at a body size: semibold for bold, the fixed-pitch font one point smaller for
// code, italic added when asked. Kept per size and trait set, so re-rendering a streamed reply on every chunk
// makes no new fonts.
[[nodiscard]] QFont chatMarkdownFont(unsigned traits, double size);

// Replaces the document's content with the reply rendered from the chat's markdown: one block per parsed block
// with its gap and indents, items as marker, tab, text; every run carries its font and the colour.
void renderChatMarkdown(QTextDocument& document, std::string_view text, const chat_markdown::Style& style,
                        const QColor& color, bool streaming);

// A reply's document kept while it streams. The text before its last blank line outside code is parsed once: an
// update parses only what follows it, compares only the blocks made from that, and rewrites the document only
// from the first block that changed, appending to that block when its old runs are a prefix of the new ones, so
// the layout redoes only the blocks at the end. The document reads as `renderChatMarkdown` renders it.
class ChatMarkdownStream {
public:
    // The index of the first block changed, none when the document already showed the text.
    std::optional<std::size_t> update(QTextDocument& document, std::string_view text, const chat_markdown::Style& style,
                                      const QColor& color, bool streaming);

    // One shown block: its kind, place and runs (an item's marker and tab first).
    struct Shown {
        chat_markdown::BlockKind kind = chat_markdown::BlockKind::paragraph;
        chat_markdown::BlockLayout place;
        std::vector<chat_markdown::Run> runs;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    // How many bytes of the text are settled: parsed once and never again while the text only grows.
    [[nodiscard]] std::size_t settled() const { return m_settledText.size(); }

private:
    std::vector<Shown> m_shown;
    std::string m_settledText;                          // the text the first `m_settled` blocks were parsed from
    std::size_t m_settled = 0;                          // blocks that later text cannot change
    std::optional<chat_markdown::Block> m_lastSettled;  // the last of them, which places the block after it
    QColor m_color;
    double m_size = 0;
    bool m_streaming = false;
    bool m_settledReadsFinished = true;  // the settled blocks, parsed as finished text, read as they are shown
};

}  // namespace tessary::app
