/*
 * Decides which message the title header shows and remembers what that message was for. The header
 * hands out a token for the status on show; keeping the token taken right after a message lets
 * later calls tell whether that message is still there before withdrawing it. Import updates
 * arrive through importStatusChanged, which keeps the sets of working and failed assets and picks
 * the next line from them.
 */
#include "TessaryApp/kit/status_line_controller.hpp"

#include "TessaryApp/kit/models/import_status_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryProject/import/import_rules.hpp"

namespace tessary::app {

StatusLineController::StatusLineController(TitleHeader& header, Changed changed, Cleared cleared)
    : m_header(header), m_changed(std::move(changed)), m_cleared(std::move(cleared)) {}

void StatusLineController::present(const FailureNotice& notice, const std::optional<QString>& detail) {
    clearTransient();
    // The file the failure is about, beside the sentence (its tip and what a screen reader says).
    const std::optional<QString> shown = detail                ? detail
                                         : notice.file.empty() ? std::nullopt
                                                               : std::optional(qt(notice.file));
    m_header.showStatus(qt(notice.message), true, std::nullopt, shown);
    // The token is read after showStatus, so it belongs to this failure; failureShown turns false
    // once another status takes its place, though m_failure is kept.
    m_failure = std::pair{notice, m_header.statusToken()};
    m_changed();
}

void StatusLineController::showNotice(const QString& message, std::optional<double> clearAfter) {
    // The progress line of running imports stays; the notice follows once they are done.
    if (!m_workingAssets.empty()) {
        // There is one slot: a second notice during the same imports replaces the first.
        m_afterProgressNotice = HeldNotice{message, clearAfter};
        return;
    }
    clearTransient();
    m_header.showStatus(message, false, clearAfter);
}

// Leaves the header's text and m_failure as they are; callers put up the new text themselves.
void StatusLineController::clearTransient() {
    m_editErrorStatus.reset();
    m_collectionToken.reset();
    m_cleared();
}

void StatusLineController::clearEditError(const std::optional<std::string>& status) {
    if (!status || m_editErrorStatus != status) return;
    // The mark is dropped even when the header has moved on, but the text is cleared only if the
    // token still matches, so a newer message survives.
    m_editErrorStatus.reset();
    if (m_header.statusToken().toString().toStdString() == *status) m_header.showStatus(QString());
}

// Reads the current token, so it has to run before anything else is shown.
void StatusLineController::markEditError() { m_editErrorStatus = m_header.statusToken().toString().toStdString(); }

QUuid StatusLineController::startCollection() {
    const QUuid token = QUuid::createUuid();
    // Replaces the token of an earlier collection, for which collectionStillShown is false from
    // here on.
    m_collectionToken = token;
    return token;
}

void StatusLineController::importStatusChanged(const project::ImportStatus& status, const std::string& text) {
    const bool failed = status.state == "failed";
    const bool working = is_working_import_state(status.state);
    if (failed)
        m_failedAssets.insert(status.assetID);
    else
        m_failedAssets.erase(status.assetID);
    // Both collections are brought up to date before anything is shown, because the branches below
    // test them for being empty. A retried asset leaves the failed set as soon as it reports
    // another state.
    if (working && !text.empty())
        m_workingAssets[status.assetID] = text;
    else
        m_workingAssets.erase(status.assetID);

    if (failed) {
        present(captionFailureNotice(status));
    } else if (working) {
        clearTransient();
        m_header.showStatus(qt(text), false, std::nullopt, std::nullopt, Activity::working());
        m_progressNotice = qt(text);
    } else {
        // The progress line moves on to another working asset only while it is still on show.
        if (m_progressNotice && m_header.statusLabel()->text() == *m_progressNotice) {
            const std::optional<std::string> next = first_working_text(m_workingAssets);
            m_progressNotice = next ? std::optional(qt(*next)) : std::nullopt;
            m_header.showStatus(m_progressNotice.value_or(QString()), false, std::nullopt, std::nullopt,
                                Activity::working());
        } else if (m_workingAssets.empty()) {
            m_progressNotice.reset();
        }
        // A caption failure on show is withdrawn once no asset is failed any more.
        if (m_failedAssets.empty() && m_failure &&
            m_failure->first.recovery == FailureNotice::Recovery::retryTranscription && failureShown()) {
            m_failure.reset();
            m_header.showStatus(QString());
        }
    }

    if (m_workingAssets.empty() && m_afterProgressNotice) {
        // The exchange empties the slot, so the notice is shown once. It goes ahead of a
        // completion message arriving in the same update, which is then not shown.
        const HeldNotice held = *std::exchange(m_afterProgressNotice, std::nullopt);
        m_editErrorStatus.reset();
        m_collectionToken.reset();
        m_header.showStatus(held.message, false, held.clearAfter);
    } else if (status.state == "complete" && status.message) {
        const std::optional<std::string> headline = project::omittedWordsHeadline(*status.message);
        m_header.showStatus(qt(headline.value_or(*status.message)), false, 10.0, qt(*status.message));
    }
    m_changed();
}

bool StatusLineController::restoreProgress() {
    if (m_workingAssets.empty() || !m_progressNotice) return false;
    m_header.showStatus(*m_progressNotice, false, std::nullopt, std::nullopt, Activity::working());
    return true;
}

void StatusLineController::dismiss() {
    m_failure.reset();
    m_header.showStatus(QString());
    m_changed();
}

bool StatusLineController::failureShown() const { return m_failure && m_failure->second == m_header.statusToken(); }

std::vector<std::string> StatusLineController::takeFailedAssets() {
    // A second call returns nothing, so the caller has to queue what it gets; the list is sorted
    // and free of duplicates, coming from a set.
    std::vector<std::string> failed(m_failedAssets.begin(), m_failedAssets.end());
    m_failedAssets.clear();
    return failed;
}

void StatusLineController::forgetImportProgress() {
    m_workingAssets.clear();
    m_progressNotice.reset();
}

// Touches neither the header's text nor the working assets and their progress line;
// forgetImportProgress drops those last two.
void StatusLineController::reset() {
    m_failure.reset();
    m_editErrorStatus.reset();
    m_collectionToken.reset();
    m_failedAssets.clear();
    m_afterProgressNotice.reset();
}

}  // namespace tessary::app
