#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include "TessaryApp/kit/status_badge_view.hpp"

namespace tessary::ui {
class CalmTextField;
class CalmLabel;
class HoverButton;
}  // namespace tessary::ui

namespace tessary::app {

// The toolbar's first item: the project's title, edited in place, and the status badge through which every
// editor flow reports progress, results and failures. A newer status replaces an older one at once; a status
// with a clear delay clears itself only while it is still the one shown.
class TitleHeader : public QWidget {
    Q_OBJECT
public:
    explicit TitleHeader(QWidget* parent = nullptr);
    ~TitleHeader() override;

    // Shows a status line. An empty (or blank) message clears the status and calls `onCleared`. Errors are red
    // and never show an activity. `clearAfter` seconds later the status is cleared if it is still shown.
    void showStatus(const QString& message, bool isError = false, std::optional<double> clearAfter = std::nullopt,
                    const std::optional<QString>& detail = std::nullopt, Activity activity = Activity::none());
    // Shows the action button titled `title`, running `action` when clicked; no title hides it.
    void setAction(const std::optional<QString>& title, std::function<void()> action);
    // Re-measures the title after its text changed.
    void updateTitleWidth();

    [[nodiscard]] ui::CalmTextField* titleField() const { return m_titleField; }
    [[nodiscard]] ui::CalmLabel* statusLabel() const { return m_statusLabel; }
    [[nodiscard]] ui::HoverButton* actionButton() const { return m_actionButton; }
    [[nodiscard]] StatusBadgeView* statusBadge() const { return m_statusBadge; }
    // Replaced by a fresh random id on every `showStatus`, so a flow can tell whether its status is still shown.
    [[nodiscard]] QUuid statusToken() const { return m_statusToken; }

    std::function<void()> onCleared;
    // A status cleared itself after its delay (after `onCleared`): what it covered may be shown again.
    std::function<void()> onExpired;

signals:
    // A status line was put up (not a clearing), with its text as shown.
    void statusShown(const QString& text);

public:
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTitleTip();

    ui::CalmTextField* m_titleField;
    ui::CalmLabel* m_statusLabel;
    ui::HoverButton* m_actionButton;
    StatusBadgeView* m_statusBadge;
    QPointer<QTimer> m_clearTimer;
    int m_titleWidth = 120;
    QUuid m_statusToken;
    std::function<void()> m_action;
};

}  // namespace tessary::app
