#include "TessaryApp/chat/chat_markdown_document.hpp"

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

// The document reads as the text rendered at once: the same blocks, places and runs.
void expectRenderedWhole(const QTextDocument& streamed, const std::string& text, const QColor& color,
                         bool streaming = true) {
    QTextDocument whole;
    renderChatMarkdown(whole, text, chat_markdown::Style{}, color, streaming);
    ASSERT_EQ(streamed.blockCount(), whole.blockCount());
    for (QTextBlock a = streamed.firstBlock(), b = whole.firstBlock(); a.isValid(); a = a.next(), b = b.next()) {
        EXPECT_EQ(a.text(), b.text());
        EXPECT_EQ(a.blockFormat().topMargin(), b.blockFormat().topMargin());
        EXPECT_EQ(a.blockFormat().leftMargin(), b.blockFormat().leftMargin());
        EXPECT_EQ(a.blockFormat().textIndent(), b.blockFormat().textIndent());
        EXPECT_EQ(pieces(a), pieces(b));
    }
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
        expectRenderedWhole(streamed, step.text, color);
    }
    // Another colour draws everything again.
    EXPECT_EQ(stream.update(streamed, "# Cutting", chat_markdown::Style{}, Qt::red, true), 0U);
    EXPECT_EQ(streamed.firstBlock().begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
}

// A streamed reply that ends reads as its final text rendered at once, and only the blocks that read otherwise
// now are rewritten: an open span still being written shows as written once the reply is whole.
TEST(ChatMarkdownDocument, AStreamedDocumentThatEndsReadsAsTheFinalTextRenderedWhole) {
    struct Case {
        const char* name;
        std::string streamed;
        std::string final;
        std::optional<std::size_t> first;  // the first block rewritten when it ends
    };
    const std::string intro = "Cutting the **long** pause.\n\n- one\n- two\n\n";
    const Case cases[] = {
        {"the same text", intro + "Done.", intro + "Done.", std::nullopt},
        {"the last word arrives", intro + "All", intro + "All done.", 3},
        {"an open span in the last block", intro + "Now **this", intro + "Now **this", 3},
        {"an open span in a settled block", "Start `code\n\n" + intro, "Start `code\n\n" + intro, 0},
        {"a half marker at the end", intro + "Next\n1.", intro + "Next\n1.", 3},
    };
    const QColor color(10, 20, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        ChatMarkdownStream stream;
        stream.update(document, c.streamed, chat_markdown::Style{}, color, true);
        EXPECT_EQ(stream.update(document, c.final, chat_markdown::Style{}, color, false), c.first);
        expectRenderedWhole(document, c.final, color, false);
    }
}

// What comes before the last blank line outside code is parsed once: later chunks leave it settled, and the
// document still reads as the whole text rendered at once wherever a block, a fence or a list crosses the cut.
TEST(ChatMarkdownDocument, TextBeforeTheLastBlankLineIsSettled) {
    struct Step {
        const char* name;
        std::string text;
        std::size_t settled;  // the bytes parsed once
    };
    const std::string intro = "Intro with *open\n\n";
    const std::string list = intro + "- one\n\n- two\n";
    const std::string fence = list + "```\nx\n\ny\n";
    const std::string closed = fence + "```\n\n";
    const Step steps[] = {
        {"nothing settles before a blank line", "Intro with *open", 0},
        {"a paragraph and its blank line", intro, intro.size()},
        {"items apart by a blank line: the second has its gap", list, intro.size() + 7},
        {"a blank line inside a fence settles nothing", fence, intro.size() + 7},
        {"the fence closed and a blank line after it", closed, closed.size()},
        {"a rule and a heading after it", closed + "---\n# Head", closed.size()},
        {"a line of spaces is blank but not a cut", closed + "---\n# Head\n  \nend", closed.size()},
        {"the text begins again", "Other\n\ntext", 7},
        {"a longer text that does not begin with the settled one", "Oth\n\ner\n\n", 9},
    };
    QTextDocument streamed;
    ChatMarkdownStream stream;
    const QColor color(10, 20, 30);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        (void)stream.update(streamed, step.text, chat_markdown::Style{}, color, true);
        EXPECT_EQ(stream.settled(), step.settled);
        expectRenderedWhole(streamed, step.text, color);
    }
    // Once finished, the open span reads literally: a finished text is parsed again as a whole.
    (void)stream.update(streamed, closed, chat_markdown::Style{}, color, false);
    QTextDocument whole;
    renderChatMarkdown(whole, closed, chat_markdown::Style{}, color, false);
    EXPECT_EQ(streamed.toPlainText(), whole.toPlainText());
    EXPECT_EQ(pieces(streamed.firstBlock()), pieces(whole.firstBlock()));
}

}  // namespace
}  // namespace tessary::app
