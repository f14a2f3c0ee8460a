/*
 * Finds the icon bundle on disk, checks its catalogue against the pinned values and hands out SVG
 * bytes that match the catalogue's size and digest. The folder search ends in
 * validated_icons_directory; load_catalog and portable_svg_data then read below that folder
 * through read_resource, which bounds the size and refuses links. Failures travel back as
 * IconResourceError values, with TRY leaving the function at the first one. The catalogue is
 * loaded once per process in catalog(), while the icon files are read again on each request.
 */
#include "QuorvelUI/core/portable_icon_resources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "base/hex.hpp"
#include "base/try.hpp"
#include "platform/json/json_member.hpp"

namespace tessary::ui::portable_icons {
namespace {

// The catalogue is produced by resources/make-icon-catalogue from this package version; its digest is pinned here
// so that a changed icon package or a touched bundle is refused rather than drawn.
const IconCatalogPins kPins{
    "d6d713c09e337d15edf6c0eb3fdd61c6399635d44e879aa49f92fd73e42f09d2",
    "deb:adwaita-icon-theme",
    "43-1",
};

IconResourceError invalid_catalog(std::string what) {
    return {IconResourceError::Code::invalid_catalog, "icon catalogue: " + std::move(what)};
}
IconResourceError invalid_resource(std::string what) {
    return {IconResourceError::Code::invalid_resource, "icon resources: " + std::move(what)};
}
// The error number is a parameter so that errno is read at the call, before building the strings
// can change it.
IconResourceError file_system(const std::filesystem::path& path, int error) {
    return {IconResourceError::Code::file_system, path.string() + ": " + std::strerror(error)};
}

class FileCloser {  // owns the one descriptor a read holds
public:
    explicit FileCloser(int fd) noexcept : m_fd(fd) {}
    // A copy would close the same descriptor twice, and by the second time its number may belong
    // to another file.
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() {
        // The result of open is wrapped before it is checked, so m_fd is -1 after a failed open
        // and there is nothing to close.
        if (m_fd >= 0) (void)::close(m_fd);  // a close error cannot lose data of a read-only file
    }
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

// lstat that tells "not there" apart from other errors only through errno, as the caller reports it unchanged.
IconResult<struct stat> link_status(const std::filesystem::path& path) {
    struct stat st {};
    // lstat describes a link itself where stat would describe its target; the S_ISLNK checks of
    // the callers depend on that.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(file_system(path, errno));
    return st;
}

// The JSON library's diagnostic, unchanged, as the json failure of the catalogue.
template <class T> IconResult<T> catalog_json(platform::JsonResult<T> result) {
    if (!result) return std::unexpected(IconResourceError{IconResourceError::Code::json, result.error().message});
    return std::move(*result);
}

// The first item that is not a string fails the whole list, so a partly filled one never reaches
// the caller.
IconResult<std::vector<std::string>> string_list_member(const platform::JsonValue& object, std::string_view key) {
    const platform::JsonValue::Array* items = TRY(catalog_json(platform::array_member(object, key)));
    std::vector<std::string> strings;
    for (const platform::JsonValue& item : *items) {
        if (!item.is_string())
            return std::unexpected(IconResourceError{
                IconResourceError::Code::json, "key \"" + std::string(key) + "\" holds a value that is not a string"});
        strings.push_back(item.as_string());
    }
    return strings;
}

// Checks only that the keys are present with the right types; load_catalog compares the values
// afterwards. The result holds its own strings, so it can outlive both bytes and the parsed JSON.
IconResult<IconCatalog> decode_catalog(std::string_view bytes) {
    const platform::JsonValue json = TRY(catalog_json(platform::parse_json(bytes)));
    IconCatalog catalog;
    catalog.version = TRY(catalog_json(platform::int64_member(json, "version")));
    const platform::JsonValue* source = TRY(catalog_json(platform::json_member(json, "source")));
    catalog.source.repository = TRY(catalog_json(platform::string_member(*source, "repository")));
    catalog.source.revision = TRY(catalog_json(platform::string_member(*source, "revision")));
    for (const platform::JsonValue& item : *TRY(catalog_json(platform::array_member(json, "icons")))) {
        IconCatalog::Icon icon;
        icon.role = TRY(catalog_json(platform::string_member(item, "role")));
        icon.systemSymbols = TRY(string_list_member(item, "systemSymbols"));
        icon.file = TRY(catalog_json(platform::string_member(item, "file")));
        icon.upstreamPath = TRY(catalog_json(platform::string_member(item, "upstreamPath")));
        icon.byteCount = TRY(catalog_json(platform::int64_member(item, "byteCount")));
        icon.sha256 = TRY(catalog_json(platform::string_member(item, "sha256")));
        catalog.icons.push_back(std::move(icon));
    }
    // The notices are as mandatory as the icons: a catalogue without this key fails as json.
    for (const platform::JsonValue& item : *TRY(catalog_json(platform::array_member(json, "notices")))) {
        IconCatalog::Notice notice;
        notice.file = TRY(catalog_json(platform::string_member(item, "file")));
        notice.upstreamPath = TRY(catalog_json(platform::string_member(item, "upstreamPath")));
        notice.byteCount = TRY(catalog_json(platform::int64_member(item, "byteCount")));
        notice.sha256 = TRY(catalog_json(platform::string_member(item, "sha256")));
        catalog.notices.push_back(std::move(notice));
    }
    return catalog;
}

}  // namespace

const IconCatalogPins& pinned() noexcept { return kPins; }

// Works in three stages: the path is judged as text, then each piece is examined on disk, then the
// file is read with its own count of the bytes. A piece that does not exist comes back as
// file_system, while the refusals made here are invalid_resource.
IconResult<std::string> read_resource(std::string_view relative, std::size_t max_bytes,
                                      const std::filesystem::path& root) {
    std::vector<std::string_view> pieces;
    // Splits at every slash and keeps empty pieces, so the checks below can see them.
    // "adwaita/zoom-in-symbolic.svg" gives two pieces, "/manifest.json" gives "" and
    // "manifest.json", and an empty path gives one empty piece.
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        pieces.push_back(
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (pieces.size() > 2) return std::unexpected(invalid_resource("too many path pieces in " + std::string(relative)));
    for (std::string_view piece : pieces) {
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\\') != std::string_view::npos)
            return std::unexpected(invalid_resource("unsafe path " + std::string(relative)));
    }

    std::filesystem::path location = root;
    struct stat st {};
    // lstat follows links in every part of a path but the last. Looking at the full path once
    // would therefore miss a linked folder in the middle, so the path grows by one piece at a
    // time.
    for (std::string_view piece : pieces) {
        location /= std::string(piece);
        st = TRY(link_status(location));
        if (S_ISLNK(st.st_mode)) return std::unexpected(invalid_resource(location.string() + " is a symbolic link"));
    }
    // st now describes the last piece; the split yields at least one, so it has been filled in.
    // The test for a positive size comes before the cast, which would turn a negative size into a
    // huge one.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(invalid_resource(location.string() + " is not a regular file of 1 to " +
                                                std::to_string(max_bytes) + " bytes"));

