#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QUuid>

#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryProject/import/import_records.hpp"

namespace tessary::app {

class TitleHeader;

// The status line under the window's title: failures that stay with their recovery, plain notices, the progress
// line of running imports (a notice waits until it is done), and the edit error a later success withdraws.
//
// Main thread only. The header keeps the text; this keeps what the text means.
class StatusLineController {
public:
    // Called after every change the menus and the header's button read.
    using Changed = std::function<void()>;
    // Called whenever a transient status is replaced (an export's finished offer goes with it).
    using Cleared = std::function<void()>;

    StatusLineController(TitleHeader& header, Changed changed, Cleared cleared);

    // Shows a failure as an error that stays, with its recovery button.
    void present(const FailureNotice& notice, const std::optional<QString>& detail = std::nullopt);
    // Shows a plain notice, cleared after `clearAfter` seconds when given.
    void showNotice(const QString& message, std::optional<double> clearAfter);
    // Forgets what the transient statuses on show were for (an edit error, a collection's completion).
    void clearTransient();
    // Clears the edit error `status` names when it is still the one on show.
    void clearEditError(const std::optional<std::string>& status);
    // The status now on show is an edit error: the next applied edit withdraws it.
    void markEditError();
    [[nodiscard]] const std::optional<std::string>& editErrorStatus() const { return m_editErrorStatus; }
    // A collection of assets whose completion may be said while nothing else was said since.
    [[nodiscard]] QUuid startCollection();
    [[nodiscard]] bool collectionStillShown(const QUuid& token) const { return m_collectionToken == token; }
    // An import status of the open project's importer, with the text its clip shows: the progress line, failure
    // notice or completion message.
    void importStatusChanged(const project::ImportStatus& status, const std::string& text);
    // Shows the import progress line again when imports are still working; false when none is.
    [[nodiscard]] bool restoreProgress();
    // OK on a failure: the status goes.
    void dismiss();
    void forgetFailure() { m_failure.reset(); }
    [[nodiscard]] const std::optional<std::pair<FailureNotice, QUuid>>& failure() const { return m_failure; }
    // The failure is the status on show.
    [[nodiscard]] bool failureShown() const;
    // The status of every asset still working and the assets whose captions failed.
    [[nodiscard]] const std::map<std::string, std::string>& workingAssets() const { return m_workingAssets; }
    [[nodiscard]] const std::set<std::string>& failedAssets() const { return m_failedAssets; }
    // The failed assets, queued again by the caller.
    [[nodiscard]] std::vector<std::string> takeFailedAssets();
    [[nodiscard]] bool forgetFailedAsset(const std::string& assetID) { return m_failedAssets.erase(assetID) > 0; }
    // The previous project's import progress is no longer reported.
    void forgetImportProgress();
    // A newly installed project starts with nothing said.
    void reset();

private:
    TitleHeader& m_header;
    Changed m_changed;
    Cleared m_cleared;

    std::optional<std::pair<FailureNotice, QUuid>> m_failure;
    std::optional<std::string> m_editErrorStatus;  // token of the edit failure on show
    std::optional<QUuid> m_collectionToken;        // the collection whose completion may still be shown

    // Imports: the status text of every asset still working, the assets whose captions failed, the progress
    // text last put up, and a notice held back until no asset is working.
    std::map<std::string, std::string> m_workingAssets;
    std::set<std::string> m_failedAssets;
    std::optional<QString> m_progressNotice;
    struct HeldNotice {
        QString message;
        std::optional<double> clearAfter;
    };
    std::optional<HeldNotice> m_afterProgressNotice;
};

}  // namespace tessary::app
