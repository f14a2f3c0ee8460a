#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::project {

// The error of the project layer: a stable snake_case code for programs and one complete English sentence
// for people, shown unchanged wherever the error is described. What went wrong where (a path, the system's
// error number, a reader's complaint) travels beside it in `detail`, for logs only.
struct StoreError {
    std::string code;
    std::string message;
    std::string detail = {};
    // The file or folder a refusal is about, as its caller named it (empty when it concerns none): shown beside
    // the sentence, so that a refusal among many files says which.
    std::string file = {};

    // The message followed by the detail in brackets when there is one: the line a log shows.
    [[nodiscard]] std::string log_line() const;

    friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <class T> using Result = std::expected<T, StoreError>;

// The three ways the project's folder itself refuses the store, each told with why and what to do: the folder
// may not be written (read-only, or not this user's to change), its disk is full, or it is gone (moved, renamed,
// deleted, its disk removed). Import and export refusals word the same causes for the file they concern.
enum class FolderTrouble { readOnly, diskFull, missing };
// Which of them a system error number names (EROFS, EACCES, EPERM; ENOSPC, EDQUOT; ENOENT, ENOTDIR, ESTALE) for a
// file the store makes or changes in the project folder; none for any other.
[[nodiscard]] std::optional<FolderTrouble> folderTrouble(int errorNumber) noexcept;
// When the store met it: opening the project, or saving a change to it.
enum class FolderMoment { opening, saving };
// "read_only_folder", "disk_full" or "missing_folder" with the sentence for the moment; `detail` for logs only.
[[nodiscard]] StoreError folderError(FolderTrouble trouble, FolderMoment moment, std::string detail = {});
// `error` worded for the opening of a project when it is one of the folder's refusals (an opening makes the
// writes every transaction makes), unchanged otherwise.
[[nodiscard]] StoreError asOpening(StoreError error);

// The digest string of a byte string: its SHA-256 as 64 lowercase hexadecimal digits. Never fails.
[[nodiscard]] std::string digest(std::string_view bytes);

// Whether the text is exactly 64 bytes of 0-9 and a-f (upper-case hexadecimal fails).
[[nodiscard]] bool isDigestString(std::string_view text) noexcept;

}  // namespace tessary::project
