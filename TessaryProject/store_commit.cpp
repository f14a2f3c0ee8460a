// The commit of an applied edit: a journalled transaction that a crash at any instant leaves recoverable.
#include "TessaryProject/project_store.hpp"

#include <future>

#include "TessaryProject/commit_journal.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "project-model/model_json.hpp"

namespace tessary::project {

namespace {

constexpr std::size_t kDigestDigits = 64;  // of a digest string
constexpr std::launch kBeside = std::launch::async | std::launch::deferred;

StoreError uncertain_save() {
    return StoreError{"write_uncertain",
                      "The edit may not be saved yet. It will be completed when the project is reopened."};
}

constexpr char kInterrupted[] =
    "The save was interrupted. Retry to reconcile the prepared transaction, or reopen this project. ";

StoreError interrupted(const StoreError& cause) {
    // Only a failed folder sync after everything else was written: the save is complete on disk but its
    // durability is unknown; the next transaction or reopening finishes it. It must not read as a failed edit.
    if (cause.code == "write_uncertain") return uncertain_save();
    // The folder's own refusal says why and what to do; the journal waits, and the next transaction that the
    // folder lets through finishes the save.
    if (cause.code == "read_only_folder" || cause.code == "disk_full" || cause.code == "missing_folder") return cause;
    return StoreError{"recovery_pending", kInterrupted + cause.message, cause.detail};
}

}  // namespace

Result<StoreResult> ProjectStore::commit(model::CoreSession fork, model::Snapshot after, std::string_view request,
                                         std::string_view operationId, std::optional<std::string_view> read,
                                         const std::string& beforeHash) {
    // One object from here on: told ahead, told durable, then committed.
    auto shared = std::make_shared<const model::Snapshot>(std::move(after));
    if (m_ahead && *m_ahead) (*m_ahead)(shared);
    const model::Project& project = shared->project;
    const std::filesystem::path& dir = m_directory;
    const bool backupDue = m_committed->project.schemaVersion < project.schemaVersion;
    // A project.json found by its stamp still holds the kept bytes while it bears that stamp: comparing stamps
    // tells what comparing the bytes would.
    const std::optional<platform::FileStamp> keptStamp = read ? std::nullopt : m_written->stamp;
    // An edit changes the file's length little: room for a little more than the file before spares the text's
    // copies as it grows. The file the store last wrote is not needed again once a commit begins: its memory
    // takes the new text while it has a little to spare, rather than fresh pages the system must clear first;
    // unless those bytes are the file before, found by its stamp, and a schema backup still needs them.
    // The project it printed last, whose transcripts the new text copies from it where they are the same.
    const std::shared_ptr<const model::Snapshot> printedFrom = m_written ? m_written->printedFrom.lock() : nullptr;
    model::PrintedTranscripts transcripts = m_written ? m_written->transcripts : model::PrintedTranscripts{};
    std::string room = forgetWritten();
    std::string kept;
    if (!read && backupDue) kept = std::move(room);
    const std::string_view before = read ? *read : std::string_view(kept);
    const std::size_t beforeSize = read ? read->size() : room.size() + kept.size();
    const std::size_t expected = room.capacity() >= beforeSize + beforeSize / 16 ? 0 : beforeSize + beforeSize / 8;
    std::string afterText = TRY(from_model(model::jsonData(
        project, expected, std::move(room), printedFrom ? &printedFrom->project.transcripts : nullptr, transcripts)));
    // A document the store could not read back would make the project impossible to reopen.
    if (afterText.size() > kProjectFileLimit)
        return std::unexpected(
            StoreError{"project_too_large",
                       "This edit would make the project file larger than 32 MiB, so it was not saved. "
                       "The project is unchanged."});
    Journal journal;
    journal.afterProject = std::move(afterText);  // from here on the one copy of the new project.json
    const std::string_view text = journal.afterProject;
    // The new project.json goes to its temporary file beside the journal, on a thread of its own (joined on every
    // way out): nobody sees that file until the rename below, made once the journal is durable and the file found
    // unchanged. Its digest is taken on another beside the journal's writing, and written into the journal in its
    // place before the journal is flushed. Where no thread can be had, each runs when its result is asked for.
    std::future<Result<PreparedStampedWrite>> prepared =
        std::async(kBeside, [text, target = projectFile()] { return prepareStampedWrite(text, target); });
    std::future<std::string> hashed = std::async(kBeside, [text] { return digest(text); });

    // The file is compared with the bytes the edit was prepared on, which is what comparing digests would tell,
    // without hashing the whole project again.
    const auto unchanged = [&]() -> Result<bool> {
        if (keptStamp) return regularFileStamp(projectFile()) == keptStamp;
        return file_holds(projectFile(), before, kProjectFileLimit);
    };
    if (!TRY(unchanged()))
        return std::unexpected(StoreError{
            "external_change", "The project changed while the edit was being prepared. Both versions are preserved."});

    journal.projectId = m_committed->project.id;
    journal.expectedRevision = m_committed->project.revision;
    journal.beforeHash = beforeHash;
    journal.afterHash = std::string(kDigestDigits, '0');  // the digest's digits are written over these
    journal.request = std::string(request);
    journal.receipt =
        OperationReceipt{m_committed->project.id, std::string(operationId), digest(request), project.revision};
    // The receipt's temporary file is written and flushed beside the journal too, and renamed after project.json.
    const std::string receipt = encode_receipt(journal.receipt);
    std::future<Result<PreparedStampedWrite>> receiptPrepared = std::async(
        kBeside, [&receipt, target = receipt_path(dir, operationId)] { return prepareStampedWrite(receipt, target); });

    if (backupDue) {
        const auto backup =
            dir / ".tessary" / "backups" /
            ("schema-" + std::to_string(m_committed->project.schemaVersion) + "-" + beforeHash + ".json");
        if (TRY(regularFileExists(backup))) {
            const std::string kept = TRY(readBounded(backup, kProjectFileLimit));
            if (digest(kept) != beforeHash)
                return std::unexpected(StoreError{
                    "backup_conflict",
                    "The previous project version could not be preserved safely. The project is unchanged."});
        } else {
            TRY_VOID(atomicWrite(before, backup));
        }
    }

    TRY_VOID(fault(StoreFaultPoint::beforeJournal));
    const auto journalPath = dir / ".tessary" / "pending.json";
    // Encoded and written a piece at a time: the record carries the whole new project in Base64, and holding it
    // whole would add its size in fresh memory to every edit.
    const std::size_t hashPlace = journal_after_hash_place(journal);
    std::string afterHash;
    const auto placeHash = [&](const PlaceWriter& write) -> Result<void> {
        afterHash = hashed.get();
        if (afterHash.size() != kDigestDigits)
            return std::unexpected(StoreError{"write_failed", "The project could not be saved safely."});
        journal.afterHash = afterHash;
        return write(hashPlace, afterHash);
    };
    if (auto written = atomicWritePieces([&](const PieceWriter& write) { return write_journal(journal, write); },
                                         placeHash, journalPath);
        !written) {
        // The journal is in place but its rename may not be durable: the next open completes the edit.
        if (written.error().code == "write_uncertain") return std::unexpected(uncertain_save());
        return std::unexpected(written.error());
    }
    m_pending.emplace(Pending{std::move(fork), std::move(shared), afterHash});
    if (m_durable && *m_durable) (*m_durable)(StoreResult{m_pending->snapshot, journal.receipt, false});

    std::optional<platform::FileStamp> stamp;
    auto finish = [&]() -> Result<void> {
        TRY_VOID(fault(StoreFaultPoint::afterJournal));
        if (!TRY(unchanged()))
            return std::unexpected(StoreError{
                "recovery_conflict", "The project changed after the save was prepared. Both versions are preserved."});
        stamp = TRY(finishStampedWrite(TRY(prepared.get())));
        TRY_VOID(fault(StoreFaultPoint::afterProject));
        (void)TRY(finishStampedWrite(TRY(receiptPrepared.get())));
        TRY_VOID(fault(StoreFaultPoint::afterReceipt));
        TRY_VOID(removeAndSync(journalPath));
        return {};
    };
    if (auto finished = finish(); !finished) return std::unexpected(interrupted(finished.error()));

    m_core = std::move(m_pending->core);
    m_committed = std::move(m_pending->snapshot);
    m_diskHash = afterHash;
    setWritten(WrittenFile{afterHash, std::move(journal.afterProject), stamp, m_committed, transcripts});
    m_pending.reset();
    return StoreResult{m_committed, journal.receipt, false};
}

void ProjectStore::reportWrittenStamps(std::function<void(const std::optional<platform::FileStamp>&)> observer) {
    m_reportWritten = std::move(observer);
    if (m_reportWritten) m_reportWritten(m_written && m_written->hash == m_diskHash ? m_written->stamp : std::nullopt);
}

std::string ProjectStore::forgetWritten() {
    std::string bytes = m_written ? std::move(m_written->bytes) : std::string();
    m_written.reset();
    if (m_reportWritten) m_reportWritten(std::nullopt);
    return bytes;
}

void ProjectStore::setWritten(WrittenFile written) {
    m_written = std::move(written);
    if (m_reportWritten) m_reportWritten(m_written->stamp);
}

}  // namespace tessary::project
