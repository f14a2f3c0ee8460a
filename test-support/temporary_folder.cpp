/*
 * Makes a uniquely named folder under the chosen base and deletes its whole tree on destruction,
 * first restoring the permissions that deletion needs.
 */
#include "test-support/temporary_folder.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "test-support/files.hpp"

namespace tessary::test_support {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder(std::string_view prefix, FolderPlace place) {
    std::error_code error;
    const fs::path base = place == FolderPlace::memory && fs::is_directory("/dev/shm", error)
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    // mkdtemp overwrites the six X in place, so the pattern is a writable string and afterwards
    // holds the real name.
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m_path = fs::canonical(pattern, error);
    if (error) std::abort();
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;  // best effort: a test that failed half-way may have left anything behind
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // This runs before the increment that descends into the folder, so a locked one can be
        // opened by then. Symbolic links are passed over because fs::permissions would follow them
        // and change the target.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(m_path, fs::perms::owner_all, ignored);
    fs::remove_all(m_path, ignored);
}

fs::path TemporaryFolder::write(const fs::path& relative, std::string_view bytes) const {
    const fs::path path = m_path / relative;
    write_file(path, bytes);
    return path;
}

}  // namespace tessary::test_support
