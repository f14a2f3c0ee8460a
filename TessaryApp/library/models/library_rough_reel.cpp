/*
 * Picks library videos for a rough reel, compiles the edit request for them and sums up the reply
 * in one line. sources() passes its candidates through refusal(), and the ids it returns are what
 * request() takes. The message that comes back with the request is the text summary() reads its
 * counts from. The project passed in is not changed: request() compiles against a scratch session
 * and hands the edit back for the caller to apply.
 */
#include "TessaryApp/library/models/library_rough_reel.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <regex>
#include <set>
#include <unordered_map>
#include <utility>

#include "TessaryApp/core/chat/agent_compile.hpp"
#include "TessaryProject/library/library_search_index.hpp"
#include "TessaryProject/library/source_signals_registry.hpp"
#include "platform/json/json_value.hpp"
#include "platform/random_uuid.hpp"

namespace tessary::app::RoughReel {
namespace {

constexpr const char* kFailed = "rough_reel_failed";

const model::Asset* project_asset(const model::Project& project, const std::string& id) {
    const auto found = std::ranges::find_if(project.assets, [&](const model::Asset& asset) { return asset.id == id; });
    return found == project.assets.end() ? nullptr : &*found;
}

// The newest transcript of the asset (the first of equal generations) holds a word.
bool has_speech(const model::Project& project, const std::string& assetID) {
    const model::Transcript* newest = nullptr;
    for (const model::Transcript& transcript : project.transcripts)
        if (transcript.assetId == assetID && (!newest || transcript.generation > newest->generation))
            newest = &transcript;
    // No transcript at all leaves `newest` null and gives false, as does a generation 2 with only
    // pauses after a generation 1 with words.
    return newest && std::ranges::any_of(newest->atoms, [](const auto& atom) { return atom.kind == "word"; });
}

// The whole text must be digits and fit 64 bits: "12x", "" and a run of twenty nines all give
// nullopt.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

project::StoreError failed(std::string message, std::string detail = {}) {
    return {kFailed, std::move(message), std::move(detail)};
}

}  // namespace

// The order of the tests decides which sentence is shown when several apply. What the video is
// comes first, then whether its file can be used, then whether the project has it with speech, so
// a photo is not said to lack a transcript.
std::optional<std::string> refusal(const project::LibraryItem& item, const model::Project& project,
                                   const Placeable& placeable) {
    // For an item the project has no record of, its own asset serves the kind and projection
    // tests, so an unknown image is refused as an image and not as a video still being added.
    const model::Asset* known = project_asset(project, item.id());
    const model::Asset& asset = known ? *known : item.asset;
    if (asset.kind != "video") return "Only videos with speech can make a rough reel";
    if (asset.projection) {
        if (*asset.projection == "insta360_dual_fisheye")
            return "Link a prepared video before using this camera original";
        return "Add 360° videos by hand, so you can choose their view";
    }
    // An empty Placeable refuses here; calling it would throw std::bad_function_call.
    if (!placeable || !placeable(item.id())) return "Locate this video before using it";
    if (!known) return "This video is still being added";
    if (!has_speech(project, asset.id)) return "This video has no transcribed speech yet";
    return std::nullopt;
}

Sources sources(const std::vector<project::LibraryItem>& items, const model::Project* project,
                const std::optional<std::string>& chosen, const Placeable& placeable) {
    if (!project) return {{}, "Open a project first"};
    // A chosen video returns before the already-on-the-reel test below, so it can be added a
    // second time.
    if (chosen) {
        const auto found = std::ranges::find_if(items, [&](const auto& item) { return item.id() == *chosen; });
        if (found == items.end()) return {{}, "This video is no longer in the Library"};
        if (auto refused = refusal(*found, *project, placeable)) return {{}, std::move(refused)};
        return {{*chosen}, std::nullopt};
    }
    if (items.empty()) return {{}, "Add videos to the Library first"};
    std::vector<project::LibraryItem> usable;
    for (const project::LibraryItem& item : items)
        if (!refusal(item, *project, placeable)) usable.push_back(item);
    if (usable.empty()) return {{}, "No library video has transcribed speech yet"};
    // Videos on the reel are removed only after the check for usable ones, so that "none has
    // speech" and "all are in already" stay two different answers.
    std::set<std::string> onReel;
    for (const model::MainSegment& segment : project->main) onReel.insert(segment.assetId);
    std::erase_if(usable, [&](const project::LibraryItem& item) { return onReel.contains(item.id()); });
    if (usable.empty())
        return {{}, "Every library video with speech is already in the reel. Right-click a video to use it again."};
    const std::unordered_map<std::string, project::CaptureDate> dates =
        project::LibrarySearchIndex::captureDates(usable);
    // Dated before undated, dated by date; the stable sort keeps pane order among equals.
    auto key = [&](const project::LibraryItem& item) {
        // false sorts before true, so a dated item's pair is smaller than an undated one's
        // whatever the date; undated items all share one key.
        const auto found = dates.find(item.id());
        return found == dates.end() ? std::pair{true, project::CaptureDate{}} : std::pair{false, found->second};
    };
    std::ranges::stable_sort(usable, [&](const auto& a, const auto& b) { return key(a) < key(b); });
    Sources result;
    for (const project::LibraryItem& item : usable) result.assetIDs.push_back(item.id());
    return result;
}

std::expected<Planned, Failure> request(const std::vector<std::string>& sources, const model::Project& project) {
    using platform::JsonValue;
    JsonValue::Array list;
    for (const std::string& id : sources) list.emplace_back(id);
    auto arguments =
        platform::write_json(JsonValue::Object{{"sources", std::move(list)}}, platform::JsonStyle::compact);
    if (!arguments) return std::unexpected(failed("The rough reel couldn’t be made.", arguments.error().message));
    auto scratch = tessary::chat::AgentCompile::scratchSession(project);
    if (!scratch) return std::unexpected(scratch.error());
    auto compiled = tessary::chat::AgentCompile::compile(
        *scratch, {tessary::chat::ChatToolCall{"make_rough_reel", std::move(*arguments)}},
        "rough-reel-" + platform::random_uuid(), project::SourceSignalsRegistry::shared().signalTree(project));
    if (!compiled) return std::unexpected(compiled.error());
    std::string message = compiled->steps.empty() ? std::string() : compiled->steps.front().message;
    // A refused step arrives as a compile that succeeded but has `ok` false; its first error
    // becomes the message under rough_reel_failed.
    if (!compiled->ok)
        return std::unexpected(
            failed(compiled->errors.empty() ? "The rough reel couldn’t be made." : compiled->errors.front()));
    // An accepted compile without a request leaves nothing to apply. It has its own failure type,
    // so a caller can show the step's message instead of an error.
    if (!compiled->request) return std::unexpected(NothingAdded{message.empty() ? "Nothing was added" : message});
    auto value = platform::parse_json(*compiled->request);
    if (!value || !value->is_object())
        return std::unexpected(tessary::chat::ChatFailure(tessary::chat::ChatError::badReply("request")));
    // The compiled text is parsed and written again only to set this key.
    value->as_object()["actionName"] = JsonValue("Make Rough Reel");
    auto bytes = platform::write_json(*value, platform::JsonStyle::compact);
    if (!bytes) return std::unexpected(failed("The rough reel couldn’t be made.", bytes.error().message));
    return Planned{std::move(*bytes), std::move(message)};
}

std::string summary(std::string_view message) {
    // For "x: kept 3 sentence(s); dropped 2 earlier take(s)" group 1 is 3 and group 2 is 2;
    // without the dropped part group 2 stays unmatched. The search takes the first such phrase
    // anywhere in the message.
    static const std::regex kKept(R"(: kept (\d+) sentence\(s\)(?:; dropped (\d+) earlier take\(s\))?)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(message.begin(), message.end(), match, kKept)) return "Rough reel added";
    const std::optional<std::uint64_t> kept = decimal(std::string_view(match[1].first, match[1].second));
    if (!kept) return "Rough reel added";
    // A dropped count that is absent or too large reads as 0 and just leaves the takes out of the
    // line, whereas an unreadable kept count falls back to the bare sentence.
    const std::uint64_t dropped =
        match[2].matched ? decimal(std::string_view(match[2].first, match[2].second)).value_or(0) : 0;
    std::string text =
        "Rough reel added: " + (*kept == 1 ? std::string("1 sentence") : std::to_string(*kept) + " sentences") +
        " kept";
    if (dropped < 1) return text;
    return text + ", " + (dropped == 1 ? std::string("1 earlier take") : std::to_string(dropped) + " earlier takes") +
           " left out";
}

}  // namespace tessary::app::RoughReel
