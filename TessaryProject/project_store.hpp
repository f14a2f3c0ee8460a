#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryMedia/export_publication.hpp"
#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/file_stamp.hpp"
#include "platform/serial_executor.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::project {

class ProjectLock;

// Points at which a commit (and an export publication) calls the fault hook; a hook that fails there makes the
// store behave exactly as if the step after the point had failed with that error.
enum class StoreFaultPoint { beforeJournal, afterJournal, afterProject, afterReceipt, beforeExportPublication };
using StoreFaultHook = std::function<Result<void>(StoreFaultPoint)>;

// A canonical request text with its operation id.
struct ValidatedRequest {
    std::string text;
    std::string operationId;
};

// The one writer of an open project folder: every edit, import, collection and adopted outside edit reaches
// project.json through it as a journalled, durable transaction. Between operations it keeps the committed
// snapshot, the edit-core session holding it and the digest of the project.json bytes it last read or wrote;
// it holds no lock and no open file.
//
// Not thread-safe: one owner runs all its operations one at a time, normally its SerialExecutor's thread, since
// every operation blocks on file I/O. Callbacks given to an operation run inside it; one that calls back into a
// mutating operation is refused with project_busy.
class ProjectStore {
public:
    // Opens the project folder (or creates the folder and a new project when `create` is set and none is there)
    // under the write lock, after finishing or refusing an interrupted save. missing_project when the folder or
    // its project is absent; project_busy when another process holds the write lock; the edit core's errors when
    // it refuses the document. `title` names a new project (trimmed; a blank title keeps the core's default).
    [[nodiscard]] static Result<ProjectStore> open(const std::filesystem::path& directory, bool create,
                                                   std::optional<std::string> title = std::nullopt,
                                                   std::optional<std::filesystem::path> libraryPath = std::nullopt);

    ProjectStore(ProjectStore&&) noexcept = default;
    ProjectStore& operator=(ProjectStore&&) noexcept = default;

    // The title suggested for a project in that folder: its last component without extension.
    [[nodiscard]] static std::string defaultTitle(const std::filesystem::path& folder);
    // True when project.json there is a regular file, or else .tessary is a directory (links never count).
    [[nodiscard]] static bool looksLikeProject(const std::filesystem::path& folder);

    [[nodiscard]] const std::filesystem::path& directory() const { return m_directory; }
    [[nodiscard]] const std::optional<std::filesystem::path>& libraryPath() const { return m_libraryPath; }
    // The committed snapshot.
    [[nodiscard]] const model::Snapshot& snapshot() const { return *m_committed; }
    // The committed snapshot as one immutable value that callers share instead of copying (a long project's
    // snapshot is tens of megabytes); every commit replaces the pointer, never the value behind it.
    [[nodiscard]] const std::shared_ptr<const model::Snapshot>& sharedSnapshot() const { return m_committed; }
    // A session of its own holding the committed snapshot's project, for a reader that asks the edit core about
    // it (a chat planning an edit): a copy of the store's session, sharing its immutable project values, so the
    // project is neither encoded nor read again. The core's failure to copy it otherwise.
    [[nodiscard]] Result<model::CoreSession> copySession();
    // Digest of the project.json bytes the store last read or wrote.
    [[nodiscard]] const std::string& diskHash() const { return m_diskHash; }
    // True while a save whose journal is on disk waits to be finished by the next transaction.
    [[nodiscard]] bool hasPendingTransaction() const { return m_pending.has_value(); }
    // Installs (or clears) the fault hook; nothing installs one in normal use.
    void setFaultHook(StoreFaultHook hook) { m_fault = std::move(hook); }
    // From now on each edit's render plan is read on a thread of the store's own while the edit's files are
    // written, so it is read, or nearly, when the edit returns: for a caller that shows every plan at once (the
    // editor). The committed snapshot's plan is read there at once. Off by default, since a long project's plan
    // takes a while to read and most callers never look.
    void readPlansAhead();
    // Calls `observer` (inside the operation, on the store's thread) with the stamp of each project.json the store
    // writes, and with none once the file it keeps is no longer one it wrote or opened with a stamp that tells
    // (from the start of a commit, after taking in an outside file); at once with what it keeps then, the file it
    // opened included. A file found bearing the last stamp reported holds the store's own file, which a check for
    // outside edits need not read.
    void reportWrittenStamps(std::function<void(const std::optional<platform::FileStamp>&)> observer);

