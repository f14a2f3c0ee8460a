#pragma once

#include <optional>

#include <QLabel>

#include "QuorvelUI/calm_tip_storage.hpp"
#include "QuorvelUI/find_forwarding_text_field.hpp"

namespace tessary::ui {

// A find-forwarding text field whose tool tip is a calm tip.
class CalmTextField : public FindForwardingTextField, public CalmTipHost {
    Q_OBJECT
public:
    explicit CalmTextField(QWidget* parent = nullptr);
    ~CalmTextField() override;

    [[nodiscard]] const std::optional<QString>& tip() const noexcept { return m_tip.text(); }
    void set_tip(std::optional<QString> tip) { m_tip.set_text(std::move(tip), this); }
    [[nodiscard]] const CalmTipStorage& tip_storage() const noexcept { return m_tip; }
    // Shows the field as plain text on the window (no frame, no background); it stays editable unless read-only.
    void set_plain(bool plain);

    std::optional<CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CalmTipStorage m_tip;
};

// A label whose tool tip is a calm tip: the status lines, clocks and captions of the editor.
class CalmLabel : public QLabel, public CalmTipHost {
    Q_OBJECT
public:
    explicit CalmLabel(QWidget* parent = nullptr);
    ~CalmLabel() override;

    [[nodiscard]] const std::optional<QString>& tip() const noexcept { return m_tip.text(); }
    void set_tip(std::optional<QString> tip) { m_tip.set_text(std::move(tip), this); }

    std::optional<CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CalmTipStorage m_tip;
};

}  // namespace tessary::ui
