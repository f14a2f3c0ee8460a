#include "TessaryApp/chat/chat_markdown_document.hpp"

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
    font.setPointSizeF((traits & code) != 0U ? size - 1 : size);
    font.setWeight((traits & bold) != 0U ? QFont::DemiBold : QFont::Normal);
    font.setItalic((traits & italic) != 0U);
    cache.emplace(key, font);
    return font;
}

namespace {

// The runs of parsed blocks as the document shows them, placed after `before` (none: at the top).
std::vector<ChatMarkdownStream::Shown> shownBlocks(const std::vector<Block>& parsed, const std::optional<Block>& before,
                                                   const Style& style, bool streaming) {
    std::vector<BlockLayout> places = layout(parsed, style);
    // Only the block before a block places it: the first one's place comes from the pair with `before`.
    if (before && !parsed.empty()) places.front() = layout({*before, parsed.front()}, style).back();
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
            runs.push_back({block.marker + "\t", plain});
            for (Run& run : inlineRuns(block.text, plain, streaming)) runs.push_back(std::move(run));
            break;
        case BlockKind::code:
            if (!block.text.empty()) runs.push_back({block.text, code});
            break;
        }
    }
    return shown;
}

// The blocks of a piece of text that follows `before`'s: a blank line ended what came before, so its first block
// has a gap before it.
std::vector<Block> blocksAfter(std::string_view text, const std::optional<Block>& before, bool streaming) {
    std::vector<Block> parsed = blocks(text, streaming);
    if (before && !parsed.empty()) parsed.front().gap = true;
    return parsed;
}

// Whether a line opens or closes a fence. Most lines are not; only one that begins with three backticks after its
// spaces is read as characters.
bool isFenceLine(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || !line.substr(start).starts_with("```")) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const Characters c = characters(line);
    std::size_t first = 0;
    while (first < c.size() && (c[first] == " " || c[first] == "\t")) ++first;
    return c.size() - first >= 3 && c[first] == "`" && c[first + 1] == "`" && c[first + 2] == "`";
}

// Where the text after `from` (the start of a line outside code) can be cut so that the blocks before the cut
// are the same whatever follows: just after its last empty line outside a fence; `from` when there is none.
std::size_t settledEnd(std::string_view text, std::size_t from) {
    std::size_t end = from;
    bool fenced = false;
    for (std::size_t start = from;;) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) break;  // the last line may still grow
        const std::string_view line = text.substr(start, newline - start);
        if (line.empty() && !fenced) end = newline + 1;
        if (isFenceLine(line)) fenced = !fenced;
        start = newline + 1;
    }
    return end;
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
            format.setTextIndent(block.place.firstLineIndent - block.place.headIndent);
            format.setTabPositions({QTextOption::Tab(block.place.headIndent, QTextOption::LeftTab)});
        }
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
    if (before.empty()) return std::pair<std::size_t, std::size_t>(0, 0);
    if (now.size() < before.size()) return std::nullopt;
    const std::size_t last = before.size() - 1;
    if (!std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(last), now.begin()))
        return std::nullopt;
    if (before[last].traits != now[last].traits || !now[last].text.starts_with(before[last].text)) return std::nullopt;
    return std::pair(last, before[last].text.size());
}

}  // namespace

void renderChatMarkdown(QTextDocument& document, std::string_view text, const Style& style, const QColor& color,
                        bool streaming) {
    document.clear();
    QTextCursor cursor(&document);
    // One edit: the document is laid out once at its end, and the cursor measures no line after each insert.
    cursor.beginEditBlock();
    appendBlocks(cursor, shownBlocks(blocks(text, streaming), std::nullopt, style, streaming), 0, true, style.size,
                 color);
    cursor.endEditBlock();
}

