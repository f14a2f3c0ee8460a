// Renders the kit's controls as a person sees them and keeps the pictures under <build>/screenshots/.

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "QuorvelUI/calm_slider.hpp"
#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/calm_tip.hpp"
#include "QuorvelUI/calm_tip_view.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/floating_surface_view.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "QuorvelUI/hover_toggle.hpp"
#include "QuorvelUI/inline_name_field.hpp"
#include "QuorvelUI/keycap_view.hpp"
#include "QuorvelUI/split_action_button.hpp"
#include "test-support/qt/screenshots.hpp"

namespace tessary::ui {
namespace {

// A band in the editor's chrome colour, like the toolbar the shell builds from these controls.
class Band : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Colours are resolved against the widget at paint time, so the same class serves the light
    // and the dark sheet. The separator takes the bottom pixel row, over the fill.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), EditorColors::chromeBackground().resolve(this));
        painter.fillRect(QRect(0, height() - 1, width(), 1), EditorColors::separator().resolve(this));
    }
};

// The plain background under the controls. It fills its whole rectangle itself, so the pictures do
// not depend on what Qt would draw behind a bare widget.
class Canvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), EditorColors::background().resolve(this));
    }
};

// The factory's button is only a pattern: it is destroyed on return, while the hover button lives
// on under its parent. The tip is passed as help, so it replaces the icon's default label as tool
// tip but not as accessible name.
HoverButton* icon_button(NativeIcon icon, const QString& tip, QWidget* parent) {
    auto made = NativeStyle::button("", icon, NativeButtonPresentation::iconOnly, std::nullopt, tip, [] {});
    return new HoverButton(*made, parent);
}

