#pragma once

namespace tessary::ui {

// Gives the toolkit's own tool tips (those of menu items and of plain buttons, which show even while the button
// is disabled) the calm tip's surface, text colour and font in the application's appearance, and keeps them so
// when the desktop's palette changes. Safe to call more than once; needs the application object.
void follow_calm_tip_appearance();

}  // namespace tessary::ui