std::optional<std::size_t> ChatMarkdownStream::update(QTextDocument& document, std::string_view text,
                                                      const Style& style, const QColor& color, bool streaming) {
    // A streamed document that finishes (`streaming` no longer) keeps its settled blocks when each of them read
    // the same finished, and is parsed whole again otherwise (an open span in one reads otherwise now); either way
    // only the blocks that read otherwise are rewritten, so only the end is laid out again.
    const bool finishing = m_streaming && !streaming;
    const bool sameLook = color == m_color && style.size == m_size && (streaming == m_streaming || finishing) &&
                          !document.isEmpty() == !m_shown.empty();
    if (!sameLook || (finishing && !m_settledReadsFinished) || !text.starts_with(m_settledText)) {
        m_settledText.clear();
        m_settled = 0;
        m_lastSettled.reset();
        m_settledReadsFinished = true;
    }
    m_color = color;
    m_size = style.size;
    m_streaming = streaming;
    // The blocks before `kept` are settled and shown; only the text after them is parsed.
    const std::size_t kept = m_settled;
    std::vector<Shown> fresh;
    const std::size_t from = m_settledText.size();
    const std::size_t end = settledEnd(text, from);
    if (end > from) {
        std::vector<Block> part = blocksAfter(text.substr(from, end - from), m_lastSettled, streaming);
        if (!part.empty()) {
            fresh = shownBlocks(part, m_lastSettled, style, streaming);
            // Whether the text reads the same once finished, learnt a part at a time while it streams.
            if (streaming && m_settledReadsFinished)
                m_settledReadsFinished = shownBlocks(blocksAfter(text.substr(from, end - from), m_lastSettled, false),
                                                     m_lastSettled, style, false) == fresh;
            m_lastSettled = std::move(part.back());
            m_settled += part.size();
            m_settledText.append(text.substr(from, end - from));
        }
    }
    const std::string_view rest = text.substr(m_settledText.size());
    std::vector<Block> last = blocksAfter(rest, m_lastSettled, streaming);
    for (Shown& block : shownBlocks(last, m_lastSettled, style, streaming)) fresh.push_back(std::move(block));

    // fresh[n] is block kept + n.
    std::size_t first = kept;
    if (sameLook)
        while (first - kept < fresh.size() && first < m_shown.size() && fresh[first - kept] == m_shown[first]) ++first;
    const std::size_t count = kept + fresh.size();
    if (sameLook && first == count && first == m_shown.size()) return std::nullopt;
    const auto grown = sameLook && first + 1 == m_shown.size() && first < count &&
                               fresh[first - kept].kind == m_shown[first].kind &&
                               fresh[first - kept].place == m_shown[first].place
                           ? grownFrom(m_shown[first].runs, fresh[first - kept].runs)
                           : std::nullopt;
    const std::size_t shownBefore = m_shown.size();
    m_shown.resize(kept);
    if (!grown && first == 0) {
        document.clear();
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        appendBlocks(cursor, fresh, 0, true, style.size, color);
        cursor.endEditBlock();
        for (Shown& block : fresh) m_shown.push_back(std::move(block));
        return first;
    }
    // One edit: the changed blocks are laid out once at its end, and the cursor measures no line as it moves or
    // inserts (that doubled the cost of each chunk).
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    std::size_t next = first - kept;
    if (grown) {
        // The last block grew at its end: only its new text is added.
        const auto [run, offset] = *grown;
        const std::vector<Run>& runs = fresh[next].runs;
        if (run < runs.size())
            appendRun(cursor, std::string_view(runs[run].text).substr(offset), runs[run].traits, style.size, color);
        for (std::size_t n = run + 1; n < runs.size(); ++n)
            appendRun(cursor, runs[n].text, runs[n].traits, style.size, color);
        ++next;
    } else if (first < shownBefore) {
        // Everything after the last kept block goes, the separator before the first changed one included.
        cursor.setPosition(document.findBlockByNumber(static_cast<int>(first)).position() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    appendBlocks(cursor, fresh, next, false, style.size, color);
    cursor.endEditBlock();
    for (Shown& block : fresh) m_shown.push_back(std::move(block));
    return first;
}

}  // namespace tessary::app
