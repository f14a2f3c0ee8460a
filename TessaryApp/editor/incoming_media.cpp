#include "TessaryApp/editor/incoming_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "TessaryProject/adopted_copies.hpp"
#include "base/try.hpp"
#include "platform/open_file.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::editor {

namespace fs = std::filesystem;

namespace {

bool is_media(const fs::path& path) {
    static constexpr std::array<std::string_view, 10> kExtensions{".mov",  ".qt",  ".mp4",  ".m4v",  ".jpg",
                                                                  ".jpeg", ".png", ".heic", ".heif", ".insv"};
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return std::ranges::find(kExtensions, extension) != kExtensions.end();
}

bool is_project(const fs::path& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) return false;
    return path.extension() == ".tessary" || fs::exists(path / "project.json", error);
}

}  // namespace

IncomingMedia classify_incoming(const std::vector<std::string>& paths) {
    IncomingMedia incoming;
    for (const std::string& path : paths) {
        if (is_media(path)) incoming.items.push_back(path);
        if (is_project(path)) incoming.projects.push_back(path);
    }
    return incoming;
}

std::vector<std::string> file_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--project" || argument == "--defaults-suite") {
            ++i;  // the option's value is not a hand-in
            continue;
        }
        if (argument.starts_with("-")) continue;
        files.push_back(argument);
    }
    return files;
}

// --- The incoming folder -------------------------------------------------------------------------------------------

