// Finishing or refusing an interrupted save, and keeping the local version when project.json changed outside.
#include "TessaryProject/project_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "TessaryProject/commit_journal.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_identifier.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/open_file.hpp"
#include "project-model/model_json.hpp"

namespace tessary::project {

namespace fs = std::filesystem;

namespace {

StoreError damaged() {
    return StoreError{"invalid_recovery", "The recovery record is damaged. The project was left unchanged."};
}

// The journal's own consistency: every hash matches its bytes and the request belongs to the receipt.
Result<void> check_journal(const Journal& journal) {
    if (journal.version != 1) return std::unexpected(damaged());
    if (!isValidIdentifier(journal.projectId)) return std::unexpected(damaged());
    if (journal.expectedRevision > kMaxRevision - 1) return std::unexpected(damaged());
    if (!isDigestString(journal.beforeHash) || !isDigestString(journal.afterHash)) return std::unexpected(damaged());
    if (digest(journal.afterProject) != journal.afterHash) return std::unexpected(damaged());
    const OperationReceipt& receipt = journal.receipt;
    if (!isValidIdentifier(receipt.operationId) || !isDigestString(receipt.requestHash))
        return std::unexpected(damaged());
    if (receipt.projectId != journal.projectId) return std::unexpected(damaged());
    if (receipt.committedRevision != journal.expectedRevision + 1) return std::unexpected(damaged());
    if (digest(journal.request) != receipt.requestHash) return std::unexpected(damaged());
    const platform::JsonValue request = TRY(parse_store_json(journal.request, "journal request"));
    const platform::JsonValue* projectId = request.find("projectId");
    const platform::JsonValue* operationId = request.find("operationId");
    const platform::JsonValue* expected = request.find("expectedRevision");
    if (projectId == nullptr || !projectId->is_string() || projectId->as_string() != journal.projectId ||
        operationId == nullptr || !operationId->is_string() || operationId->as_string() != receipt.operationId ||
        expected == nullptr || exact_unsigned(*expected) != journal.expectedRevision)
        return std::unexpected(damaged());
    return {};
}

Result<model::Snapshot> snapshot_of(std::string_view bytes, const std::optional<fs::path>& library) {
    model::CoreSession session = TRY(from_model(model::CoreSession::create(bytes, library)));
    return from_model(session.snapshot());
}

// `prefix` + digest string + ".json": the names of receipts and conflict copies.
bool is_digest_file(std::string_view name, std::string_view prefix) {
    constexpr std::string_view kSuffix = ".json";
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return false;
    return isDigestString(name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()));
}

// "schema-<version>-<digest>.json": the names of schema backups.
bool is_backup_file(std::string_view name) {
    constexpr std::string_view kPrefix = "schema-";
    if (!name.starts_with(kPrefix)) return false;
    name.remove_prefix(kPrefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos) return false;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return false;
    }
    return is_digest_file(name.substr(dash + 1), "");
}

// What proves that nobody is writing a temporary of a folder any more.
enum class WriterLock {
    store,      // written only by the store, under the write lock held now
    folder,     // imports share a lock on the folder itself while they write there
    operation,  // a prepared operation holds its own "<name>.lock" beside its record while it writes
};

// A folder of the project's own records and the names of the files written there.
struct StoreFolder {
    const char* relative;
    bool (*writes)(std::string_view name);
    WriterLock lock = WriterLock::store;
};

constexpr StoreFolder kStoreFolders[] = {
    {".", [](std::string_view name) { return name == "project.json"; }},
    {".tessary", [](std::string_view name) { return name == "pending.json"; }},
    {".tessary/receipts", [](std::string_view name) { return is_digest_file(name, ""); }},
    {".tessary/conflicts", [](std::string_view name) { return is_digest_file(name, "local-"); }},
    {".tessary/backups", is_backup_file},
    {".tessary/import-sources", [](std::string_view name) { return is_digest_file(name, ""); }, WriterLock::folder},
    {".tessary/import-attempts", [](std::string_view name) { return is_digest_file(name, ""); }, WriterLock::folder},
    {".tessary/operations", [](std::string_view name) { return is_digest_file(name, ""); }, WriterLock::operation},
};

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { (void)::closedir(directory); }
};

