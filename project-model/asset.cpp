#include "project-model/asset.hpp"

#include <system_error>

namespace tessary::model {
namespace {

namespace fs = std::filesystem;

// Standardised (".." and "." removed textually), then with symbolic links resolved as far as the path exists;
// the part that does not exist yet is kept as standardised. No trailing separator.
Result<fs::path> standardised_and_resolved(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path.lexically_normal(), error);
    if (error) return std::unexpected(ModelError::invalidProject());
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

}  // namespace

Result<fs::path> Locator::resolve(const std::optional<fs::path>& projectFolder) const {
    // A NUL byte would cut the path short where the system uses it, so what was checked would not be what is opened.
    if (path.find('\0') != std::string::npos) return std::unexpected(ModelError::invalidProject());
    bool absolute = !path.empty() && path.front() == '/';
    if (kind == "external") {
        if (!absolute) return std::unexpected(ModelError::invalidProject());
        return fs::path(path);
    }
    if (kind != "relative" || absolute || !projectFolder) return std::unexpected(ModelError::invalidProject());
    if (projectFolder->native().find('\0') != std::string::npos) return std::unexpected(ModelError::invalidProject());

    std::error_code error;
    fs::path folder = fs::absolute(*projectFolder, error);
    if (error) return std::unexpected(ModelError::invalidProject());
    auto root = standardised_and_resolved(folder);
    if (!root) return std::unexpected(std::move(root).error());
    auto candidate = standardised_and_resolved(*root / fs::path(path));
    if (!candidate) return std::unexpected(std::move(candidate).error());

    // Strictly inside: the candidate's text starts with the root's text and a separator, so a sibling folder
    // whose name merely begins with the root's name ("Film2" beside "Film") is refused.
    std::string prefix = root->string();
    if (prefix != "/") prefix += '/';
    const std::string& text = candidate->native();
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return std::unexpected(ModelError::invalidProject());
    return *candidate;
}

std::string Asset::fileDisplayName(std::string_view name) {
    std::size_t component = name.rfind('/');
    component = component == std::string_view::npos ? 0 : component + 1;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= component) return std::string(name);  // no extension, or a leading dot
    std::string_view stripped = name.substr(0, dot);
    if (stripped.empty()) return std::string(name);
    return std::string(stripped);
}

}  // namespace tessary::model
