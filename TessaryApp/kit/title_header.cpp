/*
 * Runs a row with an editable title and a status badge. A change of the title is measured into
 * `m_titleWidth`, from which `resizeEvent` places the field and picks its tip. `showStatus`
 * retires the previous clear timer, dresses the label and the badge, and may start a new timer,
 * which ends the status by calling `showStatus` again with an empty message. `setAction` changes
 * the button on its own, so the badge can show a button without any text.
 */
#include "TessaryApp/kit/title_header.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/kit/models/editor_style_text.hpp"

namespace tessary::app {

namespace {

constexpr int kMinimumTitleWidth = 120;
const QString kRenameTip = "Rename project";

}  // namespace

TitleHeader::TitleHeader(QWidget* parent) : QWidget(parent), m_statusToken(QUuid::createUuid()) {
    m_titleField = new ui::CalmTextField(this);
    m_titleField->setText("Untitled");
    m_titleField->set_plain(true);
    QFont title_font;
    title_font.setPixelSize(15);  // as large as the desktop's own title text
    title_font.setWeight(QFont::DemiBold);
    m_titleField->setFont(title_font);
    m_titleField->setAccessibleName("Project name");
    m_titleField->set_tip(kRenameTip);
    connect(m_titleField, &QLineEdit::textChanged, this, [this] { updateTitleWidth(); });

    m_statusLabel = new ui::CalmLabel(this);
    auto factory = ui::NativeStyle::button("", ui::NativeIcon::info, ui::NativeButtonPresentation::labelOnly,
                                           std::nullopt, std::nullopt, nullptr);
    m_actionButton = new ui::HoverButton(*factory, this);
    // The button keeps this one callback and looks up `m_action` at the click, so `setAction` can
    // swap or empty the action without touching the button.
    m_actionButton->set_action([this] {
        if (m_action) m_action();
    });
    m_statusBadge = new StatusBadgeView(m_statusLabel, m_actionButton, this);

    setMinimumWidth(220);
    setMaximumWidth(520);
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The first `setText` ran before `textChanged` was connected, so the starting title is
    // measured here.
    updateTitleWidth();
}

TitleHeader::~TitleHeader() = default;

QSize TitleHeader::sizeHint() const { return {520, 36}; }

// A text 200 pixels wide gives 212; one of 50 gives 62 and is raised to the minimum of 120.
void TitleHeader::updateTitleWidth() {
    const QFontMetrics metrics(m_titleField->font());
    const int natural = metrics.horizontalAdvance(m_titleField->text()) + 12;  // the field's text margins
    m_titleWidth = std::max(natural, kMinimumTitleWidth);
    // The header's own size has not changed, so Qt would send no resize event; calling the handler
    // directly applies the new title width.
    QResizeEvent event(size(), size());
    resizeEvent(&event);
    updateGeometry();
}

void TitleHeader::resizeEvent(QResizeEvent*) {
    // Leaves 4 pixels free on each side: a header 220 wide gives the field at most 212, however
    // long the title is.
    const int available = std::max(width() - 8, kMinimumTitleWidth);
    const int field_height = m_titleField->sizeHint().height();
    m_titleField->setGeometry(4, (height() - field_height) / 2, std::min(m_titleWidth, available), field_height);
    // Must follow `setGeometry`, because truncation is judged by the field's new width.
    updateTitleTip();
}

// A truncated title shows in full in its tip; otherwise the tip invites renaming.
void TitleHeader::updateTitleTip() {
    const QFontMetrics metrics(m_titleField->font());
    const bool truncated = metrics.horizontalAdvance(m_titleField->text()) + 12 > m_titleField->width();
    const QString tip = truncated ? m_titleField->text() : kRenameTip;
    if (m_titleField->tip() != tip) m_titleField->set_tip(tip);
}

void TitleHeader::showStatus(const QString& message, bool isError, std::optional<double> clearAfter,
                             const std::optional<QString>& detail, Activity activity) {
    const QString text = QString::fromStdString(EditorStyle::statusSentence(message.toStdString()));
    m_statusBadge->setActivity(text.isEmpty() || isError ? Activity::none() : activity);
    // `deleteLater` because this call may come from that timer's own timeout, and a sender must
    // outlive its signal.
    if (m_clearTimer) m_clearTimer->deleteLater();
    m_clearTimer = nullptr;
    // Clearing takes a fresh token too, so a token from before the clearing no longer matches.
    m_statusToken = QUuid::createUuid();

    m_statusLabel->setText(text);
    std::optional<QString> tip;
    if (!text.isEmpty()) tip = detail ? text + "\n\n" + *detail : text;
    m_statusLabel->set_tip(tip);
    m_statusBadge->setTipText(tip);
    m_statusLabel->setAccessibleDescription(!text.isEmpty() && detail ? *detail : QString());
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText,
                     isError ? ui::EditorColors::errorColor().resolve(this) : ui::TextColors::secondary(this));
    m_statusLabel->setPalette(palette);
    m_statusLabel->setVisible(!text.isEmpty());
    m_statusBadge->updateVisibility();

    // A clearing stops here: `statusShown` is not emitted and no timer starts, even if
    // `clearAfter` was given.
    if (text.isEmpty()) {
        if (onCleared) onCleared();
        return;
    }
    emit statusShown(text);
    if (!clearAfter) return;
    m_clearTimer = new QTimer(this);
    m_clearTimer->setSingleShot(true);
    connect(m_clearTimer, &QTimer::timeout, this, [this, text] {
        // Only the status that started this timer is cleared; a newer one replaced the timer already.
        if (m_statusLabel->text() != text) return;
        // Runs `onCleared` through the empty-message path, so `onExpired` comes second.
        showStatus(QString());
        if (onExpired) onExpired();
    });
    // Seconds to whole milliseconds: 2.5 becomes 2500.
    m_clearTimer->start(static_cast<int>(std::lround(*clearAfter * 1000)));
}

void TitleHeader::setAction(const std::optional<QString>& title, std::function<void()> action) {
    m_statusBadge->setButtonTitle(title.value_or(QString()));
    m_action = std::move(action);
    if (title) {
        m_actionButton->setAccessibleName(*title);
        m_actionButton->set_tip(*title);
        m_actionButton->setAccessibleDescription(*title);
        m_actionButton->show();
    } else {
        m_actionButton->setAccessibleName(QString());
        m_actionButton->set_tip(std::nullopt);
        m_actionButton->setAccessibleDescription(QString());
        m_actionButton->hide();
    }
    m_actionButton->updateGeometry();
    m_statusBadge->updateVisibility();
}

}  // namespace tessary::app
