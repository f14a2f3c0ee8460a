#include "TessaryProject/library/library_cache_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/try.hpp"
#include "platform/bounded_read.hpp"
#include "platform/open_file.hpp"
#include "platform/random_uuid.hpp"

namespace tessary::project {

namespace {

StoreError unsafe_path(std::string detail) {
    return StoreError{"unsafe_path", "The library index must remain inside this project.", std::move(detail)};
}

StoreError cache_failure(std::string detail) {
    return StoreError{"library_cache", "The library index folder could not be created.", std::move(detail)};
}

std::string describe(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

// One component below an open folder, made when missing and opened as a folder without following a link.
Result<platform::UniqueFd> open_component(int parent, const std::string& name, const std::filesystem::path& path) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(cache_failure(describe(path.string(), errno)));
    platform::UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.is_open()) {
        // A link, a file or anything else that is not a real folder; only a folder that vanished or cannot be
        // entered is a failure of the cache itself.
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) return std::unexpected(unsafe_path(describe(path.string(), error)));
        return std::unexpected(cache_failure(describe(path.string(), error)));
    }
    return folder;
}

}  // namespace

Result<LibraryCacheFolder> LibraryCacheFolder::prepare(const std::filesystem::path& projectRoot, std::string_view key) {
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string_view::npos)
        return std::unexpected(unsafe_path("cache key is not one folder name"));
    platform::UniqueFd folder(::open(projectRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.is_open()) return std::unexpected(unsafe_path(describe(projectRoot.string(), errno)));
    std::filesystem::path path = projectRoot;
    for (const std::string& name :
         {std::string(".tessary"), std::string("cache"), std::string("library"), std::string(key)}) {
        path /= name;
        folder = TRY(open_component(folder.get(), name, path));
    }
    return LibraryCacheFolder(std::move(path), std::move(folder));
}

Result<std::optional<std::string>> LibraryCacheFolder::read(std::string_view name, std::size_t limit) const {
    const std::string file(name);
    platform::UniqueFd fd(::openat(m_folder.get(), file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(StoreError{"library_cache", "The library index could not be opened safely.",
                                          describe((m_path / file).string(), errno)});
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > limit)
        return std::nullopt;
    auto bytes = platform::read_bounded(fd.get(), limit + 1, m_path / file);
    if (!bytes)
        return std::unexpected(
            StoreError{"read_failed", "The library index could not be read.", bytes.error().message()});
    if (bytes->size() > limit) return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::string> LibraryCacheFolder::read_if_sound(std::string_view name, std::size_t limit) const {
    auto bytes = read(name, limit);
    if (!bytes) return std::nullopt;  // a record that cannot be trusted is one to make again
    return std::move(*bytes);
}

namespace {

// A temporary record of the held folder, removed unless it became the record.
class TemporaryRecord {
public:
    TemporaryRecord(int folder, std::string name) : m_folder(folder), m_name(std::move(name)) {}
    TemporaryRecord(const TemporaryRecord&) = delete;
    TemporaryRecord& operator=(const TemporaryRecord&) = delete;
    ~TemporaryRecord() {
        // The write's own failure is the one worth reporting: a failed removal adds nothing to it.
        if (!m_name.empty()) (void)::unlinkat(m_folder, m_name.c_str(), 0);
    }
    [[nodiscard]] const std::string& name() const noexcept { return m_name; }
    void renamed() noexcept { m_name.clear(); }

private:
    int m_folder;
    std::string m_name;
};

}  // namespace

Result<void> LibraryCacheFolder::write(std::string_view name, std::string_view bytes, std::size_t limit) const {
    if (bytes.size() > limit)
        return std::unexpected(StoreError{"library_limit", "Source analysis exceeded its storage limit."});
    const std::string file(name);
    const std::filesystem::path target = m_path / file;
    // Every reader checks a record's key, form and size, and a lost record only means analysing again: so it is
    // replaced atomically but not forced to disk (a crash leaves the old record, the new one or one that reads
    // as absent), and a source costs no flushes. All of it happens relative to the held folder, never by path.
    struct stat status {};
    if (::fstatat(m_folder.get(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode))
            return std::unexpected(StoreError{
                "unsafe_path", "Project files must be ordinary files, not links or directories.", target.string()});
    } else if (errno != ENOENT) {
        return std::unexpected(
            StoreError{"read_failed", "The project file could not be inspected.", describe(target.string(), errno)});
    }
    TemporaryRecord temporary(m_folder.get(), "." + file + "." + platform::random_uuid() + ".tmp");
    platform::UniqueFd out(
        ::openat(m_folder.get(), temporary.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.is_open()) {
        const int error = errno;
        temporary.renamed();  // not made: nothing of ours to remove
        return std::unexpected(StoreError{"write_failed",
                                          "Could not write the project. Check free space and folder access.",
                                          describe(target.string(), error)});
    }
    const auto written = platform::write_all(out.get(), bytes.data(), bytes.size(), target);
    const auto closed = platform::close_file(std::move(out), target);
    if (!written || !closed)
        return std::unexpected(StoreError{"write_failed", "The project could not be saved. Check available disk space.",
                                          (!written ? written.error() : closed.error()).message()});
    if (::renameat(m_folder.get(), temporary.name().c_str(), m_folder.get(), file.c_str()) != 0)
        return std::unexpected(StoreError{"write_failed",
                                          "The project could not be saved safely. Your previous version is intact.",
                                          describe(target.string(), errno)});
    temporary.renamed();
    return {};
}

std::optional<LibraryCacheFolder> LibraryCacheFolder::existing(const std::filesystem::path& projectRoot,
                                                               std::string_view key) {
    struct stat status {};
    const std::filesystem::path path = projectRoot / ".tessary" / "cache" / "library" / key;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    auto folder = prepare(projectRoot, key);
    if (!folder) return std::nullopt;
    return std::move(*folder);
}

}  // namespace tessary::project
