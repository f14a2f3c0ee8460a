/*
 * Draws chat markdown into a QTextDocument, whole or step by step as a reply streams in. Both ways
 * turn the text into blocks with a place and styled runs, then write them through a cursor. The
 * streaming way also remembers the blocks it drew last, finds the first one that differs, and
 * rewrites the document only from there, or just adds text when the last block grew. This works
 * only while the document still holds what the previous update left in it.
 */
#include "TessaryApp/chat_markdown_document.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

namespace tessary::app {

using namespace chat_markdown;

QFont chatMarkdownFont(unsigned traits, double size) {
    // Main thread only, as the chat's views are.
    static std::map<std::pair<unsigned, double>, QFont> cache;
    const auto key = std::pair(traits, size);
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    QFont font = (traits & code) != 0U ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    // Code is set one point smaller than the text around it: at size 13 it gets 12.
    font.setPointSizeF((traits & code) != 0U ? size - 1 : size);
    font.setWeight((traits & bold) != 0U ? QFont::DemiBold : QFont::Normal);
    font.setItalic((traits & italic) != 0U);
    cache.emplace(key, font);
    return font;
}

namespace {

// The blocks of a text as the document shows them.
std::vector<ChatMarkdownStream::Shown> shownBlocks(std::string_view text, const Style& style, bool streaming) {
    const std::vector<Block> parsed = blocks(text, streaming);
    // Places are matched to blocks by index, so layout has to give one for each parsed block, in
    // the same order.
    const std::vector<BlockLayout> places = layout(parsed, style);
    std::vector<ChatMarkdownStream::Shown> shown(parsed.size());
    for (std::size_t n = 0; n < parsed.size(); ++n) {
        const Block& block = parsed[n];
        shown[n].kind = block.kind;
        shown[n].place = places[n];
        std::vector<Run>& runs = shown[n].runs;
        switch (block.kind) {
        case BlockKind::paragraph: runs = inlineRuns(block.text, plain, streaming); break;
        case BlockKind::heading: runs = inlineRuns(block.text, bold, streaming); break;
        case BlockKind::item:
            // The marker is a run of its own, and its tab leads to the tab stop that appendBlocks
            // sets at the head indent.
            runs.push_back({block.marker + "\t", plain});
            for (Run& run : inlineRuns(block.text, plain, streaming)) runs.push_back(std::move(run));
            break;
        case BlockKind::code:
            // Code skips inlineRuns, so marks such as asterisks stay as typed. An empty code block
            // has no runs at all, a case grownFrom handles.
            if (!block.text.empty()) runs.push_back({block.text, code});
            break;
        }
    }
    return shown;
}

void appendRun(QTextCursor& cursor, std::string_view text, unsigned traits, double size, const QColor& color) {
    if (text.empty()) return;
    QTextCharFormat format;
    format.setFont(chatMarkdownFont(traits, size));
    format.setForeground(color);
    cursor.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), format);
}

// Appends blocks [from, end) at the cursor, the first one into the cursor's (empty) block when `intoCurrent`.
void appendBlocks(QTextCursor& cursor, const std::vector<ChatMarkdownStream::Shown>& shown, std::size_t from,
                  bool intoCurrent, double size, const QColor& color) {
    for (std::size_t n = from; n < shown.size(); ++n) {
        const ChatMarkdownStream::Shown& block = shown[n];
        QTextBlockFormat format;
        format.setTopMargin(block.place.spaceBefore);
        if (block.kind == BlockKind::item) {
            format.setLeftMargin(block.place.headIndent);
            // Makes a hanging indent: with a head indent of 20 and a first line indent of 8, the
            // margin is 20 and the text indent -12, so the marker starts at 8 and wrapped lines at
            // 20.
            format.setTextIndent(block.place.firstLineIndent - block.place.headIndent);
            format.setTabPositions({QTextOption::Tab(block.place.headIndent, QTextOption::LeftTab)});
        }
        // A cleared document already holds one empty block; inserting another would leave a blank
        // paragraph on top.
        if (n == from && intoCurrent)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        for (const Run& run : block.runs) appendRun(cursor, run.text, run.traits, size, color);
    }
}