namespace {

OperationError errno_failure(int error, std::string message) {
    return OperationError{std::nullopt, std::move(message), {PlatformError{kPosixErrorDomain, error}}};
}

// "Talk.png", then "Talk 2.png", "Talk 3.png", ...
std::string candidate_name(const fs::path& name, std::uint64_t attempt) {
    if (attempt == 1) return name.string();
    return name.stem().string() + " " + std::to_string(attempt) + name.extension().string();
}

// The first candidate name that nothing in the folder takes; a link counts as taken, wherever it leads.
std::string available_name(int folder, const fs::path& name) {
    for (std::uint64_t attempt = 1;; ++attempt) {
        std::string candidate = candidate_name(name, attempt);
        struct stat status {};
        // Missing is free; a name that cannot be looked up is used for its use to report why.
        if (::fstatat(folder, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return candidate;
    }
}

// Makes a new file in the folder under a free name, never replacing one; its descriptor and the name taken.
IncomingResult<std::pair<platform::UniqueFd, std::string>> create_free(int folder, const fs::path& name, mode_t mode,
                                                                       const char* message) {
    for (;;) {
        std::string taken = available_name(folder, name);
        platform::UniqueFd fd(
            ::openat(folder, taken.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() >= 0) return std::pair{std::move(fd), std::move(taken)};
        if (errno != EEXIST) return std::unexpected(errno_failure(errno, message));
        // taken since it was looked up: the next look skips it
    }
}

// Where the incoming folder lives, links not resolved: the runtime folder's when the desktop gives one.
struct IncomingPlace {
    fs::path base;                // made by someone else (the runtime folder), or made here (/tmp/tessary-<uid>)
    std::vector<fs::path> owned;  // the folders this editor makes and checks, outermost first
};

IncomingPlace incoming_place() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        const fs::path base(runtime);
        return {base, {base / "tessary", base / "tessary" / "incoming"}};
    }
    const fs::path own = fs::path("/tmp") / ("tessary-" + std::to_string(::getuid()));
    return {"/tmp", {own, own / "incoming"}};
}

// A real folder (not a link) owned by this user and closed to everyone else.
bool private_folder(const fs::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

// The resolved incoming folder if it exists; nothing otherwise (nothing is made).
std::optional<fs::path> existing_incoming() {
    const IncomingPlace place = incoming_place();
    for (const fs::path& folder : place.owned)
        if (!private_folder(folder)) return std::nullopt;
    return resolved(place.owned.back());
}

bool inside(const fs::path& file, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    return file.string().starts_with(prefix) && file.string().size() > prefix.size();
}

// Runs `act` with the descriptor of the folder holding `file` and its name, reached from the incoming folder
// one component at a time without following a link; false when the walk fails.
bool at_parent_in(const fs::path& incoming, const fs::path& file,
                  const std::function<void(int folder, const std::string& name)>& act) {
    const fs::path relative = file.lexically_relative(incoming);
    std::vector<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    if (parts.empty() || parts.front() == "..") return false;
    platform::UniqueFd folder(::open(incoming.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        platform::UniqueFd next(
            ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return false;
        folder = std::move(next);
    }
    act(folder.get(), parts.back());
    return true;
}

// Removes the folder of a received file once it is empty, unless it is the incoming folder itself.
void prune_folder(const fs::path& incoming, const fs::path& folder) {
    if (!inside(folder, incoming)) return;
    (void)at_parent_in(incoming, folder, [](int parent, const std::string& name) {
        (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);  // fails, as wanted, while anything is left
    });
}

}  // namespace

std::string pasted_image_name(std::chrono::system_clock::time_point when, std::string_view extension) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    // Numbers only, so the text is the same in every language.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d at %H.%M.%S", &local);
    return "Pasted Image " + std::string(stamp, length) + "." + std::string(extension);
}

fs::path available_path(const fs::path& name, const fs::path& folder) {
    platform::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) return folder / name;  // nothing can be in a folder that is not there
    return folder / available_name(opened.get(), name);
}

IncomingResult<fs::path> incoming_folder() {
    const IncomingPlace place = incoming_place();
    for (const fs::path& folder : place.owned) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(errno_failure(errno, "The folder for incoming media couldn’t be made."));
        if (!private_folder(folder))
            return std::unexpected(errno_failure(EPERM, "The folder for incoming media isn’t private."));
    }
    std::optional<fs::path> folder = resolved(place.owned.back());
    if (!folder) return std::unexpected(errno_failure(ENOENT, "The folder for incoming media couldn’t be made."));
    return *folder;
}

bool lies_in_incoming(const fs::path& file) {
    const std::optional<fs::path> incoming = existing_incoming();
    const std::optional<fs::path> path = resolved(file);
    return incoming && path && inside(*path, *incoming);
}

IncomingResult<std::vector<fs::path>> receive_items(const IncomingMedia& incoming,
                                                    std::chrono::system_clock::time_point when) {
    std::vector<fs::path> received(incoming.items.begin(), incoming.items.end());
    if (incoming.images.empty()) return received;
    const fs::path folder = TRY(incoming_folder());
    std::vector<fs::path> written;
    auto fail = [&](int error) {
        for (const fs::path& file : written) remove_received_file(file);
        return std::unexpected(errno_failure(error, "The pasted picture couldn’t be saved."));
    };
    for (const PastedImage& image : incoming.images) {
        std::string pattern = (folder / "paste-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return fail(errno);
        platform::UniqueFd delivery(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (delivery.get() < 0) {
            const int error = errno;
            prune_folder(folder, pattern);
            return fail(error);
        }
        auto created = create_free(delivery.get(), pasted_image_name(when, image.extension), 0600,
                                   "The pasted picture couldn’t be saved.");
        if (!created) {
            prune_folder(folder, pattern);
            return fail(int(created.error().chain.front().code));
        }
        platform::UniqueFd fd = std::move(created->first);
        const fs::path file = fs::path(pattern) / created->second;
        written.push_back(file);
        if (auto wrote = platform::write_all(fd.get(), image.bytes.data(), image.bytes.size(), file); !wrote)
            return fail(wrote.error().code);
        if (auto closed = platform::close_file(std::move(fd), file); !closed) return fail(closed.error().code);
        received.push_back(file);
    }
    return received;
}

void remove_received_file(const fs::path& file) {
    const std::optional<fs::path> incoming = existing_incoming();
    const std::optional<fs::path> path = resolved(file);
    if (!incoming || !path || !inside(*path, *incoming)) return;
    (void)at_parent_in(*incoming, *path, [](int folder, const std::string& name) {
        (void)::unlinkat(folder, name.c_str(), 0);  // a link there is removed itself, never its target
    });
    prune_folder(*incoming, path->parent_path());
}

// --- Adoption ----------------------------------------------------------------------------------------------------

namespace {

// Copies a file of another file system into the assets folder under a free name; the name taken.
IncomingResult<std::string> copy_into(int assets, const fs::path& source, const fs::path& name) {
    platform::UniqueFd from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0) return std::unexpected(errno_failure(errno, "The received file couldn’t be read."));
    auto [to, taken] = TRY(create_free(assets, name, 0644, "The file couldn’t be added to assets."));
    auto failed = [&](int error) {
        (void)::unlinkat(assets, taken.c_str(), 0);
        return std::unexpected(errno_failure(error, "The file couldn’t be added to assets."));
    };
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(from.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return failed(errno);
        if (count == 0) break;
        if (auto wrote = platform::write_all(to.get(), buffer, std::size_t(count), taken); !wrote)
            return failed(wrote.error().code);
    }
    if (::fsync(to.get()) != 0) return failed(errno);
    if (auto closed = platform::close_file(std::move(to), taken); !closed) return failed(closed.error().code);
    return taken;
}

// Moves a file into the assets folder under a free name, never replacing one; the name taken.
IncomingResult<std::string> move_into(int assets, const fs::path& source, const fs::path& name) {
    for (;;) {
        const std::string taken = available_name(assets, name);
        if (::renameat2(AT_FDCWD, source.c_str(), assets, taken.c_str(), RENAME_NOREPLACE) == 0) return taken;
        if (errno == EEXIST) continue;  // taken since it was looked up: the next look skips it
        if (errno == EXDEV) {
            std::string copied = TRY(copy_into(assets, source, name));
            remove_received_file(source);
            return copied;
        }
        return std::unexpected(errno_failure(errno, "The file couldn’t be added to assets."));
    }
}

}  // namespace

IncomingResult<std::vector<fs::path>> adopt(const std::vector<fs::path>& files, const fs::path& projectFolder,
                                            const std::string& projectID) {
    std::vector<fs::path> adopted;
    const std::optional<fs::path> incoming = existing_incoming();
    const fs::path assetsFolder = projectFolder / "assets";
    for (const fs::path& file : files) {
        const std::optional<fs::path> source = resolved(file);
        if (!incoming || !source || !inside(*source, *incoming)) {
            adopted.push_back(file);
            continue;
        }
        std::error_code made;
        fs::create_directories(assetsFolder, made);
        if (made) return std::unexpected(errno_failure(made.value(), "The assets folder couldn’t be made."));
        platform::UniqueFd assets(::open(assetsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (assets.get() < 0) return std::unexpected(errno_failure(errno, "The assets folder couldn’t be opened."));
        const std::string name = TRY(move_into(assets.get(), *source, source->filename()));
        prune_folder(*incoming, source->parent_path());
        if (platform::UniqueFd copy(::openat(assets.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            copy.get() >= 0)
            (void)project::AdoptedCopy::mark(copy.get(), projectID);  // an unmarked copy is only never cleaned up
        adopted.push_back(assetsFolder / name);
    }
    return adopted;
}

void remove_unused_copies(const std::vector<fs::path>& copies, const model::Snapshot& snapshot,
                          const fs::path& projectFolder) {
    std::set<fs::path> used;
    for (const model::Asset& asset : snapshot.project.assets) {
        auto path = asset.locator.resolve(projectFolder);
        if (!path) continue;
        used.insert(resolved(*path).value_or(*path));
    }
    const std::optional<fs::path> assets = resolved(projectFolder / "assets");
    if (!assets) return;
    for (const fs::path& copy : copies) {
        const std::optional<fs::path> path = resolved(copy);
        if (!path || used.contains(*path) || path->parent_path() != *assets) continue;
        platform::UniqueFd folder(::open(assets->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) return;
        const std::string name = path->filename().string();
        platform::UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() < 0 || !project::AdoptedCopy::isMarked(file.get(), snapshot.project.id)) continue;
        (void)::unlinkat(folder.get(), name.c_str(), 0);  // a copy that stays is only wasted space
    }
}

}  // namespace tessary::editor
