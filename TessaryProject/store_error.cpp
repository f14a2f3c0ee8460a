/*
 * Builds and rewords the project layer's errors, and makes and checks its digest strings. A system
 * error number becomes a FolderTrouble, which picks a row of one table; that row gives the code
 * and the sentence for opening or saving. An error already worded for saving can be turned into
 * its opening form later, because its code leads back to the same row.
 */
#include "TessaryProject/store_error.hpp"

#include <cerrno>

#include "base/hex.hpp"
#include "platform/sha256.hpp"

namespace tessary::project {

std::string StoreError::log_line() const {
    std::string line = code + ": " + message;
    if (!detail.empty()) line += " [" + detail + "]";
    return line;
}

// Any number outside the three groups, zero included, gives nullopt, so the caller must word that
// failure itself.
std::optional<FolderTrouble> folderTrouble(int errorNumber) noexcept {
    switch (errorNumber) {
    case EROFS:
    case EACCES:
    case EPERM: return FolderTrouble::readOnly;
    case ENOSPC:
    case EDQUOT: return FolderTrouble::diskFull;
    case ENOENT:
    case ENOTDIR:
    case ESTALE: return FolderTrouble::missing;
    default: return std::nullopt;
    }
}

namespace {

// Each refusal of the folder, in the order of FolderTrouble: its code, and its sentences on opening and on saving.
struct FolderSentences {
    const char* code;
    const char* opening;
    const char* saving;
};

// The codes are also matched as text, by asOpening here and by interrupted in store_commit.cpp, so
// a code changed here must change there too.
constexpr FolderSentences kFolderSentences[] = {
    {"read_only_folder",
     "Tessary can’t open this project because its folder is read-only. Make the folder writable, or copy the project "
     "to a folder you can change, then open it again.",
     "Tessary can’t save to this project because its folder is read-only. Make the folder writable, then try again."},
    {"disk_full", "Tessary can’t open this project because its disk is full. Free some space, then open it again.",
     "Tessary can’t save to this project because its disk is full. Free some space, then try again."},
    {"missing_folder",
     "Tessary can’t find this project’s folder. It may have been moved, renamed or deleted; open it from where it is "
     "now.",
     "Tessary can’t save to this project because its folder is gone. Put it back where it was, or open it again from "
     "where it is now."},
};

}  // namespace

StoreError folderError(FolderTrouble trouble, FolderMoment moment, std::string detail) {
    // The enumerator is the index: diskFull is 1 and picks the second row. A new enumerator needs
    // its row at the same place, or this reads past the table.
    const FolderSentences& sentences = kFolderSentences[static_cast<int>(trouble)];
    return StoreError{sentences.code, moment == FolderMoment::opening ? sentences.opening : sentences.saving,
                      std::move(detail)};
}

StoreError asOpening(StoreError error) {
    // Matches on the code alone and keeps the detail, so an error already worded for opening comes
    // out with the same sentence.
    for (const FolderSentences& sentences : kFolderSentences)
        if (error.code == sentences.code) return StoreError{sentences.code, sentences.opening, std::move(error.detail)};
    return error;
}

std::string digest(std::string_view bytes) { return platform::sha256_hex(bytes); }

bool isDigestString(std::string_view text) noexcept { return hex::is_lower_hex(text, 64); }

}  // namespace tessary::project
