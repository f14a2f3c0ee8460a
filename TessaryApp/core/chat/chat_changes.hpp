#pragma once

#include "TessaryApp/core/chat/chat_error.hpp"
#include "project-model/core_session.hpp"
#include "project-model/project.hpp"
#include "project-model/snapshot.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::chat {

// What an edit changes between two snapshots of one project, counted for the sentence that tells the user.
struct ChatChanges {
    int cutWords = 0;
    int restoredWords = 0;
    int fixedCaptions = 0;
    int pauses = 0;
    int addedTexts = 0;
    int removedTexts = 0;
    int changedTexts = 0;
    int addedOverlays = 0;
    int removedOverlays = 0;
    int changedOverlays = 0;
    bool clips = false;
    bool title = false;
    bool captions = false;
    bool captionsOn = false;
    std::optional<std::string> format;
    std::set<std::string> atoms;
    double lengthBefore = 0;
    double lengthAfter = 0;
    int cutSentences = 0;
    int cutWordsInOtherSentences = 0;
    int cutPassages = 0;
    double cutStart = 0;
    double cutEnd = 0;
    bool cutFromStart = false;
    bool cutToEnd = false;

    // The counts between the snapshot before and the one after an edit. Pure; never fails.
    [[nodiscard]] static ChatChanges between(const model::Snapshot& before, const model::Snapshot& after);
    // The counts of a compiled edit request applied to a private copy of the project (a scratch edit-core
    // session, never the user's). The session's creation, snapshot or apply error passes unchanged.
    [[nodiscard]] static ChatResult<ChatChanges> preview(std::string_view request, const model::Project& project);
    // The same on a given private session (a fork of a plan's scratch session), which the request then changes.
    [[nodiscard]] static ChatResult<ChatChanges> previewOn(model::CoreSession& session, std::string_view request);
    // "Portrait 9:16", "Vertical 4:5", "Square 1:1", "Landscape 16:9", else "<width> × <height>".
    [[nodiscard]] static std::string formatLabel(int64_t width, int64_t height);

    // Each change as its (past, present) phrase pair, in order; `cut` is the object of the cut phrase, if any.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> phrases(const std::optional<std::string>& cut) const;
    // Where the cut speech lies ("from 0:05 to 0:12", "in 3 places between ..."), or none.
    [[nodiscard]] std::optional<std::string> cutRangeText() const;
    // The sentence after an edit: the past phrases (else the fallback) and, when the length changed by 0.05 s
    // or more, "Now <after>, was <before>.".
    [[nodiscard]] std::string summary(std::string_view fallback) const;

    friend bool operator==(const ChatChanges&, const ChatChanges&) = default;
};

// Seconds as "m:ss", rounded to whole seconds (halves away from zero; negative or not finite: 0).
[[nodiscard]] std::string clockText(double seconds);

}  // namespace tessary::chat
