#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "TessaryApp/editor/incoming_media.hpp"

namespace tessary::editor {

// Media handed in for an import and received (pasted pictures written out, files another program handed over
// moved in) but not adopted by a project yet: what still lies in the incoming folder is removed when the last
// holder lets go, so a run given up on any path (a cancelled panel, a failed project, a closed window) leaves
// nothing behind.
class ReceivedMedia {
public:
    explicit ReceivedMedia(std::vector<std::filesystem::path> files);
    ~ReceivedMedia();
    ReceivedMedia(const ReceivedMedia&) = delete;
    ReceivedMedia& operator=(const ReceivedMedia&) = delete;
    [[nodiscard]] const std::vector<std::filesystem::path>& files() const { return m_files; }
    // Moves the files into the project folder; the files to import and, among them, the copies the project
    // adopted (removed again by a failed import). Nothing is left to remove afterwards.
    struct Adopted {
        std::vector<std::filesystem::path> files;
        std::vector<std::filesystem::path> copies;
    };
    [[nodiscard]] IncomingResult<Adopted> adopt(const std::filesystem::path& projectFolder,
                                                const std::string& projectID);

private:
    std::vector<std::filesystem::path> m_files;
    std::vector<std::filesystem::path> m_arrived;  // those in the incoming folder, until adopted
};

}  // namespace tessary::editor
