#include "TessaryApp/chat_markdown_document.hpp"

#include <optional>

#include <gtest/gtest.h>
#include <QTextBlock>
#include <QTextFragment>

namespace tessary::app {
namespace {

// The fragments of one block as (text, weight at least semibold, fixed pitch, italic).
struct Piece {
    QString text;
    bool bold = false;
    bool fixed = false;
    bool italic = false;
    friend bool operator==(const Piece&, const Piece&) = default;
};

std::vector<Piece> pieces(const QTextBlock& block) {
    std::vector<Piece> result;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        const QFont font = format.font();
        result.push_back({it.fragment().text(), font.weight() >= QFont::DemiBold,
                          font.family() == chatMarkdownFont(chat_markdown::code, 13).family(), font.italic()});
    }
    return result;
}

TEST(ChatMarkdownDocument, BlocksCarryTheirFontsGapsAndIndents) {
    QTextDocument document;
    const QColor color(10, 20, 30);
    renderChatMarkdown(document, "# Plan\nCut *two* words:\n- **first** one\n- `second`\n\n```\nx = 1\n```",
                       chat_markdown::Style{}, color, false);
    ASSERT_EQ(document.blockCount(), 5);
    const QTextBlock heading = document.firstBlock();
    EXPECT_EQ(pieces(heading), (std::vector<Piece>{{"Plan", true, false, false}}));
    EXPECT_EQ(heading.blockFormat().topMargin(), 0);

    const QTextBlock paragraph = heading.next();
    EXPECT_EQ(paragraph.blockFormat().topMargin(), 8);
    EXPECT_EQ(pieces(paragraph),
              (std::vector<Piece>{
                  {"Cut ", false, false, false}, {"two", false, false, true}, {" words:", false, false, false}}));

    const QTextBlock first = paragraph.next();
    EXPECT_EQ(first.text(), QString::fromUtf8("•\tfirst one"));
    EXPECT_EQ(first.blockFormat().leftMargin(), 16);
    EXPECT_EQ(first.blockFormat().textIndent(), -16) << "the marker hangs to the left of the text";
    const QTextBlock second = first.next();
    EXPECT_EQ(second.blockFormat().topMargin(), 2) << "consecutive items use the item gap";
    EXPECT_TRUE(pieces(second).back().fixed);

    const QTextBlock code = second.next();
    EXPECT_EQ(code.blockFormat().topMargin(), 8);
    EXPECT_EQ(code.text(), "x = 1");
    EXPECT_EQ(code.begin().fragment().charFormat().foreground().color(), color);
    EXPECT_EQ(chatMarkdownFont(chat_markdown::code, 13).pointSizeF(), 12);
}

TEST(ChatMarkdownDocument, StreamingClosesOpenSpansAndHidesHalfMarkers) {
    QTextDocument document;
    renderChatMarkdown(document, "Removing **the pause\n1.", chat_markdown::Style{}, Qt::black, true);
    ASSERT_EQ(document.blockCount(), 1);
    EXPECT_EQ(pieces(document.firstBlock()),
              (std::vector<Piece>{{"Removing ", false, false, false}, {"the pause", true, false, false}}));
    renderChatMarkdown(document, "Removing **the pause\n1.", chat_markdown::Style{}, Qt::black, false);
    // One paragraph of two lines: the line separator reads back as a line break, not a new block.
    EXPECT_EQ(document.blockCount(), 1);
    EXPECT_EQ(document.toPlainText(), QString::fromUtf8("Removing **the pause\n1."));
}

// A streamed reply's document, updated chunk by chunk, reads as the same text rendered at once; each update
// rewrites from the first block that changed.
TEST(ChatMarkdownDocument, AStreamedDocumentReadsAsTheTextRenderedWhole) {
    struct Step {
        const char* text;
        std::optional<std::size_t> first;  // the first block rewritten, none when nothing changed
    };
    const Step steps[] = {
        {"Cutting", 0},
        {"Cutting", std::nullopt},
        {"Cutting the", 0},                           // the paragraph grows
        {"Cutting the **long", 0},                    // an open span renders as if closed
        {"Cutting the **long** pause.", 0},           // it closes: the runs before it stay
        {"Cutting the **long** pause.\n\n- one", 1},  // a new block after the kept one
        {"Cutting the **long** pause.\n\n- one\n- tw", 2},
        {"Cutting the **long** pause.\n\n- one\n- two\n1.", 2},  // a half marker stays hidden
        {"# Cutting", 0},                                        // the first block changes kind: all of it again
        {"# Cutting\n\n```\nx = 1", 1},
        {"# Cutting", 1},  // blocks at the end go
    };
    QTextDocument streamed;
    ChatMarkdownStream stream;
    const QColor color(10, 20, 30);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        EXPECT_EQ(stream.update(streamed, step.text, chat_markdown::Style{}, color, true), step.first);
        QTextDocument whole;
        renderChatMarkdown(whole, step.text, chat_markdown::Style{}, color, true);
        ASSERT_EQ(streamed.blockCount(), whole.blockCount());
        for (QTextBlock a = streamed.firstBlock(), b = whole.firstBlock(); a.isValid(); a = a.next(), b = b.next()) {
            EXPECT_EQ(a.text(), b.text());
            EXPECT_EQ(a.blockFormat().topMargin(), b.blockFormat().topMargin());
            EXPECT_EQ(a.blockFormat().leftMargin(), b.blockFormat().leftMargin());
            EXPECT_EQ(a.blockFormat().textIndent(), b.blockFormat().textIndent());
            EXPECT_EQ(pieces(a), pieces(b));
        }
    }
    // Another colour draws everything again.
    EXPECT_EQ(stream.update(streamed, "# Cutting", chat_markdown::Style{}, Qt::red, true), 0U);
    EXPECT_EQ(streamed.firstBlock().begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
}

}  // namespace
}  // namespace tessary::app
