#include "TessaryApp/library/library_sphere_fields.hpp"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/core/native_icon.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_toggle.hpp"
#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

LibrarySphereFields::LibrarySphereFields(QWidget* pane)
    : QObject(pane),
      m_pane(pane),
      m_toggle(new ui::HoverToggle(qt(ui::system_symbol_name(ui::NativeIcon::viewfinder)),
                                   qt(ui::system_symbol_name(ui::NativeIcon::viewfinder)), pane)),
      m_row(new QWidget(pane)),
      m_yaw(new ui::CalmTextField(m_row)),
      m_pitch(new ui::CalmTextField(m_row)),
      m_fov(new ui::CalmTextField(m_row)) {
    const struct {
        ui::CalmTextField* field;
        const char* label;
        const char* name;
        const char* tip;
    } fields[] = {
        {static_cast<ui::CalmTextField*>(m_yaw), "Direction", "360 direction in degrees",
         "Turn left or right, from −180° to 180°"},
        {static_cast<ui::CalmTextField*>(m_pitch), "Tilt", "360 tilt in degrees", "Look down or up, from −90° to 90°"},
        {static_cast<ui::CalmTextField*>(m_fov), "View angle", "360 view angle in degrees",
         "View angle from top to bottom, from 1° to 179°"},
    };
    // Each field beside its label; the three pairs in a row, stacked when the pane is narrow.
    auto* sphere = new QBoxLayout(QBoxLayout::LeftToRight, m_row);
    sphere->setContentsMargins(0, 0, 0, 0);
    sphere->setSpacing(8);
    // 11 logical pixels, as the kit sizes its controls: three labelled fields fit in a row from 360 px on.
    QFont small = pane->font();
    small.setPixelSize(11);
    for (const auto& [field, label, name, tip] : fields) {
        field->setAccessibleName(QString::fromUtf8(name));
        field->set_tip(QString::fromUtf8(tip));
        field->setAccessibleDescription(QString::fromUtf8(tip));
        field->setFont(small);
        field->setAlignment(Qt::AlignRight);
        field->setFixedWidth(48);
        auto* pair = new QWidget(m_row);
        auto* row = new QHBoxLayout(pair);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* caption = new QLabel(QString::fromUtf8(label), pair);
        caption->setFont(small);
        m_captions.push_back(caption);
        row->addWidget(caption);
        field->setParent(pair);
        row->addWidget(field);
        sphere->addWidget(pair, 0, Qt::AlignLeft);
        connect(field, &QLineEdit::textEdited, this, [this] {
            if (onInteraction) onInteraction();
            m_wasTyped = true;
            if (onChanged) onChanged();
        });
        // Return or leaving the field checks the typed view again; the notice says what is out of bounds.
        connect(field, &QLineEdit::editingFinished, this, [this] {
            if (onInteraction) onInteraction();
            if (onFinished) onFinished();
        });
    }
    colourCaptions();
    m_yaw->setText("0");
    m_pitch->setText("0");
    m_fov->setText("75");
    m_row->hide();
    connect(m_toggle, &QAbstractButton::clicked, this, &LibrarySphereFields::toggled);
    m_toggle->setFocusPolicy(Qt::NoFocus);
    m_toggle->hide();
    updateToggle();
}

void LibrarySphereFields::switchSource(const std::optional<std::string>& leaving,
                                       const std::optional<std::string>& coming) {
    if (leaving) m_drafts.keep(*leaving, typed(), m_wasTyped, m_expanded);
    m_expanded = false;
    if (coming) restore(*coming);
}

void LibrarySphereFields::reset() {
    m_drafts.clear();
    restore({});  // no draft: the fields show the default view, untyped
    m_expanded = false;
}

void LibrarySphereFields::restore(const std::string& assetID) {
    m_wasTyped = false;
    TypedSphereView typed;
    if (const std::optional<LibrarySphereDrafts::Draft> draft = m_drafts.take(assetID)) {
        m_expanded = draft->expanded;
        if (draft->fields) {
            m_wasTyped = true;
            typed = *draft->fields;
        }
    }
    m_yaw->setText(qt(typed.yaw));
    m_pitch->setText(qt(typed.pitch));
    m_fov->setText(qt(typed.fov));
}

TypedSphereView LibrarySphereFields::typed() const {
    return {m_yaw->text().toStdString(), m_pitch->text().toStdString(), m_fov->text().toStdString()};
}

void LibrarySphereFields::update(bool sphere) {
    m_toggle->setVisible(sphere);
    m_row->setVisible(sphere && m_expanded);
    updateToggle();
}

void LibrarySphereFields::updateToggle() {
    const QString text = m_expanded ? QStringLiteral("Hide View Controls") : QStringLiteral("Adjust 360° View");
    // The viewfinder alone when the symbol is there; the words otherwise. The symbol turns the accent colour
    // while the fields show.
    const bool image = m_toggle->image().has_value();
    m_toggle->setText(image ? QString() : text);
    m_toggle->set_image_position(image ? ui::ImagePosition::imageOnly : ui::ImagePosition::noImage);
    m_toggle->set_tip(text);
    m_toggle->setAccessibleName(text);
    m_toggle->setAccessibleDescription(m_expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    m_toggle->set_on(m_expanded);
}

void LibrarySphereFields::toggled() {
    if (onInteraction) onInteraction();
    // Hiding the fields ends an edit in them first; what was typed stays.
    if (m_expanded && onClosing) onClosing();
    m_expanded = !m_expanded;
    if (onChanged) onChanged();
}

void LibrarySphereFields::colourCaptions() {
    // The secondary colour is the appearance's own, not a palette role a desktop palette may leave unset.
    for (QLabel* caption : m_captions) {
        QPalette palette = caption->palette();
        palette.setColor(QPalette::WindowText, ui::TextColors::secondary(m_pane));
        caption->setPalette(palette);
    }
}

}  // namespace tessary::app
