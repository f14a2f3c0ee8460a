#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include "QuorvelUI/find_forwarding_text_field.hpp"

class QWidget;

namespace tessary::app {

// The field that edits a text overlay's wording in place over the preview: opened over the overlay's outline,
// filled with its wording and selected, in bold white at a size that follows the outline's height. Return or the
// end of editing sends the trimmed wording once (nothing when it is empty); Escape drops it and gives the focus
// back to the view. Main thread only.
class PreviewTextEditor final : public QObject {
public:
    // `send` gets the overlay's id and its new wording; `changed` runs whenever a field opens or closes.
    PreviewTextEditor(QWidget* view, std::function<void(const std::string& overlayId, const std::string& text)> send,
                      std::function<void()> changed);
    ~PreviewTextEditor() override;

    // Opens a field over `rect` for the overlay `id`; an open field goes first, without sending.
    void begin(const std::string& id, const QString& text, const QRectF& rect);
    // Sends the open field's wording (trimmed, unless empty) and closes it; nothing open: only `changed` runs.
    void finish();
    // The open field (none while not editing).
    [[nodiscard]] ui::FindForwardingTextField* field() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void abandon();

    QWidget* m_view;
    std::function<void(const std::string&, const std::string&)> m_send;
    std::function<void()> m_changed;
    QPointer<ui::FindForwardingTextField> m_field;
    std::optional<std::string> m_editingID;
};

}  // namespace tessary::app
