/*
 * Maps a command to its wire word and back through the one table kCommandWords, and groups kinds
 * into metadata and history.
 */
#include "editcore/core/edit/command.hpp"

namespace tessary::edit {

std::string_view Command::kind_word() const { return kCommandWords[value.index()]; }

bool Command::is_metadata() const {
    return holds<RegisterAsset>() || holds<AttachTranscript>() || holds<IdentifyAsset>() || holds<RelinkAsset>();
}

bool Command::is_history() const { return holds<Undo>() || holds<Redo>(); }

std::optional<std::size_t> command_kind_index(std::string_view word) {
    // The match is exact, so a different letter case finds nothing.
    for (std::size_t index = 0; index < kCommandWords.size(); ++index) {
        if (kCommandWords[index] == word) return index;
    }
    return std::nullopt;
}

}  // namespace tessary::edit