    // O_NOFOLLOW closes the gap between the walk above and the open.
    FileCloser file(::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) return std::unexpected(file_system(location, errno));
    std::string bytes;
    // The file may have grown since its size was checked, so the loop asks for up to one byte more
    // than allowed. With a limit of 100 the first read wants 101 bytes; getting the 101st ends the
    // loop and proves the file too large without reading the rest.
    while (bytes.size() <= max_bytes) {
        char chunk[4096];
        const std::size_t want = std::min(sizeof chunk, max_bytes + 1 - bytes.size());
        const ssize_t got = ::read(file.get(), chunk, want);
        if (got < 0) {
            // A signal interrupted the read before it delivered anything, so repeating it loses no
            // bytes.
            if (errno == EINTR) continue;
            return std::unexpected(file_system(location, errno));
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    // The size was at least 1 at the earlier check, so this catches a file emptied in between.
    if (bytes.empty()) return std::unexpected(invalid_resource(location.string() + " is empty"));
    if (bytes.size() > max_bytes) return std::unexpected(invalid_resource(location.string() + " grew past its limit"));
    return bytes;
}

// The bundle is checked before its "Icons" folder because lstat on the inner path would silently
// follow a linked bundle. A folder that does not exist gives the file_system error from
// link_status.
IconResult<std::filesystem::path> validated_icons_directory(const std::filesystem::path& bundle) {
    for (const std::filesystem::path& folder : {bundle, bundle / "Icons"}) {
        const struct stat st = TRY(link_status(folder));
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
            return std::unexpected(invalid_resource(folder.string() + " is not a real folder"));
    }
    return bundle / "Icons";
}

IconResult<std::filesystem::path> icons_directory(const std::filesystem::path& program_dir,
                                                  const std::optional<std::filesystem::path>& resources) {
    std::string extension = program_dir.extension().string();
    // Lower-casing makes "Tessary.APP" count as an application too. The parameter is unsigned char
    // because tolower is undefined for negative values other than EOF.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".app") {
        if (!resources) return std::unexpected(invalid_resource("application without a resources folder"));
        return validated_icons_directory(*resources / kBundleName);
    }
    std::vector<std::filesystem::path> candidates;
    if (resources) candidates.push_back(*resources / kBundleName);
    candidates.push_back(program_dir / kBundleName);
    if (program_dir.has_parent_path()) candidates.push_back(program_dir.parent_path() / kBundleName);
    // The first candidate that exists decides: if it then fails validation, that error is returned
    // and the later places are not tried. exists follows links, so a linked bundle is found here
    // and refused by the validation. An error from exists itself counts as not found.
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) return validated_icons_directory(candidate);
    }
    return std::unexpected(invalid_resource("no " + std::string(kBundleName) + " near " + program_dir.string()));
}