// Removes the stale temporaries of one folder, reached without following a link and handled through its
// descriptor, so that nothing outside it can be named in its place meanwhile.
void remove_stale_temporaries(const fs::path& folder, const StoreFolder& kind) {
    auto fd = platform::open_file(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) return;  // a missing folder holds nothing; one that cannot be opened is left as it is
    // An import writing there now keeps its temporaries until the next opening.
    if (kind.lock == WriterLock::folder && ::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return;
    const int listed = ::dup(fd->get());
    if (listed < 0) return;
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listed));
    if (!directory) {
        (void)::close(listed);
        return;
    }
    bool removed = false;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::optional<std::string> target = platform::atomic_write_target_name(entry->d_name);
        if (!target || !kind.writes(*target)) continue;
        struct stat status {};
        if (::fstatat(fd->get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        platform::UniqueFd operationLock;
        if (kind.lock == WriterLock::operation) {
            // Without its lock file nothing proves the operation over; with the lock free it is.
            const std::string lockName = target->substr(0, target->size() - std::string_view(".json").size()) + ".lock";
            operationLock = platform::UniqueFd(::openat(fd->get(), lockName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            if (!operationLock.is_open() || ::flock(operationLock.get(), LOCK_EX | LOCK_NB) != 0) continue;
        }
        // A temporary that cannot be removed stays; it never stands in the way of the store's own writes.
        if (::unlinkat(fd->get(), entry->d_name, 0) == 0) removed = true;
    }
    // The removals need not survive a crash: a leftover that comes back is removed at the next open.
    if (removed) (void)::fsync(fd->get());
}

}  // namespace

Result<void> ProjectStore::recoverPendingTransaction(const fs::path& directory,
                                                     const std::optional<fs::path>& libraryPath) {
    const fs::path journalPath = directory / ".tessary" / "pending.json";
    const fs::path projectPath = directory / "project.json";
    if (!TRY(regularFileExists(journalPath))) return {};
    const std::string bytes = TRY(readBounded(journalPath, kJournalLimit));
    const Journal journal = TRY(decode_journal(bytes));
    TRY_VOID(check_journal(journal));

    const model::Snapshot recovered = TRY(snapshot_of(journal.afterProject, libraryPath));
    if (recovered.project.id != journal.projectId || recovered.project.revision != journal.receipt.committedRevision)
        return std::unexpected(
            StoreError{"invalid_recovery", "The recovery project has a different identity or revision."});

    const std::string current = TRY(readBounded(projectPath, kProjectFileLimit));
    const std::string currentHash = digest(current);
    const bool isAfter = currentHash == journal.afterHash;
    if (!isAfter && currentHash != journal.beforeHash)
        return std::unexpected(
            StoreError{"recovery_conflict",
                       "An external edit conflicts with the pending transaction. Both versions are preserved."});
    const model::Snapshot onDisk = TRY(snapshot_of(current, libraryPath));
    const std::uint64_t wanted = isAfter ? journal.receipt.committedRevision : journal.expectedRevision;
    if (onDisk.project.id != journal.projectId || onDisk.project.revision != wanted)
        return std::unexpected(
            StoreError{"invalid_recovery", "The recovery record does not belong to this project revision."});

    const fs::path receiptFile = receipt_path(directory, journal.receipt.operationId);
    if (TRY(regularFileExists(receiptFile))) {
        if (TRY(readReceipt(receiptFile)) != journal.receipt)
            return std::unexpected(
                StoreError{"recovery_conflict",
                           "A different operation receipt conflicts with recovery. The project was left unchanged."});
    }
    if (digest(TRY(readBounded(projectPath, kProjectFileLimit))) != currentHash)
        return std::unexpected(StoreError{
            "recovery_conflict", "The project changed while recovery was checking it. Both versions are preserved."});

    if (!isAfter) TRY_VOID(atomicWrite(journal.afterProject, projectPath));
    TRY_VOID(atomicWrite(encode_receipt(journal.receipt), receiptFile));
    return removeAndSync(journalPath);
}

void ProjectStore::removeStaleTemporaries(const fs::path& directory) {
    for (const StoreFolder& folder : kStoreFolders) remove_stale_temporaries(directory / folder.relative, folder);
}

Result<ProjectLock> ProjectStore::lockForTransaction() {
    TRY_VOID(ensureMetadataFolders(m_directory));
    ProjectLock lock = TRY(ProjectLock::acquire(m_directory));
    TRY_VOID(checkPendingRecovery());
    return lock;
}

Result<void> ProjectStore::checkPendingRecovery() {
    if (!m_pending) {
        if (TRY(regularFileExists(m_directory / ".tessary" / "pending.json")))
            return std::unexpected(StoreError{
                "recovery_pending", "Another transaction is awaiting recovery. Reopen the project to reconcile it."});
        return {};
    }
    TRY_VOID(recoverPendingTransaction(m_directory, m_libraryPath));
    if (digest(TRY(readBounded(projectFile(), kProjectFileLimit))) != m_pending->hash)
        return std::unexpected(StoreError{
            "recovery_conflict", "The interrupted save no longer matches the project. Both versions are preserved."});
    m_core = std::move(m_pending->core);
    m_committed = std::move(m_pending->snapshot);
    m_diskHash = std::move(m_pending->hash);
    m_pending.reset();
    return {};
}

Result<void> ProjectStore::preserveConflict() {
    const fs::path copy = m_directory / ".tessary" / "conflicts" / ("local-" + m_diskHash + ".json");
    if (TRY(regularFileExists(copy))) return {};
    const std::string text = TRY(from_model(model::jsonData(m_committed->project)));
    return atomicWrite(text, copy);
}

}  // namespace tessary::project
