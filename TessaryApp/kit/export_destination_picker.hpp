#pragma once

#include <functional>
#include <optional>

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>

namespace tessary::app {

// One export request's save dialog as one call that delivers the chosen file or nothing, exactly once, and that
// can be cancelled from outside at any moment (the user cancels the export, the export task is cancelled).
class ExportDestinationPicker : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(std::optional<QString>)>;

    // Takes a configured save dialog (title, name, forced ".mp4"), which it shows and then deletes.
    explicit ExportDestinationPicker(QFileDialog* dialog, QObject* parent = nullptr);
    ~ExportDestinationPicker() override;

    // Shows the dialog and answers once. A second call, or a call after `cancel`, answers nothing at once.
    void choose(Answer answer);
    // Withdraws the request: a shown dialog is closed and answers nothing; after an answer it does nothing.
    void cancel();

    [[nodiscard]] bool isRequested() const { return m_requested; }
    [[nodiscard]] bool isResponsePending() const { return m_responsePending; }
    [[nodiscard]] bool isCompleted() const { return m_completed; }
    [[nodiscard]] bool isInvalidated() const { return m_invalidated; }
    [[nodiscard]] QFileDialog* dialog() const { return m_dialog; }

private:
    void answerStep(int result);

    QPointer<QFileDialog> m_dialog;
    bool m_requested = false;
    bool m_responsePending = false;
    bool m_completed = false;
    bool m_invalidated = false;
    Answer m_answer;
};

}  // namespace tessary::app
