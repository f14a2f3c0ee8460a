/*
 * Works out which assets of a render plan need a subject track and loads the missing ones through
 * a chain of analyses. SubjectTrackLoader::load queues a request, startNext hands the front one to
 * the analysis, and finish delivers its tracks, releases waiters and moves on. Load ids only grow,
 * so comparing the last started with the last ended id tells whether a wait is over and whether a
 * reply is stale. The free functions do the reading and analysing through project::SubjectTracks
 * and hold no state except a counter.
 */
#include "TessaryApp/editor/subject_track_loader.hpp"

#include <algorithm>
#include <atomic>

#include "TessaryProject/library/subject_tracks.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::editor {

namespace {

// Atomic because analyses run off the main thread while the count may be read elsewhere.
std::atomic<std::uint64_t> g_analyses{0};

// The pointer leads into plan.assets, so it is good only while the plan lives and that list is
// unchanged.
const model::Asset* plan_asset(const model::RenderPlan& plan, const std::string& id) {
    const auto asset = std::ranges::find(plan.assets, id, &model::Asset::id);
    return asset == plan.assets.end() ? nullptr : &*asset;
}

}  // namespace

std::vector<std::string> followed_subject_assets(const model::RenderPlan& plan) {
    std::vector<std::string> followed;
    for (const model::RenderSpan& span : plan.spans) {
        // Spans a, b, a that all follow their subject give a, b: the second a is skipped and the
        // order of first use stays.
        if (span.transform.reframe != "subject" || std::ranges::find(followed, span.assetId) != followed.end())
            continue;
        // A source whose contents are not known yet cannot be verified, so it has no track until they are.
        if (const model::Asset* asset = plan_asset(plan, span.assetId); asset && !asset->contentHash) continue;
        // An id that the plan's asset list lacks gets here too, since only a listed asset without
        // a hash is skipped.
        followed.push_back(span.assetId);
    }
    return followed;
}

std::vector<std::string> missing_subject_tracks(const model::RenderPlan& plan, const SubjectTrackMap& tracks) {
    std::vector<std::string> missing = followed_subject_assets(plan);
    // Only ids are compared, so a track in the map counts whichever contents it was made from.
    std::erase_if(missing, [&](const std::string& id) { return tracks.contains(id); });
    return missing;
}

std::uint64_t subject_analysis_count() { return g_analyses.load(); }

SubjectTrackMap cached_subject_tracks(const model::RenderPlan& plan, const std::filesystem::path& projectDirectory) {
    return project::SubjectTracks::cached(plan, projectDirectory);
}

media::MediaResult<SubjectTrackMap> analyze_subject_tracks(const model::RenderPlan& plan,
                                                           const std::filesystem::path& projectDirectory,
                                                           std::stop_token stop, bool persist) {
    project::SubjectTracks::Readers readers = project::SubjectTracks::Readers::standard();
    // The capture takes the standard analysis out before the assignment stores the wrapper in its
    // place, so the wrapper calls the original and not itself.
    readers.analyze = [analyze = std::move(readers.analyze)](const std::filesystem::path& file, std::stop_token stop) {
        // Counted before the work starts, so an analysis that fails or is stopped counts as well.
        g_analyses.fetch_add(1);
        return analyze(file, std::move(stop));
    };
    auto tracks = project::SubjectTracks::prepare(plan, projectDirectory, persist, std::move(stop), readers);
    if (!tracks) return std::unexpected(media::cancelled_error());  // the only way it fails
    return std::move(*tracks);
}

SubjectTrackLoader::SubjectTrackLoader(Analysis analysis) : m_analysis(std::move(analysis)) {}

// The flag falls before the stop request because stop callbacks run inside request_stop, and a
// reply given from one must already find the loader gone. Waiters still open are destroyed without
// being called.
SubjectTrackLoader::~SubjectTrackLoader() {
    *m_alive = false;
    m_stop.request_stop();
}

bool SubjectTrackLoader::load(const model::RenderPlan& plan, const SubjectTrackMap& held,
                              const std::filesystem::path& directory, std::function<void(SubjectTrackMap)> onLoaded) {
    std::set<std::string> fresh;
    for (std::string& id : missing_subject_tracks(plan, held))
        if (!m_requested.contains(id)) fresh.insert(std::move(id));
    if (fresh.empty()) return false;
    m_requested.insert(fresh.begin(), fresh.end());
    m_analyzing.insert(fresh.begin(), fresh.end());
    // Both sets are filled first, so the handler sees the new ids in analyzing(), and asking for
    // the same plan from inside it finds nothing fresh.
    if (onChange) onChange();
    // The first load gets id 1, which leaves 0 in m_lastEnded to mean that none has ended. Plan
    // and directory are copied because the load may have to wait its turn.
    m_loads.push_back(Load{++m_lastStarted, plan, directory, std::move(fresh), std::move(onLoaded)});
    if (!m_running) startNext();
    return true;
}

void SubjectTrackLoader::startNext() {
    if (m_loads.empty()) return;
    // Set before the call because the analysis may reply from within it: finish ignores replies
    // while this is false.
    m_running = true;
    // A reply given inside the call pops this entry, so nothing may read `load` after m_analysis
    // returns. The plan and directory go in by value, and the reply keeps its own copy of the id.
    const Load& load = m_loads.front();
    m_analysis(load.plan, load.directory, m_stop.get_token(),
               [this, alive = m_alive, id = load.id](std::optional<SubjectTrackMap> tracks) {
                   // The shared flag outlives the loader, so it can be tested before `this` is
                   // touched. It is a plain bool, which is one reason why replies belong on the
                   // main thread.
                   if (*alive) finish(id, std::move(tracks));
               });
}

