/*
 * Turns a project into a form whose large parts are reference-counted blocks, and back again. On
 * the way in, parts are compared by value with earlier ones and the earlier block is kept on a
 * match, so an equal part costs a comparison and a pointer instead of a copy. store_project does
 * this for clips, lists and sources and copies the other fields one by one; unpack starts from
 * those fields and fills the shared ones back in. A project field that store_project neither
 * copies nor shares comes back from unpack with its default value.
 */
#include "editcore/core/session/shared_parts.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace tessary::edit {

SharedClips share_clips(const std::vector<timeline::MainSegment>& main, const SharedClips& previous) {
    // Clips are found by id, not position: a split or a move shifts every clip after it.
    std::unordered_map<std::string_view, const std::shared_ptr<const timeline::MainSegment>*> by_id;
    by_id.reserve(previous.size());
    // The keys and pointers refer into `previous`, so the map holds only while that vector is
    // untouched. If an id occurs twice, emplace keeps the first clip.
    for (const auto& clip : previous) by_id.emplace(clip->id, &clip);
    SharedClips shared;
    shared.reserve(main.size());
    for (const timeline::MainSegment& segment : main) {
        const auto found = by_id.find(segment.id);
        // A matching id is not enough, since an edited clip may keep its id. With a, b before and
        // a, changed b, c now, a is reused while b and c get new blocks.
        if (found != by_id.end() && **found->second == segment) {
            shared.push_back(*found->second);
        } else {
            shared.push_back(std::make_shared<const timeline::MainSegment>(segment));
        }
    }
    return shared;
}

std::vector<timeline::MainSegment> unshare_clips(const SharedClips& clips) {
    std::vector<timeline::MainSegment> main;
    main.reserve(clips.size());
    for (const auto& clip : clips) main.push_back(*clip);
    return main;
}

std::shared_ptr<const Sources> share_sources(const timeline::Project& project, std::shared_ptr<const Sources> previous,
                                             SourcesKnownUnchanged unchanged) {
    // A null `previous` leads to a new copy even with `yes`; otherwise `yes` skips comparing the
    // lists.
    if (previous != nullptr && (unchanged == SourcesKnownUnchanged::yes ||
                                (previous->assets == project.assets && previous->transcripts == project.transcripts)))
        return previous;
    return std::make_shared<const Sources>(Sources{project.assets, project.transcripts});
}

SharedLists SharedLists::share(const timeline::Project& project, const SharedLists& previous) {
    return SharedLists{share_list(project.overlays, previous.overlays),
                       share_list(project.corrections, previous.corrections),
                       share_list(project.caption_overrides, previous.caption_overrides),
                       share_list(project.caption_breaks, previous.caption_breaks)};
}

void SharedLists::restore(timeline::Project& project) const {
    // All four pointers must be set here: share sets each of them, but a default-constructed
    // SharedLists holds nulls.
    project.overlays = *overlays;
    project.corrections = *corrections;
    project.caption_overrides = *caption_overrides;
    project.caption_breaks = *caption_breaks;
}

timeline::Project StoredProject::unpack() const {
    timeline::Project project = rest;
    project.assets = sources->assets;
    project.main = unshare_clips(main);
    lists.restore(project);
    project.transcripts = sources->transcripts;
    return project;
}

StoredProject store_project(const timeline::Project& project, const SharedClips& clips, const SharedLists& lists,
                            std::shared_ptr<const Sources> sources) {
    StoredProject stored;
    // Copy everything but the large lists, which are shared instead.
    stored.rest.schema_version = project.schema_version;
    stored.rest.id = project.id;
    stored.rest.title = project.title;
    stored.rest.revision = project.revision;
    stored.rest.asset_titles = project.asset_titles;
    stored.rest.caption_settings = project.caption_settings;
    stored.rest.asset_colors = project.asset_colors;
    stored.rest.output = project.output;
    stored.main = share_clips(project.main, clips);
    stored.lists = SharedLists::share(project, lists);
    stored.sources = share_sources(project, std::move(sources), SourcesKnownUnchanged::no);
    return stored;
}

}  // namespace tessary::edit