    // --- Edits ---------------------------------------------------------------------------------------------
    // Builds a request from the committed project (after settling an interrupted save) and applies it; the new
    // committed snapshot (the current one for a replayed operation id).
    [[nodiscard]] Result<model::Snapshot> apply(const std::vector<model::CommandDictionary>& commands,
                                                std::string_view operationId);
    // Applies an edit request and commits it; a repeated operation id is answered from its receipt; a request
    // that changes nothing is answered without a commit (no file written, its receipt is not stored).
    [[nodiscard]] Result<StoreResult> apply(std::string_view request);
    // As apply(request), with the committed snapshot from before the edit.
    [[nodiscard]] Result<std::pair<std::shared_ptr<const model::Snapshot>, StoreResult>> applyReportingBefore(
        std::string_view request);
    // What applying the request would give now; nothing is written and nothing changes.
    [[nodiscard]] Result<model::Snapshot> check(std::string_view request);

    // The canonical text (keys sorted, no white space) and operation id of a request for this project;
    // invalid_request when it does not identify this project and a valid operation id.
    [[nodiscard]] Result<ValidatedRequest> validateRequest(std::string_view request) const;
    // {"commands", "expectedRevision", "operationId", "projectId"} for the project, keys sorted, compact.
    [[nodiscard]] static Result<std::string> requestData(const model::Project& project,
                                                         const std::vector<model::CommandDictionary>& commands,
                                                         std::string_view operationId);

    // --- Outside edits ---------------------------------------------------------------------------------------
    // Takes project.json as it now is into the project as one undoable step; nothing when the file is the
    // committed one or differs only in ways the project does not hold. On failure the committed project is kept
    // as a conflict copy and the error reported.
    [[nodiscard]] Result<std::optional<model::Snapshot>> synchronizeExternalEdit();
    // external_change when project.json is not the file the store last read or wrote. Changes nothing.
    [[nodiscard]] Result<void> checkDiskUnchanged() const;
    // One edit of the application in one operation: takes in an outside edit as synchronizeExternalEdit does,
    // then applies `request` as apply does, but only when the committed snapshot is still `expected` (the one
    // the request was built against, compared by identity); project.json is read and digested once for both.
    struct SynchronizedEdit {
        std::optional<StoreResult> applied;  // none when an outside edit was taken in or the project moved on
        bool adopted = false;                // an outside edit was taken in; the request was not applied
    };
    // `durable`, when given, receives the applied edit's result inside the operation as soon as its journal is
    // durable: from then on the edit survives a crash, and a caller that shows it need not wait for project.json
    // and the receipt. Should those last steps fail, the operation still fails as a commit does (the save then
    // waits in the journal, and the store's next transaction or reopening finishes it); the result handed to
    // `durable` is the snapshot that finishing adopts, the same object.
    using DurableEdit = std::function<void(const StoreResult&)>;
    // `ahead`, when given, receives that same snapshot earlier still: once the edit core answered, before anything
    // is written. The edit may yet fail there; a caller may prepare to show it, but shows it only once durable.
    using AheadEdit = std::function<void(const std::shared_ptr<const model::Snapshot>&)>;
    [[nodiscard]] Result<SynchronizedEdit> synchronizeAndApply(std::string_view request,
                                                               const model::Snapshot* expected,
                                                               const DurableEdit& durable = {},
                                                               const AheadEdit& ahead = {});

