/*
 * Runs the typed query through the picture search operation and lists its hits in place of the
 * browsing view. A change of the field's text or of the operation leads to refresh, which empties
 * the list, switches between results and browsing, and then runs the search before it returns.
 * setShowsSearch also tells the field whether pictures are searched, which its placeholder says.
 * The results hold the field by reference, so it has to outlive them.
 */
#include "TessaryApp/library_search_view.hpp"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "TessaryApp/picture_model_binding.hpp"
#include "TessaryApp/picture_search_offer_view.hpp"

namespace tessary::app {

namespace {

// The most results one query shows.
constexpr int kResultLimit = 60;

// Fractions of a second are cut off and minutes are not turned into hours: 125.9 seconds shows as
// 2:05, and 3700 as 61:40.
QString hit_text(const PictureHit& hit) {
    const int seconds = static_cast<int>(hit.seconds);
    return QString::fromStdString(hit.assetID) +
           QStringLiteral(" — %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

LibrarySearchField::LibrarySearchField(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
    m_magnifier = new QAction(this);
    if (const auto image = ui::symbol_image("magnifyingglass", std::nullopt))
        m_magnifier->setIcon(QIcon(image->pixmap(QSize(14, 14), ui::TextColors::secondary(this), devicePixelRatioF())));
    addAction(m_magnifier, QLineEdit::LeadingPosition);
    connect(m_magnifier, &QAction::triggered, this, [this] {
        // Opens at the field's lower left corner; without a menu the click does nothing.
        if (m_menu) m_menu->popup(mapToGlobal(QPoint(0, height())));
    });
    update();
}

QMenu* LibrarySearchField::searchMenuTemplate() const { return m_menu; }

void LibrarySearchField::setSearchMenuTemplate(QMenu* menu) {
    if (m_menu == menu) return;
    // Deleted from the event loop and not at once, so an action of the old menu that is still
    // being handled can finish.
    if (m_menu) m_menu->deleteLater();
    m_menu = menu;
    // The flags are passed along because setParent without them would turn the popup into a plain
    // child widget inside the field.
    if (menu) menu->setParent(this, menu->windowFlags());
    update();
}

void LibrarySearchField::takeFocus() {
    setFocus(Qt::OtherFocusReason);
    // With the old query selected, the next key typed replaces it.
    selectAll();
}

void LibrarySearchField::setSearchesPictures(bool searchesPictures) {
    if (m_searchesPictures == searchesPictures) return;
    m_searchesPictures = searchesPictures;
    update();
}

// Hides QWidget::update within this class, so the calls here renew the texts and do not ask for a
// repaint. It uses m_magnifier, which is why the constructor calls it last.
void LibrarySearchField::update() {
    const QString placeholder =
        m_searchesPictures ? QStringLiteral("Search words and pictures") : QStringLiteral("Search words");
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    m_magnifier->setToolTip(m_menu ? m_menu->title() : QString());
}

LibrarySearchResults::LibrarySearchResults(LibrarySearchField& field, QWidget* browsing, QWidget* parent)
    : QWidget(parent),
      m_field(field),
      m_browsing(browsing),
      m_stack(new QVBoxLayout(this)),
      m_table(new QListWidget(this)),
      m_summary(new QLabel(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(0);
    m_summary->setWordWrap(true);
    m_stack->addWidget(m_summary);
    m_stack->addWidget(m_table, 1);
    connect(&field, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Sets the first accessible texts and runs refresh, so the table and the summary have to exist
    // by now.
    setShowsSearch(std::nullopt);
}

PictureSearchOfferView* LibrarySearchResults::offer() const { return m_offer; }

void LibrarySearchResults::showOffer(PictureModelBinding* binding) {
    // The same binding keeps its row, so repeated calls do not build it anew.
    if (binding && m_offer && m_offerBinding == binding) return;
    if (m_offerHolder) {
        // Taken out of the layout right away, since deleteLater frees the holder only later. The
        // row is the holder's child and goes with it, so both pointers are cleared.
        m_stack->removeWidget(m_offerHolder);
        m_offerHolder->deleteLater();
        m_offerHolder = nullptr;
        m_offer = nullptr;
    }
    m_offerBinding = binding;
    if (!binding) return;
    // At the top, 10 points in from each side, 4 apart from what follows.
    m_offerHolder = new QWidget(this);
    auto* inset = new QVBoxLayout(m_offerHolder);
    inset->setContentsMargins(10, 0, 10, 4);
    m_offer = new PictureSearchOfferView(*binding, m_offerHolder);
    inset->addWidget(m_offer);
    m_stack->insertWidget(0, m_offerHolder);
}

void LibrarySearchResults::setShowsSearch(std::optional<PictureSearchOperation> operation) {
    m_showsSearch = std::move(operation);
    m_field.setSearchesPictures(m_showsSearch.has_value());
    if (m_showsSearch) {
        m_table->setAccessibleName(QStringLiteral("Search results"));
        m_table->setAccessibleDescription(QStringLiteral("Moments whose words or picture match the search"));
    } else {
        m_table->setAccessibleName(QStringLiteral("Search results"));
        m_table->setAccessibleDescription(QStringLiteral("Moments whose words match the search"));
    }
    refresh();
}

std::string LibrarySearchResults::query() const { return m_field.text().toStdString(); }

void LibrarySearchResults::refresh() {
    ++m_runs;
    m_table->clear();
    m_summary->clear();
    const std::string text = query();
    const bool searching = !text.empty();
    // Goes by the raw text, spaces included: the results replace browsing from the first
    // character, even if it gives no token to search for.
    setVisible(searching);
    if (m_browsing) m_browsing->setVisible(!searching);
    if (!m_showsSearch || search_tokens(text).empty()) return;
    // FIXME: words are searched once the library's transcript index exists; pictures only until then.
    const std::optional<PictureHits> found = (*m_showsSearch)(text, kResultLimit);
    // No answer leaves both list and summary blank, unlike an answer without hits, which is
    // reported below.
    if (!found) return;
    for (const PictureHit& hit : found->hits) m_table->addItem(hit_text(hit));
    // An empty answer over 3 sources reads "No matching pictures in 3 indexed sources", which
    // tells the user how much was searched.
    m_summary->setText(found->hits.empty()
                           ? QStringLiteral("No matching pictures in %1 indexed sources").arg(found->indexedSources)
                           : QString());
}

}  // namespace tessary::app
