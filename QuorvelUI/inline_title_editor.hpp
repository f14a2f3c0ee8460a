#pragma once

#include <functional>
#include <optional>

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "QuorvelUI/find_forwarding_text_field.hpp"

namespace tessary::ui {

// Renames a video in place: one single-line field placed over a heading in the transcript, a clip in the timeline
// or a row in the library. Return, Tab, Shift-Tab and loss of focus end the edit and report the text; Escape and
// cancel() end it silently. The editor only reports what was typed: turn it into a command with rename_command.
class InlineTitleEditor : public QObject {
    Q_OBJECT
public:
    InlineTitleEditor();
    ~InlineTitleEditor() override;

    // Called with the asset id and the field's text when an edit ends without cancel.
    std::function<void(const QString& asset_id, const QString& text)> on_commit;

    // Starts editing `asset_id` in `host`: commits a running edit first, then places the field at `frame` (host
    // coordinates) in `font` with `title` (the display title) selected and `placeholder` (the file's display name).
    void begin(const QString& asset_id, const QString& title, const QString& placeholder, const QFont& font,
               const QRect& frame, QWidget* host);
    // Ends the running edit, reporting its text unless it was cancelled; nothing when no edit runs.
    void commit();
    // Abandons the running edit: the field goes away and nothing is reported.
    void cancel();

    [[nodiscard]] bool is_editing() const noexcept { return m_asset_id.has_value(); }
    [[nodiscard]] const std::optional<QString>& asset_id() const noexcept { return m_asset_id; }
    // The editing field (made on first use; the editor owns it between edits).
    [[nodiscard]] FindForwardingTextField& field();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Gives focus back to the host, which ends the edit through the field's loss of focus, or commits directly.
    void end_editing();

    QPointer<FindForwardingTextField> m_field;
    std::optional<QString> m_asset_id;
    bool m_cancelled = false;
    QPointer<QWidget> m_host;
};

}  // namespace tessary::ui