// Sends the enter event straight to the widget, so the real pointer's place does not matter. The
// point (3, 3) lies just inside the top left corner, and sendEvent returns only after the widget
// has handled it.
void hover(QWidget& widget) {
    QEnterEvent event(QPointF(3, 3), QPointF(3, 3), widget.mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(&widget, &event);
}

// The kit's controls in one window: a toolbar band and a row of panel controls.
std::unique_ptr<QWidget> kit_sheet(bool dark) {
    // Every widget below ends up under this root, directly or through the band and badge, so the
    // raw pointers need no delete: they go when the caller drops the root.
    auto root = std::make_unique<Canvas>();
    if (dark) {
        QPalette palette = root->palette();
        palette.setColor(QPalette::Window, QColor(0x22, 0x22, 0x22));
        palette.setColor(QPalette::WindowText, QColor(0xeb, 0xeb, 0xeb));
        palette.setColor(QPalette::Text, QColor(0xeb, 0xeb, 0xeb));
        palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        // Children inherit this palette, so setting it on the root is enough to turn the whole
        // sheet dark.
        root->setPalette(palette);
    }
    auto* column = new QVBoxLayout(root.get());
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(14);

    auto* band = new Band(root.get());
    auto* bar = new QHBoxLayout(band);
    // The bottom margin is one pixel larger than the top, which leaves room for the separator line
    // that Band paints.
    bar->setContentsMargins(12, 8, 12, 9);
    bar->setSpacing(4);
    bar->addWidget(icon_button(NativeIcon::newDocument, "New project (Ctrl+N)", band));
    bar->addWidget(icon_button(NativeIcon::openFolder, "Open project (Ctrl+O)", band));
    bar->addSpacing(6);
    bar->addWidget(icon_button(NativeIcon::restore, "Undo (Ctrl+Z)", band));
    auto* redo = icon_button(NativeIcon::redo, "Redo (Ctrl+Shift+Z)", band);
    // Puts the disabled look in the picture, next to the enabled Undo button.
    redo->setEnabled(false);
    bar->addWidget(redo);
    // This stretch and the one after the badge share the spare width, which keeps the title and
    // badge between the left and right groups of buttons.
    bar->addStretch();
    auto* title = new CalmTextField(band);
    title->set_plain(true);
    title->setText("Interview with Mara");
    title->setAlignment(Qt::AlignCenter);
    title->setFont(NativeStyle::font(13, QFont::DemiBold));
    title->setFixedWidth(180);
    bar->addWidget(title);
    auto* badge = new QWidget(band);
    // Made before the label and button, so it lies beneath them in the stacking order. It is not
    // added to the layout, only parented to the badge.
    new FloatingSurfaceView(10, badge);
    auto* badge_row = new QHBoxLayout(badge);
    badge_row->setContentsMargins(10, 3, 4, 3);
    auto* status = new CalmLabel(badge);
    status->setText("Transcribing 42%");
    badge_row->addWidget(status);
    // The temporary factory button lasts until the end of this statement, long enough for the
    // constructor to read it. With labelOnly and a title given, the info icon has no effect.
    auto* retry = new HoverButton(*NativeStyle::button("Retry", NativeIcon::info, NativeButtonPresentation::labelOnly,
                                                       std::nullopt, std::nullopt, [] {}),
                                  badge);
    badge_row->addWidget(retry);
    bar->addWidget(badge);
    bar->addStretch();
    auto* format = new HoverPopUpButton(false, band);
    format->addItems({"Portrait 9:16", "Landscape 16:9"});
    bar->addWidget(format);
    bar->addWidget(icon_button(NativeIcon::sidebarTrailing, "Show Chat (Ctrl+K)", band));
    auto* export_button =
        new HoverButton(*NativeStyle::button("Export", NativeIcon::exportFile, NativeButtonPresentation::iconAndLabel,
                                             std::nullopt, std::nullopt, [] {}),
                        band);
    bar->addWidget(export_button);
    column->addWidget(band);

    // Made without a parent; addLayout further down hands it to the column, and so to the root.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    auto* play = icon_button(NativeIcon::play, "Play (Space)", root.get());
    row->addWidget(play);
    auto* picture = new HoverToggle("eye", "eye.slash", root.get());
    picture->setText("Picture");
    picture->set_look(HoverButton::Look::text);
    // This toggle is switched on while the next one is left as built, so the sheet shows both.
    picture->set_on(true);
    row->addWidget(picture);
    auto* sound = new HoverToggle("speaker.wave.2", "speaker.slash", root.get());
    sound->setText("Sound");
    sound->set_look(HoverButton::Look::text);
    row->addWidget(sound);
    auto* volume = new CalmSlider(70, 0, 100, nullptr, root.get());
    volume->setFixedWidth(110);
    row->addWidget(volume);
    auto* menu = new QMenu(root.get());
    menu->addAction("Link and prepare");
    row->addWidget(new SplitActionButton(
        "Link", native_icon_image(NativeIcon::link, std::nullopt), menu, [] {}, root.get()));
    // Built directly rather than from a factory button, so its text, look and action are set one
    // by one.
    auto* link = new HoverButton(root.get());
    link->setText("Locate file…");
    link->set_look(HoverButton::Look::link);
    link->set_action([] {});
    row->addWidget(link);
    auto* name = new InlineNameField(root.get());
    name->setText("interview-take-2");
    name->setFixedWidth(150);
    row->addWidget(name);
    auto* caps = new KeycapView(root.get());
    caps->set_text("Ctrl+Shift+E");
    row->addWidget(caps);
    row->addStretch();
    column->addLayout(row);
    // The light and dark test expects exactly this size, so change the two together.
    root->resize(980, 110);
    return root;
}

// Renders the same sheet under both palettes. The pixel floors catch a blank picture, and the
// comparison catches colours that ignore the palette.
TEST(Screenshots, KitInLightAndDark) {
    auto light = kit_sheet(false);
    auto dark = kit_sheet(true);
    light->show();
    dark->show();
    const QImage light_image = test_support::keep_screenshot(*light, "kit-light");
    const QImage dark_image = test_support::keep_screenshot(*dark, "kit-dark");
    EXPECT_EQ(light_image.size(), QSize(980, 110));
    EXPECT_GT(test_support::visible_pixels(light_image), 3000);
    EXPECT_GT(test_support::visible_pixels(dark_image), 3000);
    EXPECT_TRUE(test_support::differ(light_image, dark_image));
}

// Takes one picture per state from a single button, so any difference comes from the state and not
// from the text or size. The order matters, as each step starts from the state the one before
// left.
TEST(Screenshots, ButtonStatesDiffer) {
    Canvas canvas;
    canvas.resize(300, 40);
    auto* idle =
        new HoverButton(*NativeStyle::button("Export", NativeIcon::exportFile, NativeButtonPresentation::iconAndLabel,
                                             std::nullopt, std::nullopt, [] {}),
                        &canvas);
    // The canvas has no layout, so the button must be given its size by hand. The last check
    // relies on it being the size hint.
    idle->setGeometry(QRect(QPoint(8, 8), idle->sizeHint()));
    canvas.show();
    // Grabbed before the enter event, as nothing later brings the pointer state back to rest.
    const QImage rest = idle->grab().toImage();
    hover(*idle);
    const QImage hovered = test_support::keep_screenshot(*idle, "button-hovered");
    // The button is still hovered here, so this picture shows what pressing adds to the hover
    // look.
    idle->setDown(true);
    const QImage pressed = idle->grab().toImage();
    // Released before it is disabled, so the pressed look cannot leak into the disabled picture.
    idle->setDown(false);
    idle->setEnabled(false);
    const QImage disabled = idle->grab().toImage();
    EXPECT_TRUE(test_support::differ(rest, hovered));
    EXPECT_TRUE(test_support::differ(hovered, pressed));
    EXPECT_TRUE(test_support::differ(rest, disabled));
    EXPECT_EQ(rest.size(), QSize(idle->sizeHint()));
}

TEST(Screenshots, CalmTipWithKeyCapsAndDetail) {
    CalmTipPanel panel;
    // The line break parts the title row, with its shortcut in brackets, from the detail line
    // below.
    panel.show_tip("Split at playhead (Ctrl+Shift+S)\nCuts the clip under the playhead into two.",
                   QRect(200, 200, 30, 24), QRect(0, 0, 1280, 800), QApplication::palette());
    const QImage image = test_support::keep_screenshot(panel, "calm-tip");
    // The size is copied now because the panel is shown again with other text below, while this
    // value is still needed for the last comparison.
    const QSize tip = panel.tip_frame().size();
    EXPECT_LE(tip.width(), 300);
    EXPECT_GT(tip.height(), 30) << "title row and detail line";
    EXPECT_GT(test_support::visible_pixels(panel.tip_view().grab().toImage()), 400);
    panel.hide_tip();
    // A changed copy of the application's palette, passed to show_tip as an argument, so other
    // tests keep the original.
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(0x22, 0x22, 0x22));
    dark.setColor(QPalette::WindowText, QColor(0xeb, 0xeb, 0xeb));
    panel.show_tip("Edit the spoken words (Ctrl+1)", QRect(200, 200, 30, 24), QRect(0, 0, 1280, 800), dark);
    EXPECT_TRUE(test_support::differ(image, test_support::keep_screenshot(panel, "calm-tip-dark")));
    // A fresh panel with neither shortcut nor detail: its keycap must be hidden, and its one short
    // word must take less width than the first tip.
    CalmTipPanel plain;
    plain.show_tip("Export", QRect(200, 200, 30, 24), QRect(0, 0, 1280, 800), QApplication::palette());
    EXPECT_LT(plain.tip_frame().width(), tip.width());
    EXPECT_TRUE(plain.tip_view().keycap().isHidden());
}

