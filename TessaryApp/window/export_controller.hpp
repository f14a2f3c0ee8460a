#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <QObject>
#include <QPointer>

#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/window/models/export_progress.hpp"

class QWidget;

namespace tessary::media {
class MediaComposition;
struct MediaExportOptions;
struct MediaExportReceipt;
struct MediaRenderError;
}  // namespace tessary::media

namespace tessary::app {

class ExportDestinationPicker;
class PreviewPlayback;
class TitleHeader;

// The window's export: from the Export command through the save panel to the session's export run (its attempts
// and automatic retries), with the progress and outcome in the title header, and cancellation.
//
// Main thread only; every continuation holds the controller weakly and re-checks that the export is still
// wanted (same store, editor not closing, not cancelled).
class ExportController final : public QObject {
    Q_OBJECT
public:
    // What the export asks of the window around it.
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<bool()> isIdle;                   // no project opening or closing and no media panel up
        std::function<bool()> isClosing;
        std::function<bool()> finishTextEditing;  // commits a caption or title edit; false when it cannot
        std::function<void()> beep;
        std::function<void()> updateControls;
        std::function<void()> clearTransientStatus;
        std::function<void(const FailureNotice&)> present;
        std::function<void()> forgetFailure;  // a Try Again replaces the failure on show
        std::function<QWidget*()> panelParent;
        std::function<void(const std::filesystem::path&)> reveal;  // shows a file in the file manager
        std::function<void()> ended;                               // each time an export ends
    };
    // Writes one attempt's file off the main thread; absent: the media exporter. Tests wrap the exporter here to
    // make attempts fail.
    using Writer = std::function<std::expected<media::MediaExportReceipt, media::MediaRenderError>(
        const media::MediaComposition&, const std::filesystem::path&, const media::MediaExportOptions&,
        std::stop_token)>;

    ExportController(editor::ProjectSession& session, editor::MainQueue& main, TitleHeader& header,
                     PreviewPlayback& playback, Host host, QObject* parent = nullptr);
    ~ExportController() override;

    // Export…: after the queued edits, the save panel, then the write with its retries; nothing while an export
    // runs or the project has no duration. A caption edit that cannot be committed beeps instead.
    void exportProject();
    // Try Again: exports to the last chosen file without a panel (as Export when none was chosen yet).
    void retryExport();
    // Withdraws the save panel and cancels the export; the destination keeps what it held.
    void cancelExport();
    // Shows the last exported file in the file manager.
    void showFinishedExport();
    // A project whose render plan lasts longer than zero.
    [[nodiscard]] bool hasDuration() const;
    [[nodiscard]] bool hasTask() const { return m_task != nullptr; }
    [[nodiscard]] bool isWriting() const { return m_isWriting; }
    // Finishes when the running export has ended; none without one.
    [[nodiscard]] std::shared_ptr<editor::Completion> taskDone() const;
    [[nodiscard]] const std::optional<std::filesystem::path>& lastDestination() const { return m_lastDestination; }
    // The file of the last successful export and the count of submitted edits when it finished.
    [[nodiscard]] const std::optional<std::pair<std::filesystem::path, std::uint64_t>>& finishedExport() const {
        return m_finished;
    }
    // Drops the offer to show the finished file (a newer status replaced it, or an edit made it older).
    void forgetFinishedExport() { m_finished.reset(); }
    // The save panel's picker while it is on screen.
    [[nodiscard]] ExportDestinationPicker* destinationPicker() const;

    Writer exportWriter;

private:
    struct Run;

    [[nodiscard]] bool canStart() const;
    [[nodiscard]] std::shared_ptr<Run> startRun();
    void afterQueuedEdits(std::function<void()> next);
    [[nodiscard]] bool stillWanted(const std::shared_ptr<Run>& run) const;
    void pickDestination(const std::string& title, const std::shared_ptr<Run>& run,
                         std::function<void(std::optional<std::filesystem::path>)> answer);
    // Hands the export to the session's run (its attempts and retries) and shows what becomes of it.
    void run(const std::shared_ptr<Run>& run, const std::filesystem::path& destination);
    // The options of one attempt's file, with progress reports of its own.
    [[nodiscard]] media::MediaExportOptions attemptOptions(editor::MainQueue& main);
    void exportEnded(const std::shared_ptr<Run>& run, const std::filesystem::path& destination,
                     const std::expected<media::MediaExportReceipt, editor::OperationError>& written);
    void progressChanged(ExportProgress::Stage stage, std::uint64_t attempt, double fraction);
    void showStatus(const QString& text);
    void showCancelled();
    void finishWriting(const std::shared_ptr<Run>& run);
    void end(const std::shared_ptr<Run>& run);

    editor::ProjectSession& m_session;
    editor::MainQueue& m_main;
    TitleHeader& m_header;
    PreviewPlayback& m_playback;
    Host m_host;

    std::shared_ptr<Run> m_task;
    QPointer<ExportDestinationPicker> m_picker;
    std::optional<std::pair<std::filesystem::path, std::uint64_t>> m_finished;
    std::optional<std::filesystem::path> m_lastDestination;
    ExportProgress m_progress;
    bool m_isWriting = false;
};

}  // namespace tessary::app
