/*
 * Builds the offer row's widgets once and refills them from a PictureSearchOffer when the binding
 * reports a change. The offer is worked out from the controller's model, state and dismissal, so
 * the view keeps no copy of them. The two press handlers read the state again to choose an action,
 * and they redraw nothing themselves: the row follows the binding's changed signal.
 */
#include "TessaryApp/library/picture_search_offer_view.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/library/models/picture_search_offer.hpp"
#include "TessaryApp/library/picture_model_binding.hpp"

namespace tessary::app {

namespace {

constexpr int kBarSteps = 1000;

QPushButton* small_button(QWidget* parent) {
    auto* button = new QPushButton(parent);
    // Inside a dialog push buttons are auto-default, and Return could press one of them; this
    // keeps the offer from being taken that way.
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont font = button->font();
    font.setPointSizeF(11);
    button->setFont(font);
    return button;
}

}  // namespace

PictureSearchOfferView::PictureSearchOfferView(PictureModelBinding& binding, QWidget* parent)
    : QWidget(parent), m_binding(&binding) {
    m_icon = new QLabel(this);
    // If the symbol cannot be had the label stays empty, and the rest of the row is laid out as
    // usual.
    if (const auto image = ui::symbol_image("photo.on.rectangle.angled", std::nullopt))
        m_icon->setPixmap(image->pixmap(QSize(22, 22), ui::TextColors::secondary(this), devicePixelRatioF()));
    m_icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(13);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);

    m_detail = new QLabel(this);
    m_detail->setWordWrap(true);
    QFont detailFont = m_detail->font();
    detailFont.setPointSizeF(11);
    m_detail->setFont(detailFont);
    QPalette palette = m_detail->palette();
    palette.setColor(QPalette::WindowText, ui::TextColors::secondary(this));
    m_detail->setPalette(palette);

    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);

    m_primary = small_button(this);
    m_secondary = small_button(this);
    connect(m_primary, &QPushButton::clicked, this, &PictureSearchOfferView::primaryPressed);
    connect(m_secondary, &QPushButton::clicked, this, &PictureSearchOfferView::secondaryPressed);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The stretch takes the spare width, which pushes both buttons to the trailing edge with the
    // primary one outermost.
    buttons->addStretch(1);
    buttons->addWidget(m_secondary);
    buttons->addWidget(m_primary);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(m_title);
    column->addWidget(m_detail);
    column->addWidget(m_progress);
    column->addSpacing(4);
    column->addLayout(buttons);

    auto* row = new QHBoxLayout(this);
    row->setSpacing(10);
    row->setContentsMargins(12, 10, 12, 10);
    // Aligned to the top so that the icon stays beside the title when the detail wraps to more
    // lines.
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addLayout(column, 1);

    setAccessibleName(QString());
    connect(&binding, &PictureModelBinding::changed, this, &PictureSearchOfferView::refresh);
    // The signal tells of later changes only, so the state the controller is in now has to be read
    // once by hand. It comes last because it writes to all the widgets made above.
    refresh();
}

void PictureSearchOfferView::refresh() {
    // The binding is held by a QPointer, which turns null if the binding is deleted before the
    // view.
    if (!m_binding) {
        hide();
        return;
    }
    const speech::PictureModelController& controller = m_binding->controller();
    // The primary button's present title goes into the new offer, so this has to run before
    // setText replaces it below. On the first call the title is still empty.
    const PictureSearchOffer offer = PictureSearchOffer::make(
        controller.model(), controller.state(), controller.isOfferDismissed(), m_primary->text().toStdString());
    setVisible(offer.visible);
    m_title->setText(qt(offer.title));
    m_detail->setText(qt(offer.detail));
    m_progress->setVisible(offer.progress.shown);
    if (offer.progress.determinate) {
        m_progress->setRange(0, kBarSteps);
        // The cast cuts the fraction off: 0.9996 gives 999, so the bar is not full until the value
        // reaches 1.
        m_progress->setValue(static_cast<int>(offer.progress.value * kBarSteps));
    } else {
        m_progress->setRange(0, 0);  // a busy bar
    }
    m_primary->setText(qt(offer.primary.title));
    m_primary->setVisible(offer.primary.shown);
    m_primary->setEnabled(true);
    // An offer without help text clears the description, or the button would keep the one from an
    // earlier state.
    m_primary->setAccessibleDescription(offer.primaryHelp ? qt(*offer.primaryHelp) : QString());
    m_secondary->setText(qt(offer.secondary.title));
    m_secondary->setVisible(offer.secondary.shown);
    setAccessibleName(qt(offer.title));
    setAccessibleDescription(qt(offer.detail));
}

void PictureSearchOfferView::primaryPressed() {
    if (!m_binding) return;
    speech::PictureModelController& controller = m_binding->controller();
    // The action is chosen from the state at the time of the press, not from the title on the
    // button. Any action other than pause ends in download().
    if (PictureSearchOffer::primaryAction(controller.state().kind) == PictureSearchOffer::Action::pause)
        controller.pause();
    else
        controller.download();
}

void PictureSearchOfferView::secondaryPressed() {
    if (!m_binding) return;
    speech::PictureModelController& controller = m_binding->controller();
    // Any action other than discard dismisses the offer, so Not Now and Hide take the same way.
    if (PictureSearchOffer::secondaryAction(controller.state().kind) == PictureSearchOffer::Action::discard)
        controller.discard();
    else
        controller.dismissOffer();
}

void PictureSearchOfferView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    // Gives an alpha of 0.04, a faint tint. Since it is made from the text colour, it follows the
    // palette in light and dark themes.
    fill.setAlphaF(0.08F * 0.5F);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, fill);
}

}  // namespace tessary::app
