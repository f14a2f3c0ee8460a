#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QString>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/transcript/models/transcript_editing.hpp"

namespace tessary::app {

// Where everything of the transcript pane stands: each clip's heading, its items flowing in lines as wide as the
// pane, a message for a clip without words, and the clip's colour band beside them; and the questions asked of
// those places (the item under a point, the caret's place in a word, the rectangles of a text range, the lines).
// Words are measured once per distinct text in the word font. Main thread only.
class TranscriptLayout {
public:
    static constexpr qreal kMargin = 24;

    // The places of the items laid out, in the items' order, and of the headings and messages with their texts.
    [[nodiscard]] const std::vector<QRectF>& rects() const { return m_rects; }
    [[nodiscard]] const std::vector<std::pair<QString, QRectF>>& headings() const { return m_headings; }
    [[nodiscard]] const std::vector<std::pair<QString, QRectF>>& messages() const { return m_messages; }
    // The asset each heading names (empty when none) and the clip it heads.
    [[nodiscard]] const std::vector<std::string>& headingAssetIDs() const { return m_headingAssetIDs; }
    [[nodiscard]] const std::vector<std::string>& headingClipIDs() const { return m_headingClipIDs; }
    // The bottom of the last line laid out.
    [[nodiscard]] qreal contentBottom() const { return m_contentBottom; }

    // Widths measured ahead, off the main thread, join those measured; `room` is the places' memory made there,
    // used by the next layout of as many items.
    void adopt(std::vector<std::pair<std::u16string, qreal>> widths, std::vector<QRectF> room);
    // The next layout measures every item again (the items' texts or the fonts may differ).
    void forgetSizes() { m_measuredContent = -1; }

    // Lays out the model's items clip by clip for a pane `viewWidth` wide and writes the clips' bands into the
    // model; `statuses` (by asset id) says what a clip without words is waiting for.
    void layOut(TranscriptEditing& model, const editor::SnapshotPtr& snapshot,
                const std::map<std::string, std::string>& statuses, qreal viewWidth);
    // After `count` items from `first` became one, places that item's clip again from the line before it (a
    // shorter first word may now fit there) until a line starts with the same item at the same place as before:
    // every later line is then unchanged. A clip that ends higher or lower moves everything below it by the
    // difference. Returns whether it did (the content's height changed); none when the places do not match the
    // items and everything must be laid out again.
    [[nodiscard]] std::optional<bool> replace(int first, int count, TranscriptEditing& model, qreal viewWidth);

    // The width of a word's text in the word font.
    [[nodiscard]] qreal wordWidth(std::u16string_view text) const;
    // The item under a point, else the nearest (lines weigh ten times columns); none without items.
    [[nodiscard]] std::optional<int> itemIndex(QPointF point) const;
    // The caret's x at a text index of the document, with the run it stands in.
    [[nodiscard]] std::optional<std::pair<qreal, int>> caretX(const TranscriptDocument& document, int index) const;
    [[nodiscard]] std::optional<QRectF> caretRect(const TranscriptDocument& document, int index) const;
    // The text index nearest a point: a word's nearest character boundary, another item's nearer edge.
    [[nodiscard]] int characterIndex(const TranscriptDocument& document, QPointF point) const;
    // The rectangles a text range covers, one per line.
    [[nodiscard]] std::vector<QRectF> characterRangeRects(const TranscriptDocument& document, TextRange range) const;
    // The tops of the lines, and the items on the line of a text index; cut passages count for neither.
    [[nodiscard]] std::vector<qreal> lineTops(const TranscriptItems& items) const;
    [[nodiscard]] std::vector<int> lineRuns(const TranscriptDocument& document, const TranscriptItems& items,
                                            int index) const;
    // A heading's title as the pointer meets it: its text's width (at least 40) around its place.
    [[nodiscard]] QRectF headingTitleRect(int heading) const;

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const noexcept;
    };

    [[nodiscard]] static qreal wordSpacing();
    [[nodiscard]] QSizeF itemSize(const TranscriptEditing& model, const model::TranscriptElement& element,
                                  qreal content) const;

    std::vector<QRectF> m_rects;
    std::vector<QRectF> m_preparedRects;  // room the next layout of as many items takes, untouched
    qreal m_contentBottom = 0;            // the bottom of the last line laid out
    qreal m_measuredContent = -1;         // the content width the items' sizes were measured for
    std::vector<std::pair<QString, QRectF>> m_headings;
    std::vector<std::pair<QString, QRectF>> m_messages;
    std::vector<std::string> m_headingAssetIDs;
    std::vector<std::string> m_headingClipIDs;
    // Every distinct word is measured once.
    mutable std::unordered_map<std::u16string, qreal, TextHash, std::equal_to<>> m_widthCache;
};

}  // namespace tessary::app
