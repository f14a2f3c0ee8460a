/*
 * Turns a place on disk or a hub repository into a scorer whose interface has been checked. `load`
 * fetches the pinned repository and passes the model's path to `loadFrom`, which opens a compiled
 * model directly or compiles a package, and ends in `create`. A package first goes through
 * `prepare`, whose private copy is needed no longer than the compile lasts. Errors from the file
 * system, the runtime and the hub become a `CuaS1FormsError` on the way.
 */
#include "Brenvale/auxiliary/cua_s1_forms.hpp"

#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/auxiliary/pinned_download.hpp"
#include "Brenvale/model-hub/model_names_other.hpp"
#include "base/try.hpp"
#include "model-runtime/model_package.hpp"

#include <stdlib.h>
#include <set>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

CuaS1FormsError fileError(std::string_view what, const fs::path& path, const std::error_code& error) {
    return CuaS1FormsError::fileFailed(std::string(what) + " " + path.string() + ": " + error.message());
}

// Copies `source` to `destination`, following every link; `visited` holds the folders of this branch only, so
// a folder reached by two links is copied twice and only a link back up the branch is a cycle.
CuaS1FormsResultOr<void> copyResolvingLinks(const fs::path& source, const fs::path& destination,
                                            std::set<fs::path> visited) {
    // One `error` serves all the calls: each resets it on success, so a check speaks of the call
    // just before it.
    std::error_code error;
    // The canonical path makes two routes to one folder compare equal in `visited`. A dangling
    // link fails here.
    const fs::path resolved = fs::canonical(source, error);
    if (error) return std::unexpected(fileError("cannot resolve", source, error));
    const bool folder = fs::is_directory(resolved, error);
    if (error) return std::unexpected(fileError("cannot read", resolved, error));
    if (!folder) {
        fs::copy_file(resolved, destination, error);
        if (error) return std::unexpected(fileError("cannot copy", resolved, error));
        return {};
    }
    // `visited` is passed by value, so an insert here reaches the children of this folder but not
    // its siblings.
    if (!visited.insert(resolved).second)
        return std::unexpected(CuaS1FormsError::invalidModel("Package contains a symbolic-link cycle"));
    fs::create_directory(destination, error);
    if (error) return std::unexpected(fileError("cannot create", destination, error));
    fs::directory_iterator children(resolved, error);
    if (error) return std::unexpected(fileError("cannot list", resolved, error));
    // The copy takes the entry's own name, not that of a link's target, so paths inside the
    // package stay valid.
    for (const fs::directory_entry& child : children)
        TRY(copyResolvingLinks(child.path(), destination / child.path().filename(), visited));
    return {};
}

}  // namespace

// A plain move would leave the other optional engaged, and its destructor would still attempt a
// removal. The exchange leaves one owner.
CuaS1FormsPackage::CuaS1FormsPackage(CuaS1FormsPackage&& other) noexcept
    : m_url(std::move(other.m_url)), m_temporary(std::exchange(other.m_temporary, std::nullopt)) {}

// The reset makes a second call do nothing, as when the destructor runs after `loadFrom` has
// cleaned up. `m_url` keeps its old value.
void CuaS1FormsPackage::cleanup() {
    if (!m_temporary) return;
    std::error_code ignored;  // a copy that cannot be removed is private to this user
    fs::remove_all(*m_temporary, ignored);
    m_temporary.reset();
}

