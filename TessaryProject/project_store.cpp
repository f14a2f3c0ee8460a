/*
 * Opens or creates a project folder and builds the store from it. The path is resolved and checked
 * first; then, under the write lock, leftovers are cleared, an interrupted save is settled and
 * project.json is read or written for the first time. The edit-core session, its snapshot and the
 * digest all come from those same bytes, so the store starts out agreeing with the disk. A failing
 * step returns its error and no store is made.
 */
#include "TessaryProject/project_store.hpp"

#include <sys/stat.h>

#include <system_error>

#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/file_status.hpp"
#include "project-model/model_json.hpp"

namespace tessary::project {

namespace fs = std::filesystem;

namespace {

// Strips ASCII white space at both ends and keeps it inside: in " My Film \n" first is 1 and last
// is 7, giving the 7 characters "My Film". Blank text returns early, as substr would throw on
// npos.
std::string trim_white(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhite);
    return std::string(text.substr(first, last - first + 1));
}

// A new project named by the title, when the core accepts it; otherwise the untitled one is kept.
void apply_title(const std::optional<std::string>& title, const std::optional<fs::path>& library,
                 model::CoreSession& session, model::Snapshot& snapshot) {
    if (!title) return;
    const std::string trimmed = trim_white(*title);
    if (trimmed.empty() || trimmed == snapshot.project.title) return;
    model::Project titled = snapshot.project;
    titled.title = trimmed;
    auto text = model::jsonData(titled);
    if (!text) return;  // the title is a wish: creation goes on untitled
    auto named = model::CoreSession::create(*text, library);
    if (!named) return;
    auto named_snapshot = named->snapshot();
    if (!named_snapshot) return;
    // Both are replaced only after every step succeeded, so session and snapshot never describe
    // different projects.
    session = std::move(*named);
    snapshot = std::move(*named_snapshot);
}

}  // namespace

// Members are initialised in declaration order, m_diskHash before m_written; the hash is therefore
// copied before `opened` is moved from.
ProjectStore::ProjectStore(fs::path directory, std::optional<fs::path> libraryPath, model::CoreSession core,
                           model::Snapshot committed, WrittenFile opened)
    : m_directory(std::move(directory)),
      m_libraryPath(std::move(libraryPath)),
      m_core(std::move(core)),
      m_committed(std::make_shared<const model::Snapshot>(std::move(committed))),
      m_diskHash(opened.hash),
      m_written(std::move(opened)) {}

Result<ProjectStore> ProjectStore::open(const fs::path& directory, bool create, std::optional<std::string> title,
                                        std::optional<fs::path> libraryPath) {
    std::error_code error;
    fs::path dir = fs::absolute(directory, error).lexically_normal();
    if (create) {
        fs::create_directories(dir, error);
        if (error) return std::unexpected(StoreError{"file_error", "The project folder could not be created."});
    }
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0) {
        // errno is saved at once, before a later call can overwrite it.
        const int number = errno;
        if (number == ENOENT || number == ENOTDIR)
            return std::unexpected(folderError(FolderTrouble::missing, FolderMoment::opening, dir.string()));
        return std::unexpected(StoreError{"missing_project", "This project folder could not be found."});
    }
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(StoreError{"missing_project", "This project folder could not be found."});
    // canonical needs an existing path, hence its place after stat. From here on the folder is
    // known by its link-free path.
    dir = fs::canonical(dir, error);
    if (error) return std::unexpected(StoreError{"missing_project", "This project folder could not be found."});
    // Must run before the metadata folders are made: .tessary itself counts as a project, so a
    // plain folder would otherwise pass.
    if (!create && !looksLikeProject(dir))
        return std::unexpected(StoreError{"missing_project", "This folder does not contain a Tessary project."});

    // What the folder refuses here, every transaction would: the refusal is worded for the opening.
    if (auto made = ensureMetadataFolders(dir); !made) return std::unexpected(asOpening(std::move(made).error()));
    auto locked = ProjectLock::acquire(dir);
    if (!locked) return std::unexpected(asOpening(std::move(locked).error()));
    ProjectLock lock = std::move(*locked);
    removeStaleTemporaries(dir);
    // Settled before project.json is read, since finishing a save can change that file.
    if (auto recovered = recoverPendingTransaction(dir, libraryPath); !recovered)
        return std::unexpected(asOpening(std::move(recovered).error()));

    const fs::path file = dir / "project.json";
    // The file is kept with its stamp when that tells it, so the first edit and the first check for outside edits
    // need not read it again. The first edit writes its project.json text in this memory, already faulted in, with
    // room for the text to grow.
    std::optional<StampedBytes> read;
    if (TRY(regularFileExists(file))) {
        read = TRY(readStamped(file, kProjectFileLimit, platform::ReadRoom::toGrow));
    } else if (!create) {
        // A folder holding only .tessary passes looksLikeProject, so the missing file is caught
        // here.
        return std::unexpected(StoreError{"missing_project", "This folder does not contain a Tessary project."});
    }

    model::CoreSession session = TRY(from_model(
        model::CoreSession::create(read ? std::optional<std::string_view>(read->bytes) : std::nullopt, libraryPath)));
    model::Snapshot snapshot = TRY(from_model(session.snapshot()));
    if (!read) {
        apply_title(title, libraryPath, session, snapshot);
        read.emplace();
        // Encoded after the title was applied, so the file, the session and the snapshot hold the
        // same project.
        read->bytes = TRY(from_model(model::jsonData(snapshot.project)));
        auto stamp = atomicWriteStamped(read->bytes, file);
        if (!stamp) return std::unexpected(asOpening(std::move(stamp).error()));
        read->stamp = *stamp;
    }
    std::string hash = digest(read->bytes);
    lock.release();
    // The bytes are not tied to a snapshot, even for a new project: the shared committed object
    // exists only once the constructor has made it.
    return ProjectStore(std::move(dir), std::move(libraryPath), std::move(session), std::move(snapshot),
                        WrittenFile{std::move(hash), std::move(read->bytes), read->stamp, {}, {}});
}

std::string ProjectStore::defaultTitle(const fs::path& folder) {
    fs::path path = folder.lexically_normal();
    // "/x/Trip.tessary/" has no filename, so its parent "/x/Trip.tessary" is used and the title is
    // "Trip". Only the last extension goes: "Film.v2.tessary" gives "Film.v2".
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();  // a trailing slash
    return path.stem().string();
}

// An entry that cannot be inspected counts as absent, so the answer is false rather than an error.
bool ProjectStore::looksLikeProject(const fs::path& folder) {
    auto file = platform::inspect(folder / "project.json");
    if (file && file->has_value() && platform::is_regular_file(**file)) return true;
    auto meta = platform::inspect(folder / ".tessary");
    return meta && meta->has_value() && platform::is_folder(**meta);
}

Result<void> ProjectStore::fault(StoreFaultPoint point) const {
    // Without a hook every point succeeds.
    if (!m_fault) return {};
    return m_fault(point);
}

Result<model::CoreSession> ProjectStore::copySession() { return from_model(m_core.fork()); }

}  // namespace tessary::project
