/*
 * Decides whether the files an import relies on are still the ones it was prepared from, judging
 * by resolved path, file stamp and SRT companions without hashing any content. A reuse proof
 * builds on two plain source checks and adds its import record and the companions of both files.
 * The first mismatch ends the run and is the error returned.
 */
#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/refusal_remedy.hpp"

#include "base/try.hpp"

namespace tessary::project {
namespace {

StoreError selected_file_changed() {
    return StoreError{"changed_source",
                      "The selected file changed while importing. Existing source timings were preserved."};
}
// Answers a changed stamp, whereas selected_file_changed answers a path that now resolves
// elsewhere.
StoreError linked_recording_changed() {
    return StoreError{"changed_source",
                      "The linked recording changed while it was being inspected. Import the new recording separately; "
                      "existing timings were preserved."};
}
StoreError companionChanged() {
    return StoreError{"changed_source",
                      "An SRT companion changed while reusing this source. Existing sources and edits were preserved."};
}

// The companions beside the binding's source now, compared with the stored ones by suffix and stamp.
Result<void> require_same_companions(const CompanionBinding& stored) {
    auto fresh = CompanionBinding::of(stored.source);
    if (!fresh) {
        // Passed on unchanged, so that a cancelled run is not reported as a changed companion;
        // other failures to list the companions count as a change.
        if (fresh.error().code == "cancelled") return std::unexpected(fresh.error());
        return std::unexpected(companionChanged());
    }
    if (fresh->candidates != stored.candidates) return std::unexpected(companionChanged());
    return {};
}

}  // namespace

Result<void> SourceCheck::verify() const {
    // Each refusal names the file, which may be one of many.
    const auto about = [&](StoreError error) {
        return std::unexpected(refusal_about(std::move(error), source, RefusedOperation::importing));
    };
    // The qualified name is needed because the member resolvedPath hides the function here.
    // Comparing paths before stamps gives a redirected link its own message.
    if (project::resolvedPath(source).string() != resolvedPath) return about(selected_file_changed());
    const auto current = source_stamp_of(source);
    if (!current)
        return about(StoreError{"missing_source", "The linked recording is not an accessible regular file.",
                                current.error().detail});
    if (*current != stamp) return about(linked_recording_changed());
    return {};
}

Result<void> OriginReuseProof::verify(const std::filesystem::path& root) const {
    // Purely textual: /a/./b.mov and /a/b.mov compare equal, and no links are followed.
    const auto standard = [](const std::filesystem::path& path) { return path.lexically_normal(); };
    // The proof's parts must name the same two files before any is examined; otherwise each could
    // pass on its own while describing different recordings.
    if (!record.source.is_absolute() || !selected.source.is_absolute() || !retained.source.is_absolute() ||
        standard(record.source) != standard(selected.source) ||
        standard(selectedCompanions.source) != standard(selected.source) ||
        standard(retainedCompanions.source) != standard(retained.source))
        return std::unexpected(
            StoreError{"invalid_operation", "The original source proof has inconsistent file references."});
    TRY_VOID(selected.verify());
    TRY_VOID(retained.verify());
    // Ties the proof to the import record as it was read, by the stamp kept with it.
    TRY_VOID(record.requireUnchanged(root, receiptStamp));
    TRY_VOID(require_same_companions(selectedCompanions));
    return require_same_companions(retainedCompanions);
}

Result<void> verifySources(const std::filesystem::path& root, const std::vector<SourceCheck>& checks,
                           const std::vector<OriginReuseProof>& proofs) {
    // Empty lists succeed, so a request with nothing to check passes here.
    for (const SourceCheck& check : checks) TRY_VOID(check.verify());
    for (const OriginReuseProof& proof : proofs) TRY_VOID(proof.verify(root));
    return {};
}

}  // namespace tessary::project