    // --- Two-step imports and collections ----------------------------------------------------------------------
    // Hands the final request text to the caller's record of a prepared operation before it is committed.
    using RecordRequest = std::function<Result<void>(std::string_view request)>;
    // Commits a prepared import (register_asset, append and add_overlay commands) built at `inspected`. When only
    // background work (transcripts, content hashes) changed the project since, the request moves onto the current
    // revision with the committed assets; any other change gives stale_revision. `checkSources` runs under the
    // write lock after the edit core accepted the request and before anything is written; `stop` is checked
    // around it. import_commit_failed replaces project_busy once the request was handed over.
    [[nodiscard]] Result<StoreResult> commitImport(std::string_view request, const model::Project& inspected,
                                                   const RecordRequest& recordRequest,
                                                   const std::function<Result<void>()>& checkSources,
                                                   std::stop_token stop = {});
    // Commits a Collect Assets request (relink_asset commands only) planned against `expected`, moved onto the
    // current revision; stale_revision when the project changed since in more than revision and transcripts.
    [[nodiscard]] Result<StoreResult> commitCollection(std::string_view request, const model::Project& expected,
                                                       const RecordRequest& recordRequest, std::stop_token stop = {});

    // --- Export publication -----------------------------------------------------------------------------------
    // Publishes a finished export under the busy flag and the write lock, protecting the project folder and the
    // file of every asset that the committed project or the project on disk refers to. external_change when
    // project.json now holds another project (an edit of this one does not stop the publication) or changes
    // during the check; the publication's own errors (export_is_source, export_exists, cancelled, file_error)
    // keep their code and message. A failure before the move touches no file; the store's state never changes.
    [[nodiscard]] Result<media::MediaExportPublication::Result> publishExport(
        const media::MediaExportPublication& publication, std::stop_token stop = {});

private:
    struct Pending {
        model::CoreSession core;
        std::shared_ptr<const model::Snapshot> snapshot;  // committed as this very object once settled
        std::string hash;
    };
    // A project.json the store wrote, or opened: its digest, bytes and stamp (none when the stamp could not tell).
    struct WrittenFile {
        std::string hash;
        std::string bytes;
        std::optional<platform::FileStamp> stamp;
        // When the store printed `bytes`: the snapshot whose project they are, and where they hold its transcripts.
        std::weak_ptr<const model::Snapshot> printedFrom;
        model::PrintedTranscripts transcripts;
    };

    ProjectStore(std::filesystem::path directory, std::optional<std::filesystem::path> libraryPath,
                 model::CoreSession core, model::Snapshot committed, WrittenFile opened);

    // The operation runner shared by every committing entry point: takes the write lock, settles an interrupted
    // save, refuses an outside edit (keeping a conflict copy), calls `prepare` for the request, answers a repeated
    // operation id from its receipt, applies the request to a fork, calls `check` (which may refuse) and commits.
    // `before` receives the committed snapshot once the disk check passed. Does not look at the busy flag.
    [[nodiscard]] Result<StoreResult> performOperation(const std::function<Result<void>()>& check,
                                                       const std::function<void(const model::Snapshot&)>& before,
                                                       const std::function<Result<ValidatedRequest>()>& prepare);
    // The rest of performOperation once the caller holds the write lock, has settled an interrupted save and
    // found project.json to be `onDisk`, the file whose digest the store keeps; none when it found the file by
    // its stamp (keptFileUntouched).
    [[nodiscard]] Result<StoreResult> operateOn(std::optional<std::string_view> onDisk,
                                                const std::function<Result<void>()>& check,
                                                const std::function<void(const model::Snapshot&)>& before,
                                                const std::function<Result<ValidatedRequest>()>& prepare);
    // Takes project.json's `bytes` (digest `hash`) in as an outside edit when they differ from the file the store
    // keeps; for a caller holding the write lock under the busy flag.
    [[nodiscard]] Result<std::optional<model::Snapshot>> adoptExternal(const std::string& bytes,
                                                                       const std::string& hash);

