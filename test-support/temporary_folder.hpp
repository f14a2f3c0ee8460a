#pragma once

#include <filesystem>
#include <string_view>

namespace tessary::test_support {

// Where a temporary folder is made: the system's temporary folder, or memory (/dev/shm when there is one) for
// tests that flush many small files, where only the disk's own flushing would cost time.
enum class FolderPlace { temporary, memory };

// A fresh folder of one test (mkdtemp, so parallel test programs never share one), removed with everything in
// it when dropped, after giving the owner back every permission a test may have taken away. Aborts when no
// folder can be made: no test can run without one.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "tessary-test", FolderPlace place = FolderPlace::temporary);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    // The folder's canonical path.
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // Writes a file below the folder (creating missing folders) and gives its path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;

private:
    std::filesystem::path m_path;
};

}  // namespace tessary::test_support