TEST(Screenshots, EveryIconRole) {
    const auto icons = all_native_icons();
    const int columns = 11;
    // Division rounded up, so a part-filled last row still gets its space: 22 icons need 2 rows,
    // 23 need 3.
    const int rows = int((icons.size() + columns - 1) / columns);
    QImage sheet(columns * 40, rows * 40, QImage::Format_ARGB32);
    sheet.fill(QColor(0xfb, 0xfb, 0xfb));
    {
        // The block ends the painter before the sheet is saved and counted.
        QPainter painter(&sheet);
        for (std::size_t i = 0; i < icons.size(); ++i) {
            auto image = native_icon_image(icons[i], std::nullopt);
            // A role without an image ends the test here, and the trace of a missing icon is not
            // left to the pixel count.
            ASSERT_TRUE(image);
            // A 16 px icon with 12 px on each side fills a 40 px cell. Index 13 falls in column 2
            // of row 1, so it is drawn at (92, 52).
            image->paint(painter, QRectF(int(i % columns) * 40 + 12, int(i / columns) * 40 + 12, 16, 16),
                         QColor(0x1c, 0x1c, 0x1c));
        }
    }
    test_support::keep_picture(sheet, "icons");
    // The floor is a total, averaging more than 20 visible pixels for each icon, so it grows with
    // the number of roles.
    EXPECT_GT(test_support::visible_pixels(sheet), int(icons.size()) * 20);
}

}  // namespace
}  // namespace tessary::ui
