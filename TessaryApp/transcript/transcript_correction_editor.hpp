#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include "TessaryApp/transcript/models/transcript_editing.hpp"

class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

namespace tessary::app {

class TranscriptPopover;

// The caption correction editor: a one-line field over a caption group with Done, a hint, an error line and, over
// corrected words, "Use Original". It opens in the transcript's popover; its rules live in the plain core. What
// it decides leaves through the view's callbacks, and the keyboard goes back to the view when it closes.
class TranscriptCorrectionEditor : public QObject {
public:
    TranscriptCorrectionEditor(QWidget& view, const TranscriptEditing& model, const TranscriptCallbacks& callbacks,
                               TranscriptPopover& popover);

    // Opens the editor over `group` at `anchor` (the view's coordinates), closing whatever popover was open.
    void show(const model::TranscriptElement& group, const QRectF& anchor);
    // Return and Done: sends the typed caption (or, typed back to the recognised words, removes the correction);
    // a refused text keeps the editor open with its reason.
    void commit();
    // "Use Original": the corrections under the group go back to the recognised words.
    void useOriginal();
    // Closes the editor without a change; the keyboard goes back to the view.
    void cancel();
    // Forgets the editor without closing the popover; one closed earlier and kept hidden goes now.
    void clear();
    [[nodiscard]] const std::optional<model::TranscriptElement>& group() const { return m_group; }
    [[nodiscard]] QLineEdit* field() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showError(std::optional<QString> message);

    QWidget& m_view;
    const TranscriptEditing& m_model;
    const TranscriptCallbacks& m_callbacks;
    TranscriptPopover& m_popover;
    std::optional<model::TranscriptElement> m_group;
    QPointer<QLineEdit> m_field;
    QPointer<QLabel> m_hint;
    QPointer<QLabel> m_error;
    QPointer<QFrame> m_frame;  // the editor's popover, also while hidden
};

}  // namespace tessary::app
