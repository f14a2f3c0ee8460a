#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "TessaryApp/library/library_sphere_drafts.hpp"
#include "TessaryApp/library/models/library_sphere_view.hpp"

class QLabel;
class QLineEdit;
class QWidget;

namespace tessary::ui {
class HoverToggle;
}

namespace tessary::app {

// The view of a 360° video in the library pane's footer: a toggle beside the source's name opens a row of three
// fields (direction, tilt, view angle), each beside its caption. The fields hold the shown source's typed view;
// the views typed for other sources wait in drafts until their source is shown again. The pane lays the toggle
// and the row out and says which source is shown; everything the user does here leaves through the callbacks.
class LibrarySphereFields final : public QObject {
    Q_OBJECT
public:
    // The toggle and the row are made as children of `pane`, in its font.
    explicit LibrarySphereFields(QWidget* pane);

    [[nodiscard]] ui::HoverToggle* toggle() const { return m_toggle; }
    [[nodiscard]] QWidget* row() const { return m_row; }
    [[nodiscard]] QLineEdit* yawField() const { return m_yaw; }
    [[nodiscard]] QLineEdit* pitchField() const { return m_pitch; }
    [[nodiscard]] QLineEdit* fovField() const { return m_fov; }
    [[nodiscard]] bool isExpanded() const { return m_expanded; }

    // The shown source changes: the fields of `leaving` (none: a source no longer listed, or none shown) go into
    // its draft, the fields close, and `coming`'s draft (else the default view, untyped) fills them.
    void switchSource(const std::optional<std::string>& leaving, const std::optional<std::string>& coming);
    // Forgets every draft; the fields show the default view, untyped and closed.
    void reset();
    // Drops the drafts of the sources `listed` no longer holds.
    void forgetUnlisted(const std::function<bool(const std::string& assetID)>& listed) {
        m_drafts.forgetUnlisted(listed);
    }
    // What the fields hold now, and the view typed for a source not shown (its draft's, else the default).
    [[nodiscard]] TypedSphereView typed() const;
    [[nodiscard]] TypedSphereView draft(const std::string& assetID) const { return m_drafts.typed(assetID); }
    // The toggle shows for a 360° source (`sphere`), the row while it is open too; the toggle's words follow.
    void update(bool sphere);
    // The captions take the appearance's secondary text colour again (after a palette change).
    void colourCaptions();

    // The user typed, opened or closed the fields; before anything else happens.
    std::function<void()> onInteraction;
    // The fields are about to close: the pane takes the focus, ending an edit in them (what was typed stays).
    std::function<void()> onClosing;
    // A field's text or the toggle changed: the pane shows the footer again.
    std::function<void()> onChanged;
    // Return or leaving a field: the pane checks the typed view again.
    std::function<void()> onFinished;

private:
    void restore(const std::string& assetID);
    void updateToggle();
    void toggled();

    QWidget* m_pane;
    ui::HoverToggle* m_toggle;
    QWidget* m_row;
    std::vector<QLabel*> m_captions;  // "Direction", "Tilt", "View angle"
    QLineEdit* m_yaw;
    QLineEdit* m_pitch;
    QLineEdit* m_fov;
    bool m_expanded = false;
    bool m_wasTyped = false;
    LibrarySphereDrafts m_drafts;
};

}  // namespace tessary::app