// How much of `now` goes after `before` when `before`'s runs begin `now`'s (its last run may have grown).
std::optional<std::pair<std::size_t, std::size_t>> grownFrom(const std::vector<Run>& before,
                                                             const std::vector<Run>& now) {
    // A block drawn without runs grows from nothing, so all its new runs are added from the first
    // byte.
    if (before.empty()) return std::pair<std::size_t, std::size_t>(0, 0);
    if (now.size() < before.size()) return std::nullopt;
    const std::size_t last = before.size() - 1;
    if (!std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(last), now.begin()))
        return std::nullopt;
    // Runs "see " and bold "no" that become "see ", bold "note" and "." give (1, 2): add from byte
    // 2 of run 1. If the last run's traits changed, the text already drawn has the wrong font, so
    // the block must be redrawn.
    if (before[last].traits != now[last].traits || !now[last].text.starts_with(before[last].text)) return std::nullopt;
    return std::pair(last, before[last].text.size());
}

}  // namespace

// Leaves the memory of any ChatMarkdownStream untouched, so a document that a stream is updating
// should not be drawn with this in between.
void renderChatMarkdown(QTextDocument& document, std::string_view text, const Style& style, const QColor& color,
                        bool streaming) {
    document.clear();
    QTextCursor cursor(&document);
    appendBlocks(cursor, shownBlocks(text, style, streaming), 0, true, style.size, color);
}

std::optional<std::size_t> ChatMarkdownStream::update(QTextDocument& document, std::string_view text,
                                                      const Style& style, const QColor& color, bool streaming) {
    std::vector<Shown> shown = shownBlocks(text, style, streaming);
    // Colour and size are remembered apart from the blocks, so a change in either has to force a
    // full redraw. So does a document that is empty while blocks are remembered, or the reverse.
    const bool sameLook = color == m_color && style.size == m_size && !document.isEmpty() == !m_shown.empty();
    std::size_t first = 0;
    if (sameLook)
        while (first < shown.size() && first < m_shown.size() && shown[first] == m_shown[first]) ++first;
    // Both lengths are compared, so losing a block at the end still counts as a change.
    if (sameLook && first == shown.size() && first == m_shown.size()) return std::nullopt;
    m_color = color;
    m_size = style.size;
    // Only the last drawn block can grow in place, because new text goes in at the document's end.
    // Its kind and place must be unchanged, since this path doesn't set the block's format again.
    const auto grown = sameLook && first + 1 == m_shown.size() && first < shown.size() &&
                               shown[first].kind == m_shown[first].kind && shown[first].place == m_shown[first].place
                           ? grownFrom(m_shown[first].runs, shown[first].runs)
                           : std::nullopt;
    QTextCursor cursor(&document);
    // With nothing to keep, the document is rebuilt. Returning here also means that the removal
    // further down always has a block before the first changed one, and so a separator to cut.
    if (!grown && first == 0) {
        document.clear();
        cursor = QTextCursor(&document);
        appendBlocks(cursor, shown, 0, true, style.size, color);
        m_shown = std::move(shown);
        return first;
    }
    cursor.movePosition(QTextCursor::End);
    std::size_t from = first;
    if (grown) {
        // The last block grew at its end: only its new text is added.
        const auto [run, offset] = *grown;
        const std::vector<Run>& runs = shown[first].runs;
        // With "Hel" drawn and "Hello" wanted, the offset is 3 and only "lo" is inserted.
        if (run < runs.size())
            appendRun(cursor, std::string_view(runs[run].text).substr(offset), runs[run].traits, style.size, color);
        for (std::size_t n = run + 1; n < runs.size(); ++n)
            appendRun(cursor, runs[n].text, runs[n].traits, style.size, color);
        from = first + 1;
    } else if (first < m_shown.size()) {
        // Everything after the last kept block goes, the separator before the first changed one included.
        cursor.setPosition(document.findBlockByNumber(static_cast<int>(first)).position() - 1, QTextCursor::KeepAnchor);
        // The anchor stayed at the document's end, so the selection runs from that separator to
        // the end. If the new text has no further blocks, nothing is added after this.
        cursor.removeSelectedText();
    }
    // Each remaining block opens a new one, so the kept text before it isn't reformatted.
    appendBlocks(cursor, shown, from, false, style.size, color);
    m_shown = std::move(shown);
    // For a grown block this is its own index; when blocks were only dropped, it equals the new
    // block count.
    return first;
}

}  // namespace tessary::app
