#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace tessary::model_store {

// An older application's private model folder, described by what it may hold, and removed only when it
// holds exactly that: known files no larger than their known sizes, folders of download resume data and
// staging folders named by UUIDs. Anything else leaves the folder alone and says why.
class LegacyModelDirectory {
public:
    // What a removal attempt came to.
    struct Outcome {
        enum class Kind { removed, kept, absent };
        Kind kind = Kind::absent;
        int64_t bytes = 0;   // removed: the sizes of every file it held
        std::string reason;  // kept: why

        [[nodiscard]] static Outcome removed(int64_t bytes) { return {Kind::removed, bytes, {}}; }
        [[nodiscard]] static Outcome kept(std::string reason) { return {Kind::kept, 0, std::move(reason)}; }
        [[nodiscard]] static Outcome absent() { return {}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // Stores the values (the parent in standard form); checks nothing.
    LegacyModelDirectory(const std::filesystem::path& parent, std::string name, std::map<std::string, int64_t> files,
                         std::set<std::string> fileDirectories, std::set<std::string> stagingDirectories,
                         std::set<std::string> stagingFiles);

    [[nodiscard]] const std::filesystem::path& parent() const noexcept { return m_parent; }
    [[nodiscard]] const std::string& name() const noexcept { return m_name; }
    [[nodiscard]] const std::map<std::string, int64_t>& files() const noexcept { return m_files; }
    [[nodiscard]] const std::set<std::string>& fileDirectories() const noexcept { return m_fileDirectories; }
    [[nodiscard]] const std::set<std::string>& stagingDirectories() const noexcept { return m_stagingDirectories; }
    [[nodiscard]] const std::set<std::string>& stagingFiles() const noexcept { return m_stagingFiles; }
    [[nodiscard]] std::filesystem::path directory() const { return m_parent / m_name; }

    // Examines the folder and removes it (through a hidden "." + name + ".removing-<UUID>" name) when it
    // matches; then removes the parent when it is left empty (or holds only ".DS_Store"). Never fails
    // otherwise: every refusal or failure is `kept` with its reason. Blocks on file-system work.
    [[nodiscard]] Outcome removeIfExactMatch() const;

    friend bool operator==(const LegacyModelDirectory&, const LegacyModelDirectory&) = default;

private:
    std::filesystem::path m_parent;
    std::string m_name;
    std::map<std::string, int64_t> m_files;
    std::set<std::string> m_fileDirectories;
    std::set<std::string> m_stagingDirectories;
    std::set<std::string> m_stagingFiles;
};

}  // namespace tessary::model_store
