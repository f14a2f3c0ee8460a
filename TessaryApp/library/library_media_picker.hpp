#pragma once

#include <functional>
#include <vector>

#include <QPointer>
#include <QStringList>

class QFileDialog;

namespace tessary::app {

// The open panel that adds media to the library or links a prepared video to a camera original: which files it
// lets a person choose (never folders; one file when linking), and a way to wait until the panel has gone. Used
// for one presentation, on the main thread.
class LibraryMediaPicker final {
public:
    // Configures the panel. Linking, or adding a 360° video exported from the camera's application, takes
    // QuickTime and MPEG-4 movies only; adding media also takes JPEG, PNG, HEIC and HEIF photos and .insv originals.
    LibraryMediaPicker(QFileDialog& panel, bool linking, bool spherical);
    LibraryMediaPicker(const LibraryMediaPicker&) = delete;
    LibraryMediaPicker& operator=(const LibraryMediaPicker&) = delete;

    // The file name patterns the panel offers, in the order above.
    [[nodiscard]] static QStringList patterns(bool linking, bool spherical);

    // The panel's answer (a QDialog result): orders the panel out, puts the panel's remembered folder and size
    // back while a test defaults suite is active, hands the answer to `handler`, then releases every waiter.
    void dismiss(int result, const std::function<void(int result)>& handler);
    [[nodiscard]] bool isDismissed() const { return m_dismissed; }
    // Runs `then` once the panel has gone: at once when it already has, else right after the handler.
    void waitUntilDismissed(std::function<void()> then);

private:
    QPointer<QFileDialog> m_panel;
    bool m_dismissed = false;
    std::vector<std::function<void()>> m_waiters;
};

}  // namespace tessary::app