IconResult<std::filesystem::path> default_icons_directory() {
    std::error_code error;
    // On Linux this link names the running executable whatever the working directory is. A program
    // at /usr/bin/app gets /usr/bin as its folder and /usr/share/tessary as its resources folder.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(
            IconResourceError{IconResourceError::Code::file_system, "/proc/self/exe: " + error.message()});
    const std::filesystem::path dir = program.parent_path();
    return icons_directory(dir, dir.parent_path() / "share" / "tessary");
}

IconResult<IconCatalog> load_catalog(const std::filesystem::path& icons_dir, const IconCatalogPins& pins) {
    const std::string bytes = TRY(read_resource("manifest.json", kCatalogMaxBytes, icons_dir));
    // Comes before decoding, so only bytes with the pinned digest reach the JSON parser.
    if (sha256_hex(bytes) != pins.catalog_sha256)
        return std::unexpected(invalid_catalog("digest differs from the pin"));
    IconCatalog catalog = TRY(decode_catalog(bytes));
    if (catalog.version != 1) return std::unexpected(invalid_catalog("version is not 1"));
    // With the digest already matched, the source checks make sure the pins agree with each other:
    // a new digest pinned beside an old revision is refused.
    if (catalog.source.repository != pins.repository) return std::unexpected(invalid_catalog("repository differs"));
    if (catalog.source.revision != pins.revision) return std::unexpected(invalid_catalog("revision differs"));
    if (catalog.icons.size() != all_native_icons().size())
        return std::unexpected(invalid_catalog("holds " + std::to_string(catalog.icons.size()) + " icons"));
    // The count above and this comparison together prove one entry per role. A repeated role
    // leaves the count right but makes the set one short. The views point into catalog's strings,
    // so its icons must not change while the set is in use.
    std::set<std::string_view> roles;
    for (const IconCatalog::Icon& icon : catalog.icons) roles.insert(icon.role);
    std::set<std::string_view> expected;
    for (NativeIcon icon : all_native_icons()) expected.insert(raw_value(icon));
    if (roles != expected) return std::unexpected(invalid_catalog("roles differ from the kit's"));
    return catalog;
}

const IconResult<IconCatalog>& catalog() {
    // A function-local static is initialised once even when threads race to it; a failed load stays failed.
    static const IconResult<IconCatalog> result = []() -> IconResult<IconCatalog> {
        // The lambda gives TRY a function to return from, so a failure becomes the stored result.
        // A bundle that appears later is not noticed until the program restarts.
        const std::filesystem::path dir = TRY(default_icons_directory());
        return load_catalog(dir, kPins);
    }();
    return result;
}

IconResult<std::string> portable_svg_data(NativeIcon icon, const IconCatalog& catalog,
                                          const std::filesystem::path& icons_dir) {
    const auto entry = std::ranges::find(catalog.icons, raw_value(icon), &IconCatalog::Icon::role);
    if (entry == catalog.icons.end())
        return std::unexpected(invalid_catalog("no entry for " + std::string(raw_value(icon))));
    // The file name is also derived from the role, so an entry cannot point one role at another's
    // drawing, even one that exists with a correct digest.
    if (entry->file != std::string(kIconFolder) + std::string(portable_file_name(icon)))
        return std::unexpected(invalid_catalog("entry of " + entry->role + " names " + entry->file));
    // Compared as signed numbers so that a negative count is refused too; 16384 passes and 16385
    // does not. This happens before the file is opened.
    if (entry->byteCount < 1 || entry->byteCount > static_cast<std::int64_t>(kIconMaxBytes))
        return std::unexpected(
            invalid_catalog("entry of " + entry->role + " has byte count " + std::to_string(entry->byteCount)));
    // The limit is the general one, not the entry's count, so a file of the wrong size is reported
    // with its real size below.
    std::string bytes = TRY(read_resource(entry->file, kIconMaxBytes, icons_dir));
    if (static_cast<std::int64_t>(bytes.size()) != entry->byteCount)
        return std::unexpected(invalid_resource(entry->file + " has " + std::to_string(bytes.size()) + " bytes"));
    // The digests are compared as text, so the entry must use lower-case digits as sha256_hex
    // does.
    if (!hex::is_lower_hex(entry->sha256, 64) || sha256_hex(bytes) != entry->sha256)
        return std::unexpected(invalid_resource(entry->file + " digest differs"));
    return bytes;
}

IconResult<std::string> portable_svg_data(NativeIcon icon) {
    const IconResult<IconCatalog>& loaded = catalog();
    // Copies the stored error, which stays in place for the next caller.
    if (!loaded) return std::unexpected(loaded.error());
    const std::filesystem::path dir = TRY(default_icons_directory());
    return portable_svg_data(icon, *loaded, dir);
}

}  // namespace tessary::ui::portable_icons

namespace tessary::ui {

std::string IconResourceError::user_description() const {
    // The kit's own failures get one general sentence and keep their details in message; the other
    // two show message itself. The return after the switch covers a code outside the enumerators.
    switch (code) {
    case Code::invalid_catalog:
    case Code::invalid_resource: return "The bundled icon resources could not be read.";
    case Code::file_system:
    case Code::json: return message;
    }
    return message;
}

}  // namespace tessary::ui
