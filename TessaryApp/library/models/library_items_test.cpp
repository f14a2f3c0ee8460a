/*
 * Checks the caption lines and the reconcile rule through tables of cases, each pairing one input
 * with the exact result wanted. Both tests build their rows with the same helper and run each case
 * by itself under its name, so a failure tells which rule broke. The caption cases compare whole
 * sentences, so a change of wording in the notice or status texts shows here too.
 */
#include "TessaryApp/library/models/library_items.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// `hashed` false leaves the content hash unset, which is how a source not yet identified looks to
// library_needs_reconcile. Only its presence counts there, so the filler value does not matter.
project::LibraryItem row(const std::string& id, std::string state, bool hashed = true) {
    project::LibraryItem item;
    item.asset.id = id;
    item.asset.name = id + ".mp4";
    if (hashed) item.asset.contentHash = std::string(64, 'a');
    item.state = std::move(state);
    return item;
}

// A transcription's line is its own fact: a failure says why and what mends it, never that the file's details
// could not be read, and captions in place need no line.
TEST(LibraryItems, TranscriptionLinesSayTheTranscriptionsOwnState) {
    // Takes the code before the message, the reverse of the order the struct is filled in, so that
    // a case can give a code and leave out the message.
    const auto status = [](std::string id, std::string state, std::optional<std::string> code = std::nullopt,
                           std::optional<std::string> message = std::nullopt) {
        return project::ImportStatus{std::move(id), std::move(state), std::move(message), std::move(code), {}};
    };
    struct Case {
        const char* name;
        project::ImportStatus status;
        std::optional<LibraryTranscription> want;
    };
    const Case cases[] = {
        {"no speech model yet", status("a", "failed", "speech_model_downloading", "No model"),
         LibraryTranscription{"Captions: No speech model is installed yet. Captions will appear once it’s ready.", true,
                              true}},
        {"the helper failed", status("a", "failed", "speech_failed", "helper crashed"),
         LibraryTranscription{"Captions: Couldn’t make captions for this clip", true, true}},
        {"several sound tracks: nothing to retry", status("a", "failed", "multiple_audio_tracks"),
         LibraryTranscription{"Captions: This clip has several sound tracks, so it can’t get captions", true, false}},
        {"a sentence that names the captions itself", status("a", "failed", "speech_unavailable"),
         LibraryTranscription{"Captions aren’t available. Reinstall Tessary, then retry.", true, true}},
        {"working", status("a", "transcribing"),
         LibraryTranscription{"Captions: Transcribing on this computer…", false, false}},
        {"no sound", status("a", "noAudio"), LibraryTranscription{"Captions: No audio in this clip", false, false}},
        {"a still has no sound to say", status("photo", "noAudio"), std::nullopt},
        {"captions in place", status("a", "complete"), std::nullopt},
        {"not a source of the library", status("elsewhere", "failed", "speech_failed"), std::nullopt},
    };
    std::vector<project::LibraryItem> rows{row("a", "ready"), row("photo", "ready")};
    // The kind is what sets the still apart: the same "noAudio" status gives a line for "a" and
    // none for "photo".
    rows[1].asset.kind = "image";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, LibraryTranscription> lines = library_transcriptions({c.status}, rows);
        // A nullopt `want` means that the map has no entry at all, not an entry with empty text.
        ASSERT_EQ(lines.contains(c.status.assetID), c.want.has_value());
        if (c.want) {
            EXPECT_EQ(lines.at(c.status.assetID), *c.want);
        }
    }
}

TEST(LibraryItems, ReconcileIsDueForIdentifiedSourcesStillQueuedOrNotFound) {
    struct Case {
        const char* name;
        project::LibraryItem row;
        bool due;
    };
    const Case cases[] = {
        {"queued", row("a", "queued"), true},
        {"missing", row("a", "missing"), true},
        {"changed", row("a", "sourceChanged"), true},
        {"queued before it is identified", row("a", "queued", false), false},
        {"ready", row("a", "ready"), false},
        {"failed waits for Retry", row("a", "failed"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A ready row stands in front, so a due case passes only when the search goes on past a
        // row that needs nothing.
        EXPECT_EQ(library_needs_reconcile({row("other", "ready"), c.row}), c.due);
    }
}

}  // namespace
}  // namespace tessary::app
