/*
 * Holds a list of files and deletes those that arrived through the incoming folder when it is
 * destroyed, unless adopt() has first handed them to a project.
 */
#include "TessaryApp/editor/received_media.hpp"

#include <algorithm>
#include <utility>

namespace tessary::editor {

namespace fs = std::filesystem;

ReceivedMedia::ReceivedMedia(std::vector<fs::path> files) : m_files(std::move(files)) {
    for (const fs::path& file : m_files)
        if (lies_in_incoming(file)) m_arrived.push_back(file);
}

ReceivedMedia::~ReceivedMedia() {
    for (const fs::path& file : m_arrived) remove_received_file(file);
}

IncomingResult<ReceivedMedia::Adopted> ReceivedMedia::adopt(const fs::path& projectFolder,
                                                            const std::string& projectID) {
    // On failure what was not moved yet is still in the incoming folder, and goes with this holder.
    auto adopted = editor::adopt(m_files, projectFolder, projectID);
    if (!adopted) return std::unexpected(std::move(adopted).error());
    // Results pair with m_files by index: if only the second of two files had arrived, copies
    // holds just the second adopted path.
    std::vector<fs::path> copies;
    for (std::size_t i = 0; i < adopted->size(); ++i)
        if (std::ranges::find(m_arrived, m_files[i]) != m_arrived.end()) copies.push_back((*adopted)[i]);
    // Leaves the destructor nothing to delete; the loop above still needs the list, so this comes
    // after it.
    m_arrived.clear();
    return Adopted{std::move(*adopted), std::move(copies)};
}

}  // namespace tessary::editor
