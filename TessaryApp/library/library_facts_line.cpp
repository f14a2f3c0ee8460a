#include "TessaryApp/library/library_facts_line.hpp"

#include <QPainter>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/library/library_posters.hpp"
#include "TessaryApp/library/library_source_kind.hpp"
#include "TessaryApp/library/models/library_source_facts.hpp"

namespace tessary::app {

namespace {

// The facts line: one line cut at its end when the pane is narrow, so it never widens the pane; its text stays
// whole (and whole in its tip).
class FactsLabel final : public ui::CalmLabel {
public:
    explicit FactsLabel(QWidget* parent) : ui::CalmLabel(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    [[nodiscard]] QString shownText() const {
        return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }
};

// The passive "File details" icon: it never takes a click or the focus; its tip is what it is for.
ui::HoverButton* make_info_icon(QWidget* parent) {
    const auto made = ui::NativeStyle::button(QStringLiteral("File details"), ui::NativeIcon::info,
                                              ui::NativeButtonPresentation::iconOnly, QStringLiteral("File details"),
                                              std::nullopt, nullptr);
    auto* icon = new ui::HoverButton(*made, parent);
    icon->setFocusPolicy(Qt::NoFocus);
    icon->setAccessibleName(QStringLiteral("File details"));
    return icon;
}

}  // namespace

LibraryFactsLine::LibraryFactsLine(QWidget* pane)
    : QObject(pane), m_facts(new FactsLabel(pane)), m_infoIcon(make_info_icon(pane)) {
    QFont small = pane->font();
    small.setPointSizeF(11);
    m_facts->setFont(small);
    m_facts->setAccessibleName(QStringLiteral("File facts"));
}

void LibraryFactsLine::showFacts(const project::LibraryItem& item, LibraryPosters& posters,
                                 const SourcePath& sourcePath) {
    const std::optional<std::string> key = size_key(item);
    const std::optional<std::int64_t> size = key ? posters.fileSize(*key) : std::nullopt;
    // A missing or changed file is never touched.
    if (key && !size && !posters.isReadingSize(*key) && !is_unreachable_source(item) && sourcePath)
        if (const std::optional<std::filesystem::path> file = sourcePath(item))
            posters.loadFileSize(*key, item.asset.id, *file);
    const QString text = qt(source_facts(item, size));
    m_facts->setText(text);
    static_cast<ui::CalmLabel*>(m_facts)->set_tip(text);
}

void LibraryFactsLine::showDetails(const project::LibraryItem& item, const std::string& locale,
                                   const std::string& timeZone) {
    const QString details = qt(file_details(item, locale, timeZone));
    m_infoIcon->set_tip(details);
    m_infoIcon->setAccessibleDescription(details);
}

}  // namespace tessary::app
