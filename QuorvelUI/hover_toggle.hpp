#pragma once

#include <QString>

#include "QuorvelUI/hover_button.hpp"

namespace tessary::ui {

// A hover button that is on or off and shows one symbol for each state: the on symbol in the accent colour, the off
// symbol in the label colour, either in tertiary when disabled. Its title stays label-coloured. A click flips the
// state before the action runs, so the new look is in place when the owner acts.
class HoverToggle : public HoverButton {
    Q_OBJECT
public:
    // `on_symbol` and `off_symbol` are symbol names ("eye", "eye.slash"); a name without a role shows no symbol.
    HoverToggle(QString on_symbol, QString off_symbol, QWidget* parent = nullptr);

    [[nodiscard]] const QString& on_symbol() const noexcept { return m_on_symbol; }
    [[nodiscard]] const QString& off_symbol() const noexcept { return m_off_symbol; }
    [[nodiscard]] bool is_on() const { return isChecked(); }
    // Sets the state without running the action.
    void set_on(bool on) { setChecked(on); }

    [[nodiscard]] QColor tint() const override;
    void update_tint() override;

protected:
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void update_image();

    QString m_on_symbol;
    QString m_off_symbol;
};

}  // namespace tessary::ui
