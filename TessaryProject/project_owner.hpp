#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "TessaryProject/store_error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::project {

// The token of owning a project folder in this process: an exclusive advisory lock (flock) on
// .tessary/owner.lock, held through an open descriptor, so the system frees it when the process ends whether
// or not close() ran. A second owner of the same folder fails in this process exactly as in another one.
class ProjectOwner {
public:
    // Takes ownership; blocks on file-system calls, so the editor runs it off the main thread. With `create` the
    // folder and its parents are made first; without it the folder must look like a project. Errors:
    // missing_project, project_owned ("This project is open in another Tessary process."), owner_lock,
    // unsafe_path; a failure to create a folder passes the file system's error through (file_error).
    [[nodiscard]] static Result<std::unique_ptr<ProjectOwner>> acquire(const std::filesystem::path& directory,
                                                                       bool create);

    ProjectOwner(const ProjectOwner&) = delete;
    ProjectOwner& operator=(const ProjectOwner&) = delete;
    ~ProjectOwner() { close(); }

    // Releases the lock and closes the file; later calls do nothing.
    void close() noexcept;
    // Whether the lock is still held.
    [[nodiscard]] bool isHeld() const;
    // The project folder, standardised and with symbolic links resolved.
    [[nodiscard]] const std::filesystem::path& directory() const { return m_directory; }

private:
    ProjectOwner(std::filesystem::path directory, platform::UniqueFd descriptor)
        : m_directory(std::move(directory)), m_descriptor(std::move(descriptor)) {}

    std::filesystem::path m_directory;
    mutable std::mutex m_lock;        // guards m_descriptor
    platform::UniqueFd m_descriptor;  // the locked owner.lock; closed once released
};

}  // namespace tessary::project