// The id check matters after a cancel: if load 1 is cancelled and load 2 started, a late reply for
// 1 finds 2 at the front and is dropped.
void SubjectTrackLoader::finish(std::uint64_t id, std::optional<SubjectTrackMap> tracks) {
    // A load dropped by a cancel (or a reply given twice) changes nothing.
    if (!m_running || m_loads.empty() || m_loads.front().id != id) return;
    // Moved into a local so that a callback below can cancel, and so clear the queue, without
    // destroying the load in use.
    Load load = std::move(m_loads.front());
    m_loads.pop_front();
    m_running = false;
    m_lastEnded = id;
    // No other load shares these ids, since each takes only ids not requested before, so erasing
    // them cannot hide one still waiting.
    for (const std::string& asset : load.fresh) m_analyzing.erase(asset);
    if (onChange) onChange();
    // A failed analysis keeps its assets requested: they are not analysed again until the next cancel.
    if (tracks && load.onLoaded) {
        SubjectTrackMap own;
        // The analysis covers every followed asset of the plan. If a was requested earlier and
        // this load added b, a result with a and b passes on b alone.
        for (auto& [asset, track] : *tracks)
            if (load.fresh.contains(asset)) own.emplace(asset, std::move(track));
        load.onLoaded(std::move(own));
    }
    // Waiters come after onLoaded, so the tracks have been handed over by the time `settled` runs.
    releaseWaiters();
    startNext();
}

void SubjectTrackLoader::cancel() {
    m_stop.request_stop();
    // A stop request cannot be taken back, so later loads need a new source or they would begin
    // already stopped.
    m_stop = std::stop_source();
    m_loads.clear();
    m_running = false;
    // Counts every dropped load as ended, which makes all open waiters due. The ids are not reset,
    // so late replies stay recognisable.
    m_lastEnded = m_lastStarted;
    m_requested.clear();
    m_analyzing.clear();
    releaseWaiters();
}

// With loads 1 and 2 started and 1 ended, the waiter is stored for 2, and a load 3 started
// afterwards does not prolong it. When nothing is pending, `settled` runs before this returns, and
// the empty Wait does nothing later.
SubjectTrackLoader::Wait SubjectTrackLoader::waitUntilSettled(std::function<void()> settled) {
    if (m_lastEnded >= m_lastStarted) {
        settled();
        return {};
    }
    const std::uint64_t key = ++m_waiterCount;
    m_waiters.emplace(key, Waiter{m_lastStarted, std::move(settled)});
    // The wait holds a key rather than an iterator, so ending it after the waiter was released
    // simply finds nothing.
    return Wait([this, alive = m_alive, key] {
        if (!*alive) return;
        const auto waiter = m_waiters.find(key);
        if (waiter == m_waiters.end()) return;
        auto settled = std::move(waiter->second.settled);
        // Erased before the call, so `settled` runs once even if it calls back into the loader.
        m_waiters.erase(waiter);
        settled();
    });
}

void SubjectTrackLoader::releaseWaiters() {
    // The due callbacks are collected first because one of them may add or end a wait, which would
    // disturb the walk through m_waiters.
    std::vector<std::function<void()>> due;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->second.after <= m_lastEnded) {
            due.push_back(std::move(it->second.settled));
            it = m_waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& settled : due) settled();
}

// The first reason that applies wins. The null check has to lead, as the later ones read the
// asset, and a 360° photo is reported as a photo because its kind is tested before its projection.
std::optional<std::string> SubjectTrackLoader::refusal(const model::MainSegment& segment, const model::Asset* asset,
                                                       std::int64_t outputWidth, std::int64_t outputHeight) {
    if (!asset) return "This clip’s file is missing";
    if (asset->kind == "image") return "A photo has no motion to follow. Follow Subject works on videos.";
    if (asset->projection || segment.transform.sphere)
        return "A 360° clip is framed by its view direction. Follow Subject works on ordinary videos.";
    const auto crop = media::SubjectFraming::crop({double(asset->width), double(asset->height)},
                                                  {double(outputWidth), double(outputHeight)}, segment.transform.fit,
                                                  segment.transform.scale);
    // The crop is a fraction of the picture, and both sides must be nearly whole to refuse. A
    // 1920x1080 clip filling a 1080x1920 frame shows its full height but only about 0.32 of its
    // width, so it passes; 0.996 by 1 counts as whole.
    if (crop.width > 0.995 && crop.height > 0.995)
        return "The whole picture already shows in this format. Follow Subject moves a crop when the clip is wider "
               "or taller than the frame.";
    return std::nullopt;
}

// The command carries the whole transform, not just the changed field, so it should be built from
// the segment's current state. Turning following off clears `reframe` whatever it held.
model::CommandDictionary SubjectTrackLoader::followCommand(const model::MainSegment& segment, bool follow) {
    model::Transform transform = segment.transform;
    transform.reframe = follow ? std::optional<std::string>("subject") : std::nullopt;
    return model::to_command(model::commands::SetTransform{segment.id, transform});
}

}  // namespace tessary::editor