CuaS1FormsResultOr<CuaS1FormsPackage> CuaS1FormsPackage::prepare(const fs::path& package) {
    std::error_code error;
    const fs::path resolved = fs::canonical(package, error);
    if (error) return std::unexpected(fileError("cannot resolve", package, error));
    bool hasLink = false;
    // The walk does not descend through folder links, so a cycle cannot trap it. A path that is no
    // folder skips the walk and is returned as it is.
    fs::recursive_directory_iterator walk(resolved, error);
    if (!error) {
        for (auto entry = fs::begin(walk); entry != fs::end(walk); entry.increment(error)) {
            if (error) return std::unexpected(fileError("cannot walk", resolved, error));
            const bool link = entry->is_symlink(error);
            if (error) return std::unexpected(fileError("cannot read", entry->path(), error));
            if (link) {
                hasLink = true;
                break;
            }
        }
        // A failed increment turns the iterator into the end, so the loop stops and the failure is
        // reported here.
        if (error) return std::unexpected(fileError("cannot walk", resolved, error));
    }
    if (!hasLink) return CuaS1FormsPackage(resolved, std::nullopt);

    std::string pattern = (fs::temp_directory_path(error) / "cua-s1-forms-XXXXXX").string();
    // `mkdtemp` replaces the X's in place, so `pattern` then holds the folder's real path.
    if (error || ::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(CuaS1FormsError::fileFailed("cannot make a private temporary folder"));
    // The copy keeps the caller's file name, and with it the extension, even when the package is
    // itself a link.
    CuaS1FormsPackage copy(fs::path(pattern) / package.filename(), fs::path(pattern));
    TRY(copyResolvingLinks(resolved, copy.m_url, {}));  // a failed copy is removed with `copy`
    return copy;
}

CuaS1FormsResultOr<std::unique_ptr<CuaS1FormsManager>> CuaS1FormsManager::loadFrom(
    std::string_view location, model_runtime::ComputeUnits computeUnits) {
    std::string_view path = location;
    if (path.starts_with("file://"))
        path.remove_prefix(7);
    else if (path.find("://") != std::string_view::npos)
        return std::unexpected(CuaS1FormsError::invalidModel("A local file URL is required"));
    const fs::path model(path);
    fs::path compiled;
    std::optional<fs::path> compiledFolder;
    // The comparison is case-sensitive: "model.MLPACKAGE" is refused.
    if (model.extension() == ".mlpackage") {
        CuaS1FormsPackage package = TRY(CuaS1FormsPackage::prepare(model));
        auto made = model_runtime::compile_model_package(package.url());
        package.cleanup();
        if (!made) return std::unexpected(CuaS1FormsError::fromModel(made.error()));
        compiled = *made;
        // The whole parent folder of the compiled model is removed after loading, whether or not
        // loading succeeds.
        compiledFolder = made->parent_path();
    } else if (model.extension() == ".mlmodelc") {
        compiled = model;
    } else {
        return std::unexpected(CuaS1FormsError::invalidModel("Expected a .mlpackage or .mlmodelc URL"));
    }
    model_runtime::ModelConfiguration configuration;
    configuration.compute_units = computeUnits;
    auto loaded = model_runtime::Model::load(compiled, configuration);
    if (compiledFolder) {
        std::error_code ignored;  // the model is in memory now; a copy left over is private to this user
        fs::remove_all(*compiledFolder, ignored);
    }
    if (!loaded) return std::unexpected(CuaS1FormsError::fromModel(loaded.error()));
    return create(std::move(*loaded));
}

CuaS1FormsResultOr<std::unique_ptr<CuaS1FormsManager>> CuaS1FormsManager::load(
    const std::optional<fs::path>& cacheDirectory, model_runtime::ComputeUnits computeUnits,
    const ProgressHandler& progressHandler, std::stop_token stop) {
    fs::path root;
    if (cacheDirectory) {
        root = *cacheDirectory;
    } else {
        auto perUser = perUserModelsRoot();
        if (!perUser) return std::unexpected(CuaS1FormsError::invalidModel(perUser.error().text));
        root = *perUser;
    }
    if (auto fetched = downloadPinned(Repo::cuaS1Forms, root, progressHandler, std::move(stop)); !fetched)
        return std::unexpected(CuaS1FormsError::downloadFailed(fetched.error().errorDescription()));
    const fs::path model =
        root / std::string(folderName(Repo::cuaS1Forms)) / std::string(ModelNames::CuaS1Forms::modelFile);
    // `exists` also gives false when the status cannot be read, so that counts as missing.
    std::error_code status;
    if (!fs::exists(model, status))
        return std::unexpected(CuaS1FormsError::invalidModel("Downloaded model is missing " +
                                                             std::string(ModelNames::CuaS1Forms::modelFile)));
    return loadFrom(model.string(), computeUnits);
}

}  // namespace tessary::brenvale
