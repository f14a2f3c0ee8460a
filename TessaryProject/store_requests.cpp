// Edit requests through the store: validation, the operation runner, replays and dry runs.
#include "TessaryProject/project_store.hpp"

#include "TessaryProject/detail/store_busy.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_identifier.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "project-model/edit_request.hpp"

namespace tessary::project {

namespace {

StoreError invalid_request() {
    return StoreError{"invalid_request", "The request must identify this project and an operation."};
}

}  // namespace

Result<ValidatedRequest> ProjectStore::validateRequest(std::string_view request) const {
    if (request.size() > kProjectFileLimit) return std::unexpected(invalid_request());
    const platform::JsonValue value = TRY(parse_store_json(request, "edit request"));
    if (!value.is_object() || value.as_object().empty()) return std::unexpected(invalid_request());
    const platform::JsonValue* operationId = value.find("operationId");
    const platform::JsonValue* projectId = value.find("projectId");
    if (operationId == nullptr || !operationId->is_string() || projectId == nullptr || !projectId->is_string() ||
        projectId->as_string() != m_committed->project.id || !isValidIdentifier(operationId->as_string()))
        return std::unexpected(invalid_request());
    return ValidatedRequest{TRY(write_compact(value)), operationId->as_string()};
}

Result<std::string> ProjectStore::requestData(const model::Project& project,
                                              const std::vector<model::CommandDictionary>& commands,
                                              std::string_view operationId) {
    return write_compact(
        model::to_json(model::EditRequest{project.id, project.revision, std::string(operationId), commands, {}, {}}));
}

Result<model::Snapshot> ProjectStore::apply(const std::vector<model::CommandDictionary>& commands,
                                            std::string_view operationId) {
    if (m_busy) return std::unexpected(detail::busy_error());
    detail::BusyGuard busy(m_busy);
    // The request is built once an interrupted save of this store has been settled, so commands made for the
    // project as the application shows it apply to the revision that save produced instead of failing as stale.
    StoreResult result = TRY(performOperation([] { return Result<void>{}; }, [](const model::Snapshot&) {},
                                              [&]() -> Result<ValidatedRequest> {
                                                  const std::string request =
                                                      TRY(requestData(m_committed->project, commands, operationId));
                                                  return validateRequest(request);
                                              }));
    return *result.snapshot;
}

Result<StoreResult> ProjectStore::runEdit(std::string_view request,
                                          const std::function<void(const model::Snapshot&)>& before) {
    if (m_busy) return std::unexpected(detail::busy_error());
    detail::BusyGuard busy(m_busy);
    ValidatedRequest validated = TRY(validateRequest(request));
    return performOperation([] { return Result<void>{}; }, before,
                            [&]() -> Result<ValidatedRequest> { return validated; });
}

Result<StoreResult> ProjectStore::apply(std::string_view request) {
    return runEdit(request, [](const model::Snapshot&) {});
}

Result<std::pair<std::shared_ptr<const model::Snapshot>, StoreResult>> ProjectStore::applyReportingBefore(
    std::string_view request) {
    // The committed snapshot itself, never changed once committed: a long project's is tens of megabytes to copy.
    std::shared_ptr<const model::Snapshot> before;
    StoreResult result = TRY(runEdit(request, [&](const model::Snapshot&) { before = m_committed; }));
    return std::pair{before ? std::move(before) : m_committed, std::move(result)};
}

Result<model::Snapshot> ProjectStore::check(std::string_view request) {
    if (m_busy) return std::unexpected(detail::busy_error());
    detail::BusyGuard busy(m_busy);
    ProjectLock lock = TRY(ProjectLock::acquire(m_directory));
    if (m_pending || TRY(regularFileExists(m_directory / ".tessary" / "pending.json")))
        return std::unexpected(
            StoreError{"recovery_pending", "An earlier save must finish before checking another edit."});
    if (!keptFileUntouched() && !isKeptFile(TRY(readBounded(projectFile(), kProjectFileLimit))))
        return std::unexpected(StoreError{
            "external_change", "The project changed outside Tessary. Resolve the external edit before continuing."});
    const ValidatedRequest validated = TRY(validateRequest(request));
    // A check consults no receipt: the edit core answers an operation id it applied from its record, whatever the
    // revision, so the request is checked under an id of its own that the core never saw. A request on a stale
    // revision is then refused as such, and one on the current revision gives what it would give now.
    platform::JsonValue checked = TRY(parse_store_json(validated.text, "edit request"));
    checked.as_object()["operationId"] = "check-" + digest(validated.text);
    model::CoreSession fork = TRY(from_model(m_core.fork()));
    return from_model(fork.apply(TRY(write_compact(checked))));
}

void ProjectStore::readPlansAhead() {
    if (!m_planReader) m_planReader = std::make_unique<platform::SerialExecutor>();
    readPlanAhead(m_committed->renderPlan);
}

void ProjectStore::readPlanAhead(const model::LazyRenderPlan& plan) {
    if (m_planReader && !plan.isRead())
        // The job shares the plan's one reading: whoever asks for the plan meanwhile waits for it. Every plan is
        // read on the one thread, so a plan's records take the memory of the plans read before it.
        // The transcript's parts are handed over first: a transcript shown after an edit waits for those alone.
        (void)m_planReader->submit([plan](std::stop_token) {
            (void)plan.transcriptParts();
            (void)plan.get();
        });
}

Result<StoreResult> ProjectStore::performOperation(const std::function<Result<void>()>& check,
                                                   const std::function<void(const model::Snapshot&)>& before,
                                                   const std::function<Result<ValidatedRequest>()>& prepare) {
    ProjectLock lock = TRY(lockForTransaction());

    // At most one read of project.json per edit, none while it bears the stamp of the file the store keeps: the
    // commit compares the file with these bytes, or its stamp.
    if (keptFileUntouched()) return operateOn(std::nullopt, check, before, prepare);
    const std::string onDisk = TRY(readBounded(projectFile(), kProjectFileLimit));
    if (!isKeptFile(onDisk)) {
        TRY_VOID(preserveConflict());
        return std::unexpected(
            StoreError{"external_change",
                       "The project changed outside Tessary. Both versions are preserved; resolve the "
                       "external edit before continuing."});
    }
    return operateOn(onDisk, check, before, prepare);
}

Result<StoreResult> ProjectStore::operateOn(std::optional<std::string_view> onDisk,
                                            const std::function<Result<void>()>& check,
                                            const std::function<void(const model::Snapshot&)>& before,
                                            const std::function<Result<ValidatedRequest>()>& prepare) {
    const ValidatedRequest request = TRY(prepare());
    before(*m_committed);

    const std::string requestHash = digest(request.text);
    const auto receiptFile = receipt_path(m_directory, request.operationId);
    if (TRY(regularFileExists(receiptFile))) {
        const OperationReceipt receipt = TRY(readReceipt(receiptFile));
        if (receipt.projectId == m_committed->project.id && receipt.operationId == request.operationId &&
            receipt.requestHash == requestHash && m_committed->project.revision >= receipt.committedRevision)
            return StoreResult{m_committed, receipt, true};
        return std::unexpected(
            StoreError{"operation_conflict", "That operation ID was already used for a different edit or project."});
    }

    model::CoreSession fork = TRY(from_model(m_core.fork()));
    // The plan is read ahead from the moment its text is kept, beside the reading of the rest of the answer; an
    // edit that fails below leaves only a plan read for nothing.
    model::Snapshot after =
        TRY(from_model(fork.apply(request.text, [this](const model::LazyRenderPlan& plan) { readPlanAhead(plan); })));
    TRY_VOID(check());
    if (after.project.revision == m_committed->project.revision) {
        // The edit core keeps the revision when a request changes nothing. Committing it would store a receipt
        // naming the old revision (0 on a new project), which receipt reading and recovery rightly refuse, so the
        // request is answered as it stands: nothing is written and no receipt is kept.
        return StoreResult{
            m_committed,
            OperationReceipt{m_committed->project.id, request.operationId, requestHash, m_committed->project.revision},
            false};
    }
    return commit(std::move(fork), std::move(after), request.text, request.operationId, onDisk, m_diskHash);
}

}  // namespace tessary::project
