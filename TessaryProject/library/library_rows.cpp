// The library rows: one per asset of the project, with the state, details and texts the library shows.
#include "TessaryProject/library/library_coordinator.hpp"
#include "TessaryProject/library/library_transcript_text.hpp"

namespace tessary::project {

namespace {

// Per asset, the text of its transcript with the highest generation (the first met on a tie).
std::map<std::string, std::string> transcript_texts(const model::Project& project) {
    // The pointers refer into `project`, which outlives this map. Choosing first and building
    // texts afterwards means one text per asset, however many transcripts it has.
    std::map<std::string, const model::Transcript*> newest;
    for (const model::Transcript& transcript : project.transcripts) {
        // The first transcript of an asset creates a null entry, and the reference lets the next
        // line fill it in place. Generations 2, 3, 3 end with the second transcript.
        const model::Transcript*& chosen = newest[transcript.assetId];
        if (!chosen || transcript.generation > chosen->generation) chosen = &transcript;
    }
    std::map<std::string, std::string> texts;
    for (const auto& [assetID, transcript] : newest)
        texts.emplace(assetID, library_transcript_text(*transcript, project));
    return texts;
}

}  // namespace

// Holding the snapshot keeps `project` alive and unchanged for the whole call. The manifest and
// the transcript texts are obtained before m_mutex is taken, so the lock covers only the pass over
// the coordinator's own maps.
std::vector<LibraryItem> LibraryCoordinator::rows(std::string_view query) {
    const std::shared_ptr<const model::Snapshot> snapshot = m_store.sharedSnapshot();
    const model::Project& project = snapshot->project;
    const auto manifest = m_catalog.read(project.id);
    const std::map<std::string, std::string> texts = transcript_texts(project);

    std::vector<LibraryItem> items;
    items.reserve(project.assets.size());
    {
        std::scoped_lock lock(m_mutex);
        for (const model::Asset& asset : project.assets) {
            const std::optional<VerifiedSource> binding = currentBinding(asset);
            std::optional<LibraryAnalysis> analysis;
            // The analysis is copied, so clearing its metadata below changes this row and not the
            // stored entry.
            if (const auto found = m_analyses.find(asset.id);
                found != m_analyses.end() && m_bindings.contains(asset.id))
                analysis = found->second;
            // Current means that the source is bound now and that its metadata was read with the
            // same companion files as the binding has.
            const bool current =
                binding && analysis && analysis->metadataCompanionIdentity &&
                *analysis->metadataCompanionIdentity == companionIdentity(binding->companions.components);
            if (analysis && !current) {
                // Details read with other companion files are not shown as the source's own.
                analysis->metadata = media::SourceMetadata{};
                analysis->metadataCompanionIdentity.reset();
            }
            // The first condition that holds decides: an asset without a content hash is
            // "identifying" even when an analysis exists.
            std::string state = !asset.contentHash                            ? "identifying"
                                : !analysis                                   ? "queued"
                                : asset.projection == "insta360_dual_fisheye" ? "needsPreparation"
                                                                              : "ready";
            std::optional<std::string> message;
            // A stored state replaces the derived one, but a finished state counts only while the
            // analysis is current; otherwise the row goes back to "queued". Other stored states,
            // such as a failure, stay as they are.
            if (const auto stored = m_states.find(asset.id); stored != m_states.end()) {
                state = stored->second.state;
                if (!current && (state == "ready" || state == "needsPreparation")) state = "queued";
                message = stored->second.message;
            }
            // An unreadable manifest fails every row, yet a message already stored for the asset
            // is kept in preference to the manifest's.
            if (!manifest) {
                state = "failed";
                if (!message) message = manifest.error().message;
            }
            std::optional<std::string> prepared;
            if (manifest)
                if (const auto link = manifest->prepared.find(asset.id); link != manifest->prepared.end())
                    prepared = link->second;
            std::optional<std::string> transcript;
            if (const auto text = texts.find(asset.id); text != texts.end()) transcript = text->second;
            std::optional<std::int64_t> shotCount;
            // Without a current binding the count stays unset, which differs from a count of zero.
            if (const auto shots = m_shots.find(asset.id); binding && shots != m_shots.end())
                shotCount = static_cast<std::int64_t>(shots->second.size());
            items.push_back(LibraryItem{asset, std::move(analysis), std::move(state), std::move(message),
                                        std::move(prepared), std::move(transcript), project.customTitle(asset.id),
                                        shotCount});
        }
    }
    // The query is matched against finished rows, after the lock has been released.
    std::erase_if(items, [&](const LibraryItem& item) { return !item.matches(query); });
    return items;
}

}  // namespace tessary::project
