// Outside edits of project.json: adopted as one undoable step, or only detected.
#include "TessaryProject/project_store.hpp"

#include <cstdint>

#include "TessaryProject/detail/store_busy.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/json/json_value.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::project {

namespace {

// Forgets the listener of one edit on every way out of it.
template <class T> class ClearOnExit {
public:
    explicit ClearOnExit(T*& pointer) noexcept : m_pointer(&pointer) {}
    ClearOnExit(const ClearOnExit&) = delete;
    ClearOnExit& operator=(const ClearOnExit&) = delete;
    ~ClearOnExit() { *m_pointer = nullptr; }

private:
    T** m_pointer;
};

// Whether an outside project.json names a revision below `committed`: its writer began from an older state.
bool wrote_older_revision(const platform::JsonValue& edited, std::uint64_t committed) {
    const platform::JsonValue* revision = edited.find("revision");
    if (revision == nullptr || !revision->is_integer()) return false;
    if (!revision->is_unsigned()) return true;  // negative
    return revision->as_uint64() < committed;
}

}  // namespace

Result<std::optional<model::Snapshot>> ProjectStore::synchronizeExternalEdit() {
    if (m_busy) return std::unexpected(detail::busy_error());
    detail::BusyGuard busy(m_busy);
    ProjectLock lock = TRY(lockForTransaction());
    if (keptFileUntouched()) return std::nullopt;
    const std::string bytes = TRY(readBounded(projectFile(), kProjectFileLimit));
    // Bytes other than the last written file are hashed once, by the adoption, which ends there when they are
    // still the kept file.
    if (isLastWritten(bytes)) return std::nullopt;
    return adoptExternal(bytes, digest(bytes));
}

Result<ProjectStore::SynchronizedEdit> ProjectStore::synchronizeAndApply(std::string_view request,
                                                                         const model::Snapshot* expected,
                                                                         const DurableEdit& durable,
                                                                         const AheadEdit& ahead) {
    if (m_busy) return std::unexpected(detail::busy_error());
    detail::BusyGuard busy(m_busy);
    ProjectLock lock = TRY(lockForTransaction());
    // At most one read of project.json for both steps, none while it bears the stamp of the file the store keeps:
    // the commit compares the file with these bytes, or its stamp, as an edit on its own does.
    std::optional<std::string> onDisk;
    if (!keptFileUntouched()) {
        onDisk = TRY(readBounded(projectFile(), kProjectFileLimit));
        if (!isLastWritten(*onDisk) && TRY(adoptExternal(*onDisk, digest(*onDisk))))
            return SynchronizedEdit{std::nullopt, true};
    }
    // An adopted file that held nothing new leaves the committed snapshot as it was, and the bytes read are now
    // the ones the store keeps.
    if (m_committed.get() != expected) return SynchronizedEdit{};
    const ValidatedRequest validated = TRY(validateRequest(request));
    // Only this edit's commit is told early, never an outside edit taken in above.
    m_durable = &durable;
    const ClearOnExit told(m_durable);
    m_ahead = &ahead;
    const ClearOnExit toldAhead(m_ahead);
    return SynchronizedEdit{TRY(operateOn(
                                onDisk, [] { return Result<void>{}; }, [](const model::Snapshot&) {},
                                [&]() -> Result<ValidatedRequest> { return validated; })),
                            false};
}

Result<std::optional<model::Snapshot>> ProjectStore::adoptExternal(const std::string& bytes, const std::string& hash) {
    if (hash == m_diskHash) return std::nullopt;

    auto adopt = [&]() -> Result<std::optional<model::Snapshot>> {
        platform::JsonValue edited = TRY(parse_store_json(bytes, "project.json"));
        if (!edited.is_object())
            return std::unexpected(
                StoreError{"invalid_external_edit", "The external edit must be a project JSON object."});
        // The revision is the store's count of its own commits: a writer that keeps the format raises the number
        // it read (a synced copy, a checkout, another tool) or leaves it, and none of that is a reason to refuse
        // the file. The adoption is one more commit on the committed revision. A writer that started from an
        // older revision than the committed one did not see the latest edits, which the file then drops: they
        // stay in the undo history and in a conflict copy, so both versions are kept.
        const bool olderBase = wrote_older_revision(edited, m_committed->project.revision);
        edited.as_object().insert_or_assign("revision", platform::JsonValue(m_committed->project.revision));
        const std::string operationId = "external-" + platform::random_uuid();
        const std::string request = TRY(requestData(
            m_committed->project, {model::to_command(model::commands::AdoptExternal{std::move(edited)})}, operationId));
        model::CoreSession fork = TRY(from_model(m_core.fork()));
        model::Snapshot after = TRY(from_model(fork.apply(request)));
        model::Project compared = after.project;
        compared.revision = m_committed->project.revision;
        if (compared == m_committed->project) {
            m_diskHash = hash;      // only spacing, key order or the revision changed: nothing to adopt
            (void)forgetWritten();  // the kept file is no longer the store's own
            return std::nullopt;
        }
        if (olderBase) TRY_VOID(preserveConflict());
        StoreResult result = TRY(commit(std::move(fork), std::move(after), request, operationId, bytes, hash));
        return *result.snapshot;
    };
    auto adopted = adopt();
    if (adopted) return adopted;
    TRY_VOID(preserveConflict());
    return std::unexpected(std::move(adopted).error());
}

bool ProjectStore::isLastWritten(const std::string& bytes) const {
    return m_written && m_written->hash == m_diskHash && m_written->bytes == bytes;
}

bool ProjectStore::keptFileUntouched() const {
    return m_written && m_written->hash == m_diskHash && m_written->stamp &&
           regularFileStamp(projectFile()) == m_written->stamp;
}

bool ProjectStore::isKeptFile(const std::string& bytes) const {
    return isLastWritten(bytes) || digest(bytes) == m_diskHash;
}

Result<void> ProjectStore::checkDiskUnchanged() const {
    if (!keptFileUntouched() && !isKeptFile(TRY(readBounded(projectFile(), kProjectFileLimit))))
        return std::unexpected(StoreError{
            "external_change", "The project changed outside Tessary. Resolve the external edit before continuing."});
    return {};
}

}  // namespace tessary::project
