#include "TessaryApp/chat_markdown_document.hpp"

#include <map>
#include <utility>

#include <QFontDatabase>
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

void renderChatMarkdown(QTextDocument& document, std::string_view text, const Style& style, const QColor& color,
                        bool streaming) {
    document.clear();
    QTextCursor cursor(&document);
    const std::vector<Block> parsed = blocks(text, streaming);
    const std::vector<BlockLayout> places = layout(parsed, style);
    const auto append = [&](const std::string& run, unsigned traits) {
        if (run.empty()) return;
        QTextCharFormat format;
        format.setFont(chatMarkdownFont(traits, style.size));
        format.setForeground(color);
        cursor.insertText(QString::fromStdString(run), format);
    };
    for (std::size_t n = 0; n < parsed.size(); ++n) {
        const Block& block = parsed[n];
        QTextBlockFormat format;
        format.setTopMargin(places[n].spaceBefore);
        if (block.kind == BlockKind::item) {
            format.setLeftMargin(places[n].headIndent);
            format.setTextIndent(places[n].firstLineIndent - places[n].headIndent);
            format.setTabPositions({QTextOption::Tab(places[n].headIndent, QTextOption::LeftTab)});
        }
        if (n == 0)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        switch (block.kind) {
        case BlockKind::paragraph:
            for (const Run& run : inlineRuns(block.text, plain, streaming)) append(run.text, run.traits);
            break;
        case BlockKind::heading:
            for (const Run& run : inlineRuns(block.text, bold, streaming)) append(run.text, run.traits);
            break;
        case BlockKind::item:
            append(block.marker + "\t", plain);
            for (const Run& run : inlineRuns(block.text, plain, streaming)) append(run.text, run.traits);
            break;
        case BlockKind::code: append(block.text, code); break;
        }
    }
}

}  // namespace tessary::app
