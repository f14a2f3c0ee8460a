#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/subject_track.hpp"
#include "TessaryProject/library/subject_tracks.hpp"
#include "project-model/asset.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/main_segment.hpp"
#include "project-model/render_plan.hpp"

namespace tessary::editor {

// Subject tracks by asset id.
using SubjectTrackMap = project::SubjectTrackMap;

// The ids of the plan's assets whose picture follows its subject (a span reframed to "subject"), in plan order,
// each once; an asset the plan lists without a content hash is not followed until its contents are known.
[[nodiscard]] std::vector<std::string> followed_subject_assets(const model::RenderPlan& plan);
// The followed assets that have no track in `tracks`.
[[nodiscard]] std::vector<std::string> missing_subject_tracks(const model::RenderPlan& plan,
                                                              const SubjectTrackMap& tracks);
// The tracks of the plan's followed assets already kept in the project folder's cache.
[[nodiscard]] SubjectTrackMap cached_subject_tracks(const model::RenderPlan& plan,
                                                    const std::filesystem::path& projectDirectory);
// The tracks of the plan's followed assets, as the library prepares them: read from the project's cache, else
// made from the file once it is verified to be the imported one and, when `persist`, kept in the cache; cuts
// come from the source's cached shots. An asset whose file is missing or changed, or whose analysis fails, has
// none. Fails only with "cancelled", once `stop` asks.
[[nodiscard]] media::MediaResult<SubjectTrackMap> analyze_subject_tracks(const model::RenderPlan& plan,
                                                                         const std::filesystem::path& projectDirectory,
                                                                         std::stop_token stop = {},
                                                                         bool persist = true);
// How many sources this process has analysed for their subject (each asset analysed counts once).
[[nodiscard]] std::uint64_t subject_analysis_count();

// The editor's one loader of subject tracks behind Follow Subject. After every snapshot it is asked to load the
// tracks still missing; loads form a chain (one analysis at a time, in the order they were started), each asset
// is requested once until the next cancel, and every finished load reports the tracks of its own new assets.
// Main thread only; the analysis runs elsewhere and replies on the main thread.
class SubjectTrackLoader {
public:
    // Delivers the tracks of a plan, or nothing when the analysis failed; must be called on the main thread.
    using Reply = std::function<void(std::optional<SubjectTrackMap> tracks)>;
    // Analyses a plan's followed assets off the main thread; stops early once `stop` asks.
    using Analysis = std::function<void(model::RenderPlan plan, std::filesystem::path projectDirectory,
                                        std::stop_token stop, Reply reply)>;

    // Ends a wait for the chain early when dropped or cancelled.
    class Wait {
    public:
        Wait() = default;
        explicit Wait(std::function<void()> end) : m_end(std::move(end)) {}
        Wait(Wait&& other) noexcept : m_end(std::exchange(other.m_end, {})) {}
        Wait& operator=(Wait other) noexcept {
            std::swap(m_end, other.m_end);
            return *this;
        }
        ~Wait() { cancel(); }
        void cancel() {
            if (auto end = std::exchange(m_end, {})) end();
        }

    private:
        std::function<void()> m_end;
    };

    explicit SubjectTrackLoader(Analysis analysis);
    ~SubjectTrackLoader();
    SubjectTrackLoader(const SubjectTrackLoader&) = delete;
    SubjectTrackLoader& operator=(const SubjectTrackLoader&) = delete;

    // Starts a load of the plan's missing tracks not requested before; true when one was started. `onLoaded`
    // gets the tracks of those assets once their analysis succeeded (an empty map when it found none).
    bool load(const model::RenderPlan& plan, const SubjectTrackMap& held, const std::filesystem::path& directory,
              std::function<void(SubjectTrackMap)> onLoaded);
    // Stops loading and forgets what was requested; a load still running changes nothing when it ends.
    void cancel();
    // Calls `settled` once the last load started before this call has ended, at once when there is none, or
    // when the returned wait is cancelled or dropped first. Loads started later are not waited for.
    [[nodiscard]] Wait waitUntilSettled(std::function<void()> settled);

    [[nodiscard]] const std::set<std::string>& analyzing() const { return m_analyzing; }
    [[nodiscard]] const std::set<std::string>& requested() const { return m_requested; }
    // Called after every change of `analyzing`.
    std::function<void()> onChange;

    // Why Follow Subject cannot apply to a clip, or nothing when it can.
    [[nodiscard]] static std::optional<std::string> refusal(const model::MainSegment& segment,
                                                            const model::Asset* asset, std::int64_t outputWidth,
                                                            std::int64_t outputHeight);
    // The set_transform command that turns following on or off for a segment, its placement otherwise kept.
    [[nodiscard]] static model::CommandDictionary followCommand(const model::MainSegment& segment, bool follow);

private:
    struct Load {
        std::uint64_t id = 0;
        model::RenderPlan plan;
        std::filesystem::path directory;
        std::set<std::string> fresh;
        std::function<void(SubjectTrackMap)> onLoaded;
    };
    struct Waiter {
        std::uint64_t after = 0;  // the load it waits for
        std::function<void()> settled;
    };
    void startNext();
    void finish(std::uint64_t id, std::optional<SubjectTrackMap> tracks);
    void releaseWaiters();

    Analysis m_analysis;
    std::set<std::string> m_requested;
    std::set<std::string> m_analyzing;
    std::deque<Load> m_loads;  // the running load first, then those waiting for it
    bool m_running = false;
    std::stop_source m_stop;          // stops the running analysis; replaced at every cancel
    std::uint64_t m_lastStarted = 0;  // ids grow by one per load, across cancels
    std::uint64_t m_lastEnded = 0;    // every load up to this one has ended (or was cancelled)
    std::map<std::uint64_t, Waiter> m_waiters;
    std::uint64_t m_waiterCount = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tessary::editor
