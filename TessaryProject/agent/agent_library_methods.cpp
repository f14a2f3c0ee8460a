// The agent methods over the project's source library: its pages, signals, analysis, prepared-video links and
// search.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "TessaryProject/agent/agent_methods.hpp"
#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/library/library_coordinator.hpp"
#include "TessaryProject/library/library_search_index.hpp"
#include "TessaryProject/library/source_signals_registry.hpp"
#include "base/try.hpp"

namespace tessary::agent {
using platform::JsonValue;
using project::Result;
using project::StoreError;

namespace {

// Tells the two roles in linkPrepared() apart: the original must have this projection and the
// prepared video must not.
constexpr std::string_view kCameraOriginal = "insta360_dual_fisheye";

// The asset of the committed project with this id, when `id` is a string naming one.
const model::Asset* asset_named(const model::Project& project, const JsonValue::Object& params, std::string_view key) {
    const auto id = params.find(key);
    if (id == params.end() || !id->second.is_string()) return nullptr;
    // The pointer leads into `project`, so a caller must hold the snapshot for as long as it uses
    // the asset.
    const auto found = std::ranges::find(project.assets, id->second.as_string(), &model::Asset::id);
    return found == project.assets.end() ? nullptr : &*found;
}

// The revision the agent last saw must be the committed one; `message` says what to do when it is not.
Result<SharedSnapshot> at_expected_revision(const AgentRun& run, const char* message) {
    SharedSnapshot snapshot = TRY(run.committed());
    const std::uint64_t expected = TRY(requireExpectedRevision(run.params));
    // Anything but equality is refused, so a number above the committed revision fails just like
    // an old one.
    if (expected != snapshot->project.revision) return std::unexpected(StoreError{"stale_revision", message});
    return snapshot;
}

}  // namespace

// Takes its paging from `page`, not from the request, so that linkPrepared() can answer with a
// page its own parameters do not shape.
Result<JsonValue> AgentRun::libraryPage(const JsonValue::Object& page) const {
    constexpr std::size_t kPageBytes = 8'388'608;
    const Paging paging = TRY(readPaging(page));
    project.library->restoreCached();
    // The rows and the revision of one state: an edit committed between the two readings makes it read again.
    std::vector<project::LibraryItem> items;
    std::uint64_t revision = 0;
    for (int attempt = 1;; ++attempt) {
        revision = TRY(committed())->project.revision;
        items = project.library->items(paging.query);
        // Revisions 7 before and 8 after mean the items may belong to either, so they are read
        // again; 8 and 8 end the loop. A third mismatch gives up with "project_busy".
        if (TRY(committed())->project.revision == revision) break;
        if (attempt == 3)
            return std::unexpected(StoreError{"project_busy", "The library changed while searching. Retry the query."});
    }
    const std::uint64_t total = items.size();
    // With offset 40, limit 25 and 50 items, end is 50 and the rows are 40 to 49.
    const std::uint64_t end = std::min(paging.offset + paging.limit, total);
    JsonValue::Array rows;
    std::size_t bytes = 0;
    // Measured as the project model prints a value, pretty, each row on its own.
    for (std::uint64_t at = std::min(paging.offset, total); at < end; ++at) {
        const std::string text = TRY(items[at].encoded());
        // Parsed back into a value so that the row is nested in the reply as JSON and not as a
        // quoted string.
        auto row = platform::parse_json(text);
        if (!row) return std::unexpected(StoreError{"operation_failed", row.error().message});
        const std::size_t length = platform::write_json(*row, platform::JsonStyle::pretty).value_or(text).size();
        // A row too large on its own must be an error: merely ending the page would return no rows
        // and the same nextOffset again and again.
        if (length > kPageBytes)
            return std::unexpected(StoreError{"library_item_too_large",
                                              "A source has more library evidence than one response can hold. "
                                              "Narrowing the page cannot return this source."});
        bytes += length;
        // The row that passes the limit is left out and opens the next page. Since each row alone
        // fits, a page that has rows to give holds at least one.
        if (bytes > kPageBytes) break;
        rows.push_back(std::move(*row));
    }
    // Counts the rows really returned, not the limit asked for: if the byte limit ends a page from
    // offset 40 after 4 rows, the next one starts at 44.
    const std::uint64_t next = paging.offset + rows.size();
    return JsonValue::Object{{"items", std::move(rows)},
                             {"total", total},
                             {"nextOffset", next < total ? JsonValue(next) : JsonValue(nullptr)},
                             {"revision", revision}};
}

Result<JsonValue> AgentRun::library() const { return libraryPage(params); }

Result<JsonValue> AgentRun::signals() const {
    const auto silences = project.library->sourceSignals();
    const auto shots = project.library->shotSignals();
    // When the registry has nothing to encode, the reply still has an "assets" object, only an
    // empty one.
    return project::SourceSignalsRegistry::wire(silences, shots)
        .value_or(JsonValue::Object{{"assets", JsonValue::Object{}}});
}

Result<JsonValue> AgentRun::analyze() const {
    TRY_VOID(requireProject());
    const SharedSnapshot snapshot = TRY(at_expected_revision(*this, "Inspect the project before requesting analysis."));
    // Only a request without the key covers the whole library. A key that holds a number or an
    // unknown id ends in "missing_asset" and does not fall back to everything.
    if (!params.contains("assetId")) {
        project.library->reconcile();
    } else {
        const model::Asset* asset = asset_named(snapshot->project, params, "assetId");
        if (!asset)
            return std::unexpected(StoreError{"missing_asset", "Choose a source currently in this project's library."});
        project.library->retry(asset->id);
    }
    // The analysis started above goes on when the wait is cancelled.
    if (waitRequested(params) && !project.library->wait(stop)) return std::unexpected(cancelledError());
    return libraryPage(params);
}

Result<JsonValue> AgentRun::linkPrepared() const {
    TRY_VOID(requireProject());
    const SharedSnapshot snapshot =
        TRY(at_expected_revision(*this, "Inspect the project before linking prepared media."));
    const model::Asset* original = asset_named(snapshot->project, params, "assetId");
    const model::Asset* prepared = asset_named(snapshot->project, params, "preparedAssetId");
    // The same asset cannot fill both roles, since its projection would have to equal the constant
    // and differ from it.
    if (!original || original->projection != kCameraOriginal || !prepared || prepared->kind != "video" ||
        prepared->projection == kCameraOriginal)
        return std::unexpected(
            StoreError{"invalid_preparation", "Link a camera original to a prepared video already in this project."});
    TRY_VOID(project.importer->libraryCatalog().link(original->id, prepared->id, snapshot->project.id));
    // Runs only once the link has been stored; a link that fails returns its error before this.
    project.library->reconcile();
    // An empty object, so paging parameters sent with the link request have no effect on this
    // page.
    return libraryPage({});
}

Result<JsonValue> AgentRun::search() const {
    const Paging paging = TRY(readPaging(params));
    const auto limit = static_cast<std::int64_t>(paging.limit);
    project.library->restoreCached();
    const auto dates = project::LibrarySearchIndex::captureDates(project.library->items(""));
    const SharedSnapshot snapshot = TRY(committed());
    // The index is built anew for each request from this snapshot, so the sentence hits and the
    // revision below belong together. Of the paging, only the query and the limit are used.
    const std::vector<project::LibrarySearchHit> says =
        project::LibrarySearchIndex(snapshot->project, dates).search(paging.query, limit);
    const JsonValue revision(snapshot->project.revision);
    const auto shows = params.find("shows");
    // Without "shows", or with it false, the picture model is not touched and the reply has no
    // "shows" key.
    if (shows == params.end() || !shows->second.as_bool()) {
        JsonValue::Array hits;
        for (const project::LibrarySearchHit& hit : says) hits.push_back(hit.jsonObject());
        return JsonValue::Object{{"hits", std::move(hits)}, {"revision", revision}};
    }

    // Stays empty unless the model is ready. The merge below then works on the sentence hits
    // alone, and `state` tells the agent why there are no pictures.
    std::vector<project::LibraryPictureHit> pictures;
    JsonValue::Object state;
    // Shared by two cases: a model that reports itself unavailable, and one that does so but then
    // yields no encoder.
    const auto not_downloaded = [] {
        return JsonValue::Object{{"state", "notDownloaded"},
                                 {"message",
                                  "The picture model isn’t downloaded. Download it from the Library’s "
                                  "search results to search what videos show."}};
    };
    const std::optional<media::PictureSearchModel>& model = project.library->pictureModel();
    if (!model) {
        state = {{"state", "unavailable"}, {"message", "Picture search isn’t available in this version of Tessary."}};
    } else if (!model->isAvailable()) {
        state = not_downloaded();
    } else {
        auto encoder = model->encoder();
        if (!encoder) return std::unexpected(StoreError{"operation_failed", encoder.error().message});
        // There are two levels here: a failed result ends the request with an error, while a
        // successful one that holds no encoder counts as not downloaded.
        if (!*encoder) {
            state = not_downloaded();
        } else {
            auto embedding = (*encoder)->embedText(paging.query);
            if (!embedding) return std::unexpected(StoreError{"operation_failed", embedding.error().message});
            // The library searches its frames over the project committed now, which may be newer than the one
            // the sentences were found in; the reply names the sentences' revision.
            auto found = project.library->searchPictures(*embedding, limit, static_cast<float>(model->minimumScore));
            pictures = std::move(found.hits);
            state = {{"state", "ready"}, {"indexedSources", found.indexedSources}};
        }
    }
    JsonValue::Array hits;
    // The same limit goes to both searches and again to the merge, which gets two lists and must
    // bound the combined one.
    for (const project::LibrarySearchResult& hit : project::LibrarySearchResult::merge(says, pictures, limit))
        hits.push_back(hit.jsonObject());
    return JsonValue::Object{{"hits", std::move(hits)}, {"shows", std::move(state)}, {"revision", revision}};
}

}  // namespace tessary::agent