    // Finishes or refuses the journal of a folder whose write lock the caller holds; nothing without a journal.
    [[nodiscard]] static Result<void> recoverPendingTransaction(
        const std::filesystem::path& directory, const std::optional<std::filesystem::path>& libraryPath);
    // Removes the temporary files that the store's own atomic writes left when they were killed, in the project
    // folder and the metadata folders only the store writes (receipts, conflicts, backups): regular files whose
    // names are exactly those of a temporary of a file the store writes there, never a link, a folder or any
    // other name. For a folder whose write lock the caller holds, since no writer of those files is then at work.
    // Best effort: what cannot be listed or removed is left as it is.
    static void removeStaleTemporaries(const std::filesystem::path& directory);
    // Settles this store's interrupted save before a transaction; recovery_pending when a journal is on disk that
    // this store did not leave.
    [[nodiscard]] Result<void> checkPendingRecovery();
    // The write lock every transaction holds: the metadata folders made, the lock taken, then any interrupted
    // save settled under it.
    [[nodiscard]] Result<ProjectLock> lockForTransaction();
    // Keeps the committed project as .tessary/conflicts/local-<diskHash>.json, once per hash.
    [[nodiscard]] Result<void> preserveConflict();

    // Makes an applied edit durable: schema backup when due, journal, project.json, receipt, journal removal;
    // adopts the fork only when all of it succeeded. `before` is the project.json the edit was prepared on (none
    // when it was found by its stamp to be the kept file, whose bytes m_written holds) and `beforeHash` its digest,
    // which the caller has already taken.
    [[nodiscard]] Result<StoreResult> commit(model::CoreSession fork, model::Snapshot after, std::string_view request,
                                             std::string_view operationId, std::optional<std::string_view> before,
                                             const std::string& beforeHash);
    [[nodiscard]] Result<void> fault(StoreFaultPoint point) const;
    // Reads `plan` on the plans' thread when plans are read ahead and it is not read yet.
    void readPlanAhead(const model::LazyRenderPlan& plan);
    [[nodiscard]] Result<StoreResult> runEdit(std::string_view request,
                                              const std::function<void(const model::Snapshot&)>& before);
    [[nodiscard]] std::filesystem::path projectFile() const { return m_directory / "project.json"; }
    // Whether `bytes` are the project.json the store keeps, the file whose digest is m_diskHash: compared with
    // the file the store last wrote when that is the one, which costs far less than hashing them again.
    [[nodiscard]] bool isKeptFile(const std::string& bytes) const;
    // Whether `bytes` are the file the store last wrote while that is still the one it keeps: no hashing.
    [[nodiscard]] bool isLastWritten(const std::string& bytes) const;
    // Whether project.json still bears the stamp of the kept file whose bytes the store holds (m_written), and so
    // holds those bytes: an operation then neither reads nor compares it.
    [[nodiscard]] bool keptFileUntouched() const;
    // Forgets the file the store last wrote (its bytes, when asked for, go to the caller) or replaces it, and
    // reports the stamp the kept file now has as the store's own.
    std::string forgetWritten();
    void setWritten(WrittenFile written);

    std::filesystem::path m_directory;
    std::optional<std::filesystem::path> m_libraryPath;
    model::CoreSession m_core;
    std::shared_ptr<const model::Snapshot> m_committed;  // never null
    std::string m_diskHash;
    // The project.json the store last wrote (or opened): the kept file while the digest is m_diskHash.
    std::optional<WrittenFile> m_written;
    std::function<void(const std::optional<platform::FileStamp>&)> m_reportWritten;
    bool m_busy = false;
    std::optional<Pending> m_pending;
    // Told of the edit being committed once its journal is durable; set only for the length of one edit.
    const DurableEdit* m_durable = nullptr;
    // Told of that edit's snapshot before its journal is written; set as m_durable is.
    const AheadEdit* m_ahead = nullptr;
    StoreFaultHook m_fault;
    // Reads the plans of edits ahead (readPlansAhead); none unless asked for. Last: its thread ends first.
    std::unique_ptr<platform::SerialExecutor> m_planReader;
};

}  // namespace tessary::project
