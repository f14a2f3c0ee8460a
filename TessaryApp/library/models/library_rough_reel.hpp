#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TessaryApp/core/chat/chat_error.hpp"
#include "TessaryProject/library/library_item.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/project.hpp"

// Make Rough Reel: which library videos go into a first cut, in which order, the edit core's request that adds
// them to the end of the reel, and the line that sums up what it kept.
namespace tessary::app::RoughReel {

// What the planning step heard from the edit core; read once the edit is applied.
struct Reply {
    std::string message;
};

// The edit core made no change: its step message says why.
struct NothingAdded {
    std::string message;
    [[nodiscard]] const std::string& description() const { return message; }
    friend bool operator==(const NothingAdded&, const NothingAdded&) = default;
};

// The videos for a reel in order, or the sentence that says why there are none.
struct Sources {
    std::vector<std::string> assetIDs;
    std::optional<std::string> refusal;
    friend bool operator==(const Sources&, const Sources&) = default;
};

// Whether the pane can put a source on the reel (not a camera original, its file neither missing nor changed).
using Placeable = std::function<bool(const std::string& assetID)>;

inline constexpr const char* kToolTip =
    "Adds the videos to the end of the reel trimmed to their speech, keeping the last take of each line, without "
    "filler words or dead air";

// Why one library item cannot go into a reel; none when it can. Reads the project's own record of the asset
// when it has one; a video without words in its newest transcript has no speech.
[[nodiscard]] std::optional<std::string> refusal(const project::LibraryItem& item, const model::Project& project,
                                                 const Placeable& placeable);

// The sources for the chosen video (`chosen`), or for the whole library: the usable videos not yet on the reel,
// dated ones first by capture date, the rest in pane order. Without a project: "Open a project first".
[[nodiscard]] Sources sources(const std::vector<project::LibraryItem>& items, const model::Project* project,
                              const std::optional<std::string>& chosen, const Placeable& placeable);

// A failure of the request: the store's error ("rough_reel_failed"), nothing added, or the chat layer's.
using Failure = std::variant<project::StoreError, NothingAdded, tessary::chat::ChatFailure>;

// The edit request and the step message.
struct Planned {
    std::string request;
    std::string message;
};

// Compiles make_rough_reel over the sources for the project with the library's signals; the request carries
// "actionName" "Make Rough Reel". Runs the edit core: call it off the main thread.
[[nodiscard]] std::expected<Planned, Failure> request(const std::vector<std::string>& sources,
                                                      const model::Project& project);

// "Rough reel added", with the sentences kept and the earlier takes left out when the message says them.
[[nodiscard]] std::string summary(std::string_view message);

}  // namespace tessary::app::RoughReel
