/*
 * Answers an agent's requests over an open project: inspecting, checking and applying edits,
 * agent-language calls, import, collection, transcription, export and preview. Params are checked
 * on the calling thread, which then waits while on_store runs a job on the store's thread;
 * retrying_on_store adds the busy retry. Replies that carry a snapshot are written as finished
 * envelope text by snapshot_reply, while export and preview return a JsonValue. Apply, import and
 * collect tell the project's callbacks before the reply text is built, so listeners learn of a
 * change even if encoding it fails. SessionCopyKept carries a core session from one agent-language
 * request to the next.
 */
#include "TessaryProject/agent/agent_methods.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/agent/client/agent_text_commands.hpp"
#include "TessaryProject/collect_assets.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "base/try.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"
#include "project-model/output.hpp"
#include "project-model/project.hpp"
#include "project-model/snapshot_text.hpp"

namespace tessary::agent {
using platform::JsonValue;
using project::ProjectStore;
using project::Result;
using project::StoreError;

namespace {

// Runs `job(store)` on the store's thread and waits for its result. A store that closed before running it
// answers "cancelled": the project went away under the request.
template <class Job> auto on_store(project::ProjectStoreActor& actor, Job job) {
    // The job must return a Result: Answer is whatever type it returns, and the cancelled case
    // below has to build one from std::unexpected. The stop token offered to the closure is not
    // passed on, so a job that has begun does not see a stop request.
    auto future =
        actor.submit([job = std::move(job)](ProjectStore& store, std::stop_token) mutable { return job(store); });
    using Answer = decltype(future.get());
    // A promise dropped without a value makes get() throw future_error, which becomes an ordinary
    // error here. Another kind of exception coming out of get() is not caught and reaches the
    // caller.
    try {
        return future.get();
    } catch (const std::future_error&) {
        return Answer(std::unexpected(cancelledError()));
    }
}

// A store operation under the busy retry, its value kept from the run that succeeded.
template <class T, class Job>
Result<T> retrying_on_store(project::ProjectStoreActor& actor, const std::stop_token& stop, Job job) {
    // The callback given to retryingBusy returns no value, so the result is carried out through
    // this variable. An optional also spares T a default constructor.
    std::optional<T> value;
    TRY_VOID(retryingBusy(
        [&]() -> Result<void> {
            // on_store takes the job by value, so each try runs a fresh copy and the original
            // stays usable for the next one. Jobs passed here must therefore be copyable. What
            // they capture by reference stays alive, as this thread waits for the answer.
            value = TRY(on_store(actor, job));
            return {};
        },
        stop));
    // A failed or stopped retry has already returned above, so the optional holds a value by now.
    return std::move(*value);
}

// The params written back to JSON text: the edit request as the agent sent it.
Result<std::string> request_text(const JsonValue::Object& params) {
    auto text = platform::write_json(JsonValue(params), platform::JsonStyle::compact);
    if (!text) return std::unexpected(StoreError{"operation_failed", text.error().message});
    return std::move(*text);
}

JsonValue receipt_json(const project::OperationReceipt& receipt) {
    return JsonValue::Object{{"projectId", receipt.projectId},
                             {"operationId", receipt.operationId},
                             {"requestHash", receipt.requestHash},
                             {"committedRevision", receipt.committedRevision}};
}

StoreError invalid_import(std::string message) { return {"invalid_import", std::move(message)}; }

// The import's paths: a non-empty array of absolute path strings.
Result<std::vector<std::filesystem::path>> import_paths(const JsonValue::Object& params) {
    // One error serves each way the list can be wrong, so the caller is not told which entry was
    // refused.
    const StoreError refused = invalid_import("Import paths must be absolute local file paths.");
    const auto found = params.find("paths");
    // An empty array is refused like a missing one: an import of nothing is an error, not a
    // success with no assets.
    if (found == params.end() || !found->second.is_array() || found->second.as_array().empty())
        return std::unexpected(refused);
    std::vector<std::string> paths;
    for (const JsonValue& path : found->second.as_array()) {
        // A single entry that is not a string refuses the whole list; no shorter list is imported
        // in its place.
        if (!path.is_string()) return std::unexpected(refused);
        paths.push_back(path.as_string());
    }
    // The check reads the strings as sent, before they become filesystem paths.
    if (!isAbsolutePathList(paths)) return std::unexpected(refused);
    return std::vector<std::filesystem::path>(paths.begin(), paths.end());
}

// Reads an option that is off by default. An absent key and a value of another type both count as
// false, so {"library":"true"} does not ask for the library. waitRequested has the opposite
// default.
bool is_true(const JsonValue::Object& params, std::string_view key) {
    const auto found = params.find(key);
    return found != params.end() && found->second.is_bool() && found->second.as_bool();
}

// Picks the destination in a fixed order: the library, then an overlay on a parent, then the main
// track with an index, then the main track without one. The order matters because the library
// branch must refuse the timeline keys before the later branches would read them.
Result<project::ImportDestination> import_destination(const JsonValue::Object& params) {
    const auto projection = params.find("projection");
    const bool library = is_true(params, "library");
    // A projection is tied to the library: {"projection":"equirectangular"} without "library":true
    // is refused, and so is another projection name together with it.
    if (projection != params.end() &&
        (!library || !projection->second.is_string() || projection->second.as_string() != "equirectangular"))
        return std::unexpected(
            invalid_import("An explicit projection must be equirectangular and imported into the library."));
    if (library) {
        // Presence alone counts here, whatever the value: {"library":true,"index":null} is refused
        // too.
        for (const std::string_view key : {"overlayParent", "at", "index"})
            if (params.contains(key))
                return std::unexpected(invalid_import("Library import cannot specify a timeline destination."));
        return project::ImportDestination::library(
            projection != params.end() ? std::optional(projection->second.as_string()) : std::nullopt);
    }
    if (const auto parent = params.find("overlayParent"); parent != params.end() && parent->second.is_string()) {
        // The time belongs to the overlay branch and has no default there: without it the import
        // is refused instead of being placed at zero.
        const auto at = params.find("at");
        if (at == params.end())
            return std::unexpected(StoreError{"invalid_request", "An overlay import requires source time at."});
        // The decoder reads JSON text, so the parsed value is written out again first. A malformed
        // time is then reported with the model's own error.
        auto text = platform::write_json(at->second, platform::JsonStyle::compact);
        if (!text) return std::unexpected(StoreError{"operation_failed", text.error().message});
        auto time = model::decode<model::MediaTime>(*text);
        if (!time) return std::unexpected(agentModelError(time.error()));
        return project::ImportDestination::overlay(parent->second.as_string(), *time);
    }
    // JSON integers arrive in a signed or an unsigned form, and the destination takes a signed
    // one. Negative numbers take this first branch and are passed on unchanged.
    const auto index = params.find("index");
    if (index != params.end() && index->second.is_integer() && !index->second.is_unsigned())
        return project::ImportDestination::main(index->second.as_int64());
    // The bound keeps the cast from changing the number: 9223372036854775807 still fits, while one
    // more would turn negative.
    if (index != params.end() && index->second.is_unsigned() &&
        index->second.as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return project::ImportDestination::main(static_cast<std::int64_t>(index->second.as_uint64()));
    return project::ImportDestination::main();
}

}  // namespace

// Asked after the work has been started, so a "no" does not prevent the work; it makes the reply
// go out at once with the statuses as they then stand.
bool waitRequested(const JsonValue::Object& params) {
    const auto found = params.find("wait");
    return found == params.end() || !found->second.is_bool() || found->second.as_bool();
}

Result<SharedSnapshot> AgentRun::committed() const {
    // The lambda's return type is spelled out because on_store needs a Result to report a closed
    // store; a bare snapshot pointer could not carry that error.
    return on_store(*project.store,
                    [](ProjectStore& store) -> Result<SharedSnapshot> { return store.sharedSnapshot(); });
}

Result<void> AgentRun::adoptOutsideEdit() const {
    // Synchronizing and reading the snapshot happen in one job, so the snapshot handed on is the
    // one that this synchronization left. A null pointer inside a successful result means there
    // was nothing to take in.
    const SharedSnapshot adopted =
        TRY(retrying_on_store<SharedSnapshot>(*project.store, stop, [](ProjectStore& store) -> Result<SharedSnapshot> {
            const auto taken = TRY(store.synchronizeExternalEdit());
            return taken ? store.sharedSnapshot() : nullptr;
        }));
    // With nothing adopted, neither the callback nor the importer is disturbed.
    if (!adopted) return {};
    if (project.onChange) project.onChange(adopted);
    // Jobs of assets the outside edit removed or brought back are settled against the adopted project; a
    // failure there leaves the jobs as they were and is no reason to refuse the request.
    if (project.importer) (void)project.importer->reconcile();
    return {};
}

Result<void> AgentRun::requireProject() const {
    // Reads the snapshot for this check alone. Callers that go on to use the project read it again
    // and compare revisions, or pass the expected revision along, since an edit may land in
    // between.
    const SharedSnapshot snapshot = TRY(committed());
    const auto id = params.find("projectId");
    if (id == params.end() || !id->second.is_string() || id->second.as_string() != snapshot->project.id)
        return std::unexpected(StoreError{"project_mismatch", "Inspect the project and include its projectId."});
    return {};
}

namespace {

// The import statuses as the inspect reply lists them, as compact text.
Result<std::string> import_statuses(const AgentSession::Project& project) {
    // Without an importer the array stays empty and the reply says "statuses":[], so the key is
    // present either way.
    JsonValue::Array statuses;
    if (project.importer)
        for (const project::ImportStatus& status : project.importer->statuses())
            statuses.push_back(project::to_json(status));
    auto text = platform::write_json(JsonValue(std::move(statuses)), platform::JsonStyle::compact);
    if (!text) return std::unexpected(StoreError{"operation_failed", text.error().message});
    return std::move(*text);
}

// The success envelope of a value that holds a snapshot: `before` the snapshot's text, `after` it, each its
// share of the value's compact text with keys in order. Written in place around the snapshot straight from its
// records: a long project is megabytes, and every copy of it costs. The room holds a reply past the limit too,
// which is written in place before it is refused.
Result<std::string> snapshot_reply(const model::Snapshot& snapshot, model::WithRenderPlan plan, std::string_view before,
                                   std::string_view after) {
    // The two pieces must fit together: what `before` opens, `after` closes. With {"snapshot": and
    // ,"statuses":[]} the reply reads {"ok":true,"value":{"snapshot":{...},"statuses":[]}}. With
    // both empty the snapshot itself is the value.
    std::string prefix = longMessageRoom(2 * kMaxMessageBytes);
    prefix += R"({"ok":true,"value":)";
    prefix += before;
    // The prefix is moved in so that its reserved room goes with it and the snapshot is appended
    // to the same buffer; passing a copy would lose that.
    auto reply = model::compactJsonData(snapshot, std::move(prefix), plan);
    if (!reply) return std::unexpected(agentModelError(reply.error()));
    *reply += after;
    *reply += '}';
    return std::move(*reply);
}

// The inspect reply's value around its snapshot, with `before` the members ahead of "snapshot".
Result<std::string> inspected_reply(const AgentSession::Project& project, const model::Snapshot& snapshot,
                                    model::WithRenderPlan plan, std::string_view before = {}) {
    // `before` is either empty or ends with a comma, because "snapshot" follows it directly.
    // Import passes "importedAssetIDs":["a"], and gets {"importedAssetIDs":["a"],"snapshot":...}.
    const std::string statuses = TRY(import_statuses(project));
    return snapshot_reply(snapshot, plan, "{" + std::string(before) + R"("snapshot":)",
                          R"(,"statuses":)" + statuses + "}");
}

// The params of an edit request without the key that asks for the render plan: the rest is the request.
JsonValue::Object edit_request(JsonValue::Object params) {
    // The params come in by value, so the key is erased from a copy and the request's own params
    // keep it. Erasing an absent key does nothing.
    params.erase(std::string(kRenderPlanKey));
    return params;
}

}  // namespace

Result<model::WithRenderPlan> askedRenderPlan(const JsonValue::Object& params) {
    const auto found = params.find(kRenderPlanKey);
    if (found == params.end()) return model::WithRenderPlan::no;
    if (!found->second.is_bool())
        return std::unexpected(StoreError{"invalid_request", "Render plan must be a Boolean."});
    return found->second.as_bool() ? model::WithRenderPlan::yes : model::WithRenderPlan::no;
}

Result<std::string> AgentRun::inspectReply() const {
    // Read first, so that a bad value is refused without waiting for the store. No projectId is
    // asked for here: requireProject tells callers to inspect to learn it, so inspect has to
    // answer without one.
    const model::WithRenderPlan plan = TRY(askedRenderPlan(params));
    const SharedSnapshot snapshot = TRY(committed());
    return inspected_reply(project, *snapshot, plan);
}

Result<std::string> AgentRun::checkReply() const {
    const model::WithRenderPlan plan = TRY(askedRenderPlan(params));
    const std::string request = TRY(request_text(edit_request(params)));
    // Gets the resulting snapshot from the store and calls neither onChange nor onAgentEdit,
    // unlike applyReply: a check is shown to the agent and to nobody else.
    const model::Snapshot fork = TRY(retrying_on_store<model::Snapshot>(
        *project.store, stop, [&request](ProjectStore& store) { return store.check(request); }));
    return snapshot_reply(fork, plan, {}, {});
}

Result<std::string> AgentRun::applyReply() const {
    const model::WithRenderPlan plan = TRY(askedRenderPlan(params));
    const std::string request = TRY(request_text(edit_request(params)));
    // Shared by both ways of applying below, and called after the callbacks, so listeners hear of
    // the edit before the import jobs are reconciled.
    const auto reply = [&](const project::StoreResult& result) -> Result<std::string> {
        // The edit has already been applied, so the outcome of reconciling is dropped and cannot
        // turn the answer into an error.
        if (project.importer) (void)project.importer->reconcile();
        auto receipt = platform::write_json(receipt_json(result.receipt), platform::JsonStyle::compact);
        if (!receipt) return std::unexpected(StoreError{"operation_failed", receipt.error().message});
        // Gives {"receipt":{...},"replayed":false,"snapshot":{...}} as the value. `replayed` comes
        // from the store's result.
        return snapshot_reply(
            *result.snapshot, plan,
            R"({"receipt":)" + *receipt + R"(,"replayed":)" + (result.replayed ? "true" : "false") + R"(,"snapshot":)",
            "}");
    };
    // Where the project brings its own way to apply, the request goes through it and not to the
    // store from here. onChange is left out on this path, since calling it would show the same
    // edit a second time.
    if (project.applyEdit) {
        // The edit chain shows the edit itself, in its turn.
        auto [before, result] = TRY(project.applyEdit(request, stop));
        if (project.onAgentEdit) project.onAgentEdit(before, result.snapshot, request);
        return reply(result);
    }
    // The extra parentheses keep the comma between the template arguments from splitting the TRY
    // macro's argument. Both snapshots come from a single store job, so `before` is what the edit
    // was made on and not something read earlier.
    auto [before, result] = TRY((retrying_on_store<std::pair<SharedSnapshot, project::StoreResult>>(
        *project.store, stop, [&request](ProjectStore& store) { return store.applyReportingBefore(request); })));
    // At most one callback runs: onAgentEdit gets both snapshots and the request text, and
    // onChange, which gets the new snapshot alone, stands in where there is no onAgentEdit.
    if (project.onAgentEdit)
        project.onAgentEdit(before, result.snapshot, request);
    else if (project.onChange)
        project.onChange(result.snapshot);
    return reply(result);
}

SessionCopyKept::Copy SessionCopyKept::get() const {
    // The copy returned holds its own shared pointers, so it stays valid after another thread's
    // keep() replaces the member.
    std::scoped_lock lock(m_mutex);
    return m_copy;
}

void SessionCopyKept::keep(Copy copy) {
    std::scoped_lock lock(m_mutex);
    // Swapping leaves the old copy in the parameter, which outlives the lock. If that was the last
    // reference, the session is freed after the mutex is released, and other threads do not wait
    // for it.
    std::swap(m_copy, copy);
}

namespace {

// The agent-language request of an "agent" call: params' "request", an object holding its method (a view, an
// outline, an edit or operation calls) and what that method reads; the sources' signals are the endpoint's to add.
Result<JsonValue::Object> agent_language_request(const JsonValue::Object& params) {
    const auto request = params.find("request");
    if (request == params.end() || !request->second.is_object())
        return std::unexpected(StoreError{"invalid_request", "Supply the agent request as a JSON object."});
    const JsonValue::Object& asked = request->second.as_object();
    constexpr std::string_view kMethods[] = {"view", "outline", "edit", "ops"};
    const auto method = asked.find("method");
    // agentReply relies on this check: it reads "method" as a string without testing it again.
    if (method == asked.end() || !method->second.is_string() ||
        std::ranges::find(kMethods, std::string_view(method->second.as_string())) == std::end(kMethods))
        return std::unexpected(
            StoreError{"invalid_request", "The agent request's method must be view, outline, edit or ops."});
    constexpr std::string_view kAllowed[] = {"method", "source", "operationId"};
    // Unknown keys are refused instead of ignored, so a misspelt option is noticed and a caller
    // cannot slip in signals of its own.
    for (const auto& [key, value] : asked)
        if (std::ranges::find(kAllowed, std::string_view(key)) == std::end(kAllowed))
            return std::unexpected(StoreError{"invalid_request", "An option does not apply to this command."});
    return asked;
}

}  // namespace

Result<std::string> AgentRun::agentReply() const {
    JsonValue::Object request = TRY(agent_language_request(params));
    // The store's session holds the committed project read and its plan compiled, where a session made from the
    // project's text would read and compile all of it again: a long project's edit would cost several times the
    // window's. The copy shares the session's values and is taken on the store's thread, between its edits.
    const SessionCopyKept::Copy kept_copy = kept ? kept->get() : SessionCopyKept::Copy{};
    using Copied = std::pair<SessionCopyKept::Copy, std::uint64_t>;
    // The kept session is reused only if its snapshot is the very object the store holds now; the
    // pointers are compared, not the contents. The revision is taken in the same job, so the reply
    // names the one the session stands for, even if an edit commits meanwhile.
    auto [copy, revision] = TRY(on_store(*project.store, [&kept_copy](ProjectStore& store) -> Result<Copied> {
        const SharedSnapshot& committed = store.sharedSnapshot();
        if (kept_copy.core && kept_copy.snapshot == committed) return Copied{kept_copy, committed->project.revision};
        // The new session is paired with the snapshot read in this same job; that pairing is what
        // lets a later request compare snapshots to decide on reuse.
        model::CoreSession made = TRY(store.copySession());
        return Copied{{committed, std::make_shared<model::CoreSession>(std::move(made))}, committed->project.revision};
    }));
    // Copied out because the request is moved into the run below, and the keeper's choice needs
    // the method before that.
    const std::string method = request.at("method").as_string();
    // The signals only sharpen the text: without them the view and the edit still work.
    std::optional<JsonValue> signals;
    // A plain view does without the signals, so they are not read for it. If reading them fails,
    // the request goes on with none.
    if (method != "view" && project.library)
        if (auto read = this->signals()) signals = std::move(*read);
    // Must come before the request is moved away, as the id is worked out from its contents and
    // the revision.
    const std::string operationId = AgentTextCommands::requestOperationId(request, revision);
    // Done before the run, while `copy` still holds the session for this request. A view at
    // revision 7 leaves its session here, an edit at revision 7 picks it up and puts an empty copy
    // in its place, and the next view starts from a new one.
    if (kept) kept->keep(method == "view" || method == "outline" ? copy : SessionCopyKept::Copy{});
    const std::string answer =
        TRY(AgentTextCommands::runAgentRequest(*copy.core, std::move(request), signals ? &*signals : nullptr));
    // The answer is already JSON text and goes in as it is. The operation id is a plain string, so
    // it passes through the JSON writer for quotes and escapes.
    std::string reply = R"({"ok":true,"value":{"answer":)";
    reply += answer;
    // The key is left out when there is no id, giving {"answer":...,"revision":7}.
    if (!operationId.empty()) {
        auto id = platform::write_json(JsonValue(operationId), platform::JsonStyle::compact);
        if (!id) return std::unexpected(StoreError{"operation_failed", id.error().message});
        reply += R"(,"operationId":)" + *id;
    }
    reply += R"(,"revision":)" + std::to_string(revision) + "}}";
    return reply;
}

Result<std::string> AgentRun::importReply() const {
    // Project, paths, destination, operation id and revision are all read before the importer is
    // called, so a malformed request is refused before anything is imported.
    TRY_VOID(requireProject());
    const std::vector<std::filesystem::path> files = TRY(import_paths(params));
    const project::ImportDestination destination = TRY(import_destination(params));
    const std::string operationId = TRY(requireOperationID(params));
    // Not compared with the current revision here: the number goes to the importer along with the
    // operation id.
    const std::uint64_t expectedRevision = TRY(requireExpectedRevision(params));
    const project::ImportSelectionResult result =
        TRY(project.importer->importFilesWithResult(files, destination, operationId, expectedRevision));
    // Called ahead of the wait, so listeners see the imported assets without sitting through the
    // transcriptions.
    if (project.onChange) project.onChange(std::make_shared<const model::Snapshot>(result.snapshot));
    // A stop during the wait answers "cancelled", yet the import has been made and announced by
    // then; nothing here takes it back.
    if (waitRequested(params) && !project.importer->transcriptions().waitUntilIdle(stop))
        return std::unexpected(cancelledError());
    auto imported = platform::write_json(
        JsonValue(JsonValue::Array(result.importedAssetIDs.begin(), result.importedAssetIDs.end())),
        platform::JsonStyle::compact);
    if (!imported) return std::unexpected(StoreError{"operation_failed", imported.error().message});
    // Read again, since the project may have moved on during the wait and the import's own
    // snapshot dates from before it.
    const SharedSnapshot snapshot = TRY(committed());
    return inspected_reply(project, *snapshot, model::WithRenderPlan::no, R"("importedAssetIDs":)" + *imported + ",");
}

Result<std::string> AgentRun::collectReply() const {
    TRY_VOID(requireProject());
    const std::string operationId = TRY(requireOperationID(params));
    const std::uint64_t expectedRevision = TRY(requireExpectedRevision(params));
    // The collector receives the store actor itself and not a job for on_store, so it takes the
    // stop token directly.
    model::Snapshot collected =
        TRY(project::AssetCollector(*project.store).collectAll(operationId, expectedRevision, stop));
    // Moved into a shared snapshot so that the callback can keep it while the reply is written
    // from the same object, without a second copy.
    auto shared = std::make_shared<const model::Snapshot>(std::move(collected));
    if (project.onChange) project.onChange(shared);
    return snapshot_reply(*shared, model::WithRenderPlan::no, {}, {});
}

Result<std::string> AgentRun::transcribeReply() const {
    TRY_VOID(requireProject());
    const SharedSnapshot snapshot = TRY(committed());
    const std::uint64_t expectedRevision = TRY(requireExpectedRevision(params));
    const auto asset = params.find("assetId");
    // A stale revision and a missing or non-string assetId share one error, because the remedy is
    // the same: inspect again and resend both.
    if (expectedRevision != snapshot->project.revision || asset == params.end() || !asset->second.is_string())
        return std::unexpected(StoreError{
            "stale_revision", "Inspect the current project and supply assetId before retrying transcription."});
    TRY_VOID(project.importer->retry(asset->second.as_string()));
    if (waitRequested(params) && !project.importer->transcriptions().waitUntilIdle(stop))
        return std::unexpected(cancelledError());
    // The snapshot from the start of the method served the revision check; the reply needs the
    // project as it stands after the retry and the wait.
    const SharedSnapshot current = TRY(committed());
    return inspected_reply(project, *current, model::WithRenderPlan::no);
}

Result<JsonValue> AgentRun::exportVideo() const {
    TRY_VOID(requireProject());
    // Everything below renders this revision, even when an edit commits a newer one meanwhile.
    const SharedSnapshot snapshot = TRY(committed());
    const std::uint64_t expectedRevision = TRY(requireExpectedRevision(params));
    // Equality is required, not a minimum: with the project at 7, both 6 and 8 are refused.
    if (expectedRevision != snapshot->project.revision)
        return std::unexpected(StoreError{"stale_revision", "The project changed. Inspect it again before exporting."});
    const auto output = params.find("output");
    if (output == params.end() || !output->second.is_string() || !output->second.as_string().starts_with('/'))
        return std::unexpected(StoreError{"invalid_export_path", "Choose an absolute path for a new .mp4 file."});
    return project.renderer.exportVideo(snapshot, output->second.as_string(), project.exportProgress, stop);
}

Result<JsonValue> AgentRun::preview() const {
    // This one snapshot serves the revision check, the range lookup, the duration and the
    // rendering, so the parts of the reply agree with each other.
    const SharedSnapshot snapshot = TRY(committed());
    constexpr std::string_view kAllowed[] = {"projectId", "expectedRevision", "range", "frames", "audio"};
    for (const auto& [key, value] : params)
        if (std::ranges::find(kAllowed, std::string_view(key)) == std::end(kAllowed))
            return std::unexpected(StoreError{"invalid_request", "An option does not apply to this command."});
    // Unlike export, a preview works without projectId or expectedRevision; each is checked when
    // it is given.
    if (params.contains("projectId")) TRY_VOID(requireProject());
    if (params.contains("expectedRevision")) {
        const std::uint64_t given = TRY(requireExpectedRevision(params));
        if (given != snapshot->project.revision)
            return std::unexpected(StoreError{
                "stale_revision", "The project is at revision " + std::to_string(snapshot->project.revision) +
                                      ", not " + std::to_string(given) + ". Inspect it again before previewing."});
    }
    int frames = 4;
    if (const auto given = params.find("frames"); given != params.end()) {
        // A value that is not a number becomes 0 and fails the lower bound. 3.0 passes as 3, while
        // 2.5 rounds to 3, differs from itself and is refused.
        const double value = given->second.is_number() ? given->second.as_number() : 0;
        if (value != std::round(value) || value < 1 || value > 8)
            return std::unexpected(StoreError{"invalid_preview", "Choose 1 to 8 preview frames."});
        frames = static_cast<int>(value);
    }
    bool audio = false;
    if (const auto given = params.find("audio"); given != params.end()) {
        if (!given->second.is_bool())
            return std::unexpected(StoreError{"invalid_request", "Preview audio must be a Boolean."});
        audio = given->second.as_bool();
    }
    const double duration = snapshot->plan().duration.seconds();
    // Written as a negation so that a duration that is not a number is refused along with zero and
    // negative ones.
    if (!(duration > 0))
        return std::unexpected(StoreError{"empty_render", "Add media before previewing this project."});
    // Without a "range" the preview covers the whole video and lists no sentences, and the reply's
    // "range" is null.
    LocatedRange range{0, duration, {}};
    JsonValue rangeText = nullptr;
    if (const auto given = params.find("range"); given != params.end()) {
        if (!given->second.is_string() || given->second.as_string().empty() || given->second.as_string().size() > 256)
            return std::unexpected(
                StoreError{"invalid_range", R"(Name a range such as "s3-s5" or "12-18" (seconds).)"});
        range = TRY(locateRange(snapshot->project, given->second.as_string()));
        rangeText = given->second;
    }
    JsonValue rendered = TRY(project.renderer.preview(snapshot, range.start, range.end, frames, audio, stop));
    if (!rendered.is_object())
        return std::unexpected(StoreError{"operation_failed", "The preview result could not be encoded."});
    // A reference into `rendered`, so the members added below are part of what is returned.
    JsonValue::Object& value = rendered.as_object();
    value["projectId"] = snapshot->project.id;
    // Keeps the "audio" the renderer supplied and adds null only where it gave none, so the key is
    // present in either case. The assignments around it overwrite.
    value.try_emplace("audio", nullptr);
    value["range"] = std::move(rangeText);
    value["sentences"] = JsonValue::Array(range.sentences.begin(), range.sentences.end());
    const std::optional<model::OutputPreset> preset = snapshot->plan().output.preset();
    // An output that matches no preset is reported as null, not as an error.
    value["format"] = preset ? JsonValue(model::rawValue(*preset)) : JsonValue(nullptr);
    return rendered;
}

Result<LocatedRange> locateRange(const model::Project& project, std::string_view target) {
    // request_text serves here as a plain writer from object to text. The whole project is encoded
    // and then read back by the new session, so the cost of a lookup grows with the project.
    const std::string document = TRY(request_text(model::to_json(project).as_object()));
    // A throwaway session for this one lookup: the project store is never touched.
    auto core = model::CoreSession::create(document);
    if (!core) return std::unexpected(agentModelError(core.error()));
    const std::string request = TRY(request_text(JsonValue::Object{{"method", "locate"}, {"target", target}}));
    // Failure can show in two ways: the call itself returns an error, handled next, or it returns
    // a reply that does not say "ok":true, handled at the end.
    auto answer = core->agent(request);
    if (!answer) return std::unexpected(agentModelError(answer.error()));
    auto reply = platform::parse_json(*answer);
    if (!reply) return std::unexpected(StoreError{"operation_failed", reply.error().message});
    if (!reply->is_object()) return std::unexpected(StoreError{"agent_failed", "The agent reply was not JSON."});
    const JsonValue* ok = reply->find("ok");
    const JsonValue* value = reply->find("value");
    // Each lookup yields null when the level above is missing or is no object, so one condition
    // below can test the whole shape.
    const JsonValue* start = value != nullptr && value->is_object() ? value->find("start") : nullptr;
    const JsonValue* end = value != nullptr && value->is_object() ? value->find("end") : nullptr;
    if (ok != nullptr && ok->is_bool() && ok->as_bool() && start != nullptr && start->is_number() && end != nullptr &&
        end->is_number()) {
        LocatedRange located{start->as_number(), end->as_number(), {}};
        const JsonValue* sentences = value->find("sentences");
        // The sentences are an extra: if the list is missing or holds an entry that is not a
        // string, as in ["s3",4], it is left empty and the range still stands.
        if (sentences != nullptr && sentences->is_array() &&
            std::ranges::all_of(sentences->as_array(), [](const JsonValue& id) { return id.is_string(); }))
            for (const JsonValue& id : sentences->as_array()) located.sentences.push_back(id.as_string());
        return located;
    }
    const JsonValue* error = reply->find("error");
    // The core's message is passed on when it is a string; a reply without one gets the general
    // text.
    const JsonValue* message = error != nullptr && error->is_object() ? error->find("message") : nullptr;
    return std::unexpected(StoreError{"invalid_range", message != nullptr && message->is_string()
                                                           ? message->as_string()
                                                           : "The range could not be found."});
}

}  // namespace tessary::agent
