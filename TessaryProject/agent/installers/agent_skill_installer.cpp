/*
 * Installs the Tessary skill folder for coding agents and tells how an installed copy relates to
 * the bundled one. A snapshot maps each relative path to a fingerprint, and the status comes from
 * comparing the source's snapshot, the installed snapshot and the manifest written at
 * installation. Installing makes that comparison first, then copies the source into a staging
 * folder, checks the copy with a new snapshot and renames it into place. When a copy is replaced,
 * the old one lands in the staging folder, to be deleted or moved to the backups. Failures travel
 * back as InstallError values.
 */
#include "TessaryProject/agent/installers/agent_skill_installer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_status.hpp"
#include "platform/json/json_value.hpp"
#include "platform/open_file.hpp"
#include "platform/random_uuid.hpp"
#include "platform/sha256.hpp"
#include "project-model/tessary_resources.hpp"

extern char** environ;

namespace tessary::agent {
namespace fs = std::filesystem;
using platform::Operation;

namespace {

using SkillInstaller = AgentSkillInstaller;
template <class T> using SkillExpected = SkillInstaller::Expected<T>;

// Left out of snapshots, so that one written by the macOS Finder into an installed copy does not
// make it look modified.
constexpr std::string_view kDsStore = ".DS_Store";
constexpr std::string_view kSkillFile = "SKILL.md";
// A SKILL.md or manifest past this is no text a person wrote: it is read as having no version or no manifest.
constexpr off_t kTextLimit = 16 * 1024 * 1024;

// Spaces, tabs and the other Unicode space separators (general category Zs); never a line break.
bool isFrontMatterBlank(char32_t scalar) {
    switch (scalar) {
    case U'\t':
    case U' ':
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // The range runs from U+2000 to U+200A; the zero width space U+200B comes right after it and
    // is not a blank here.
    default: return scalar >= 0x2000 && scalar <= 0x200A;
    }
}

// Trims whole scalars from both ends and stops at the first one that is invalid UTF-8 or no blank,
// so broken bytes stay in the text and make later comparisons fail.
std::string_view trimFrontMatterBlanks(std::string_view text) {
    while (!text.empty()) {
        const utf8::Step step = utf8::next(text, 0);
        if (!step.valid || !isFrontMatterBlank(step.scalar)) break;
        text.remove_prefix(step.length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last scalar.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const utf8::Step step = utf8::next(text, start);
        // The scalar has to end exactly where the text ends. For a space followed by a stray byte
        // 0x80, the step back reaches the space, which decodes with length 1 and leaves one byte
        // over; trimming would then cut the stray byte instead of the space.
        if (!step.valid || start + step.length != text.size() || !isFrontMatterBlank(step.scalar)) break;
        text.remove_suffix(step.length);
    }
    return text;
}

// Accepts the whole text as a signed 64-bit decimal or nothing: 12 and +12 give 12, while 12a, an
// empty text and 9223372036854775808 give none. from_chars knows no plus sign, so it is removed
// first, and +-5 is refused because the rest would otherwise read as -5.
std::optional<std::int64_t> readDecimal(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

SkillInstaller::InstallError skillFileError(Operation operation, const fs::path& path, int code) {
    return platform::Error{operation, code, path.string()};
}

// The whole content of a regular file opened relative to a folder without following a link; none when it is
// missing, not a regular file, unreadable or past the limit.
std::optional<std::string> readSmallFile(int folder, const char* name) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check on the
    // open descriptor then turns it away.
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    const platform::UniqueFd owner(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kTextLimit) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The size was checked before reading, but the file can grow meanwhile, so the limit is
        // applied to the bytes received as well.
        if (std::ssize(bytes) > kTextLimit) return std::nullopt;
    }
}

// Records every entry below an open folder by its own type; subfolders are opened relative to their parent
// with O_NOFOLLOW, so a link swapped in for a folder mid-walk is refused rather than followed.
SkillExpected<void> walk(int folder, const fs::path& where, const std::string& prefix,
                         std::map<std::string, std::string>& files) {
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // the caller's folder stays usable for the calls below. Both share one read position: a second
    // walk over the same descriptor would not start at the beginning.
    const int listed = ::dup(folder);
    if (listed < 0) return std::unexpected(skillFileError(Operation::list, where, errno));
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(listed), ::closedir);
    if (!stream) {
        // Without a stream the deleter does not run, so the duplicate is closed by hand; errno is
        // saved first because close may change it.
        const int code = errno;
        ::close(listed);
        return std::unexpected(skillFileError(Operation::read, where, code == 0 ? ENOENT : code));
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure. Clearing errno beforehand is what
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (!entry) {
            if (errno != 0) return std::unexpected(skillFileError(Operation::read, where, errno));
            break;
        }
        const std::string_view name = entry->d_name;
        // The entry belongs to the stream and may be overwritten by the next readdir, so the name
        // is copied.
        if (name != "." && name != "..") names.emplace_back(name);
    }
    for (const std::string& name : names) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed while listed
            return std::unexpected(skillFileError(Operation::status, where / name, errno));
        }
        // Keys are relative to the folder where the walk began and joined with a slash: run.sh
        // inside scripts becomes scripts/run.sh. Two folders can thus be compared wherever they
        // lie.
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (S_ISDIR(status.st_mode)) {
            const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return std::unexpected(skillFileError(Operation::read, where / name, errno));
            const platform::UniqueFd owner(child);
            TRY_VOID(walk(child, where / name, relative, files));
            // A folder adds no entry of its own, so an empty one does not show in a snapshot and
            // is not installed either.
            continue;
        }
        // The bare name is compared, so such files are skipped at any depth. An installed copy has
        // a manifest that its source lacks; counting it would keep the two from ever being equal.
        if (name == SkillInstaller::manifestName || name == kDsStore) continue;
        if (S_ISREG(status.st_mode)) {
            const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) return std::unexpected(skillFileError(Operation::read, where / name, errno));
            const platform::UniqueFd owner(fd);
            const auto digest = TRY(platform::digest_stream(fd, where / name, {}, 64 * 1024));
            files[relative] = digest.sha256;
        } else if (S_ISLNK(status.st_mode)) {
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
            target.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
            // The prefix keeps a link from matching a regular file, whose fingerprint is a plain
            // digest. If the target cannot be read, the bare prefix is recorded.
            files[relative] = "link:" + target;
        } else {
            // FIFOs, sockets and devices are recorded without being opened. In an installed copy
            // the entry makes the files differ from the source; in the source it makes install
            // stop with unsupportedItem.
            files[relative] = "special";
        }
    }
    return {};
}

// Zero stands for a SKILL.md that is missing, unreadable, not UTF-8 or without a version. Only the
// bundled source is refused for it; an installed copy is judged by its files and manifest.
std::int64_t versionInFolder(int folder) {
    const auto text = readSmallFile(folder, kSkillFile.data());
    if (!text || !utf8::is_valid(*text)) return 0;
    return SkillInstaller::version(*text).value_or(0);
}

// The manifest of an installed copy, when it is one: its version and files.
struct Manifest {
    std::int64_t version = 0;
    std::map<std::string, std::string> files;
};

// Any missing field or wrong type gives no manifest at all rather than a partial one. The status
// is then modified, which errs towards asking before the folder is replaced.
std::optional<Manifest> readManifest(const fs::path& directory) {
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return std::nullopt;
    const platform::UniqueFd owner(folder);
    const auto text = readSmallFile(folder, SkillInstaller::manifestName.data());
    if (!text) return std::nullopt;
    const auto json = platform::parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto* skill = json->find("skill");
    const auto* version = json->find("version");
    const auto* digest = json->find("digest");
    const auto* files = json->find("files");
    const auto* installedBy = json->find("installedBy");
    if (!skill || !skill->is_string() || !version || !version->is_integer() || !digest || !digest->is_string() ||
        !files || !files->is_object() || (installedBy && !installedBy->is_string()))
        return std::nullopt;
    // The parser can deliver integers above the signed range, such as 9223372036854775808, which
    // would not survive the conversion to int64 below.
    if (version->is_unsigned() && version->as_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    Manifest manifest{version->as_int64(), {}};
    for (const auto& [path, fingerprint] : files->as_object()) {
        if (!fingerprint.is_string()) return std::nullopt;
        manifest.files.emplace(path, fingerprint.as_string());
    }
    return manifest;
}

// Writes the fields that readManifest requires, with the types it checks, so the two have to
// change together. installedBy is optional on both sides and is left out when unknown.
std::string manifestText(const SkillInstaller::Snapshot& source, const std::optional<std::string>& installedBy) {
    platform::JsonValue::Object files;
    for (const auto& [path, fingerprint] : source.files) files.emplace(path, fingerprint);
    platform::JsonValue::Object manifest{
        {"skill", "tessary"}, {"version", source.version}, {"digest", source.digest()}, {"files", std::move(files)}};
    if (installedBy) manifest.emplace("installedBy", *installedBy);
    auto text = platform::write_json(platform::JsonValue(std::move(manifest)), platform::JsonStyle::indented);
    assert(text && "a manifest holds only strings and integers");
    return *text + "\n";
}

// Creates missing parents too; a folder that already exists is no error.
SkillExpected<void> makeFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(skillFileError(Operation::make_folder, folder, error.value()));
    return {};
}

// Copies one regular file of the source (links refused) into the staging folder, flushed to stable storage
// so that the exchange never publishes a copy whose bytes a crash could still lose.
SkillExpected<void> copyFile(const fs::path& from, const fs::path& to) {
    const auto input = TRY(platform::open_file(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    // O_EXCL makes an existing target an error: the staging folder is new, so nothing should be
    // there to overwrite.
    auto output = TRY(platform::open_file(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(input.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(skillFileError(Operation::read, from, errno));
        if (got == 0) break;
        TRY_VOID(platform::write_all(output.get(), buffer, static_cast<std::size_t>(got), to));
    }
    TRY_VOID(platform::sync_file(output.get(), to));
    // The close is checked as well, since some file systems report a failed write only at that
    // point.
    TRY_VOID(platform::close_file(std::move(output), to));
    return {};
}

// The flags choose between refusing to replace and swapping the two paths. The error names the
// target and falls back to EIO, so that it does not carry a code of zero.
SkillExpected<void> renameWith(const fs::path& from, const fs::path& to, unsigned flags) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
        return std::unexpected(skillFileError(Operation::rename, to, errno == 0 ? EIO : errno));
    return {};
}

// Looks at the path itself without following a link, so a dangling link counts as existing. Any
// failure of lstat reads as absent.
bool itemExists(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

SkillExpected<void> makeBackups(const fs::path& backups) {
    TRY_VOID(makeFolders(backups));
    // The backups of a project installation lie inside that project, so the pattern * keeps Git
    // from picking them up, this file included. A .gitignore that is already there is left as it
    // is.
    const fs::path ignore = backups / ".gitignore";
    if (itemExists(ignore)) return {};
    TRY_VOID(platform::write_file_atomically(ignore, "# Tessary skill backups; never commit them.\n*\n", 0644,
                                             platform::FolderSync::no));
    return {};
}

// Uses local time to the second: a copy replaced at midnight on 1 January 2026 is named
// tessary-20260101-000000. Two backups within one second share the stem, which is why the caller
// adds suffixes.
std::string backupStem(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string("tessary-") + text;
}

// Moves the old copy into the backups under the first free dated name; the move refuses to replace, so a name
// taken meanwhile by another installation only moves this one on to the next.
SkillExpected<fs::path> moveToBackups(const fs::path& staging, const fs::path& backups,
                                      std::chrono::system_clock::time_point now) {
    const std::string stem = backupStem(now);
    // The first try is the bare stem, then come -2, -3 and so on. The check for an existing item
    // merely skips names known to be taken; the rename decides, and EEXIST sends the loop on.
    for (int suffix = 1;; ++suffix) {
        const fs::path target = backups / (suffix == 1 ? stem : stem + "-" + std::to_string(suffix));
        if (itemExists(target)) continue;
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno != EEXIST) return std::unexpected(skillFileError(Operation::rename, target, errno));
    }
}

// One installation's staging folder in the work folder, named by a fresh UUID so concurrent installations
// never share one. Dropped, it removes the folder (already gone after a move into place or into the backups)
// and then the work folder when empty; `keep` leaves the old copy that a failed rollback left in it.
struct StagingFolder {
    // The parameter has been moved from by the time path is built, so this->work names the member.
    // That member must stay declared before path, because members are initialised in order of
    // declaration.
    explicit StagingFolder(fs::path work) : work(std::move(work)), path(this->work / platform::random_uuid()) {}
    // A copy would delete the same folder a second time, possibly while the first object still
    // needs it.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder() {
        std::error_code ignored;  // nothing a caller could do: the installation's outcome is already decided
        if (!keep) fs::remove_all(path, ignored);
        (void)::rmdir(work.c_str());  // fails while another installation stages here, as it should
    }
    fs::path work;
    fs::path path;
    bool keep = false;
};

}  // namespace

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        // Splits at the first equals sign, so a value may contain more of them: A=b=c gives the
        // name A and the value b=c. Entries without one are skipped.
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

// Expects the path in detail, where skillFileError puts it. A code of zero or below has no system
// text and is called an unknown error.
std::string describeFileError(const platform::Error& error) {
    return "Tessary could not change " + error.detail + " (" +
           (error.code > 0 ? std::string(std::strerror(error.code)) : std::string("unknown error")) + ").";
}

std::string_view AgentSkillInstaller::rawValue(Kind kind) {
    switch (kind) {
    case Kind::claudeUser: return "claudeUser";
    case Kind::claudeProject: return "claudeProject";
    case Kind::codex: return "codex";
    }
    std::abort();
}

// Searches the names given by rawValue, so the two stay inverse as long as a new kind is added to
// both that switch and allKinds. An unknown name gives none.
std::optional<AgentSkillInstaller::Kind> AgentSkillInstaller::kind(std::string_view rawValue) {
    for (Kind kind : allKinds)
        if (AgentSkillInstaller::rawValue(kind) == rawValue) return kind;
    return std::nullopt;
}

std::string AgentSkillInstaller::Snapshot::digest() const {
    // Order by the NFC form, so the same names give the same digest whichever normalisation the file system
    // stored; the raw bytes break ties between names that compose alike.
    UErrorCode error = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(error);
    std::vector<std::pair<std::string, const std::pair<const std::string, std::string>*>> order;
    order.reserve(files.size());
    for (const auto& entry : files) {
        std::string composed;
        UErrorCode status = U_ZERO_ERROR;
        if (nfc && U_SUCCESS(error)) {
            const icu::UnicodeString normalised = nfc->normalize(icu::UnicodeString::fromUTF8(entry.first), status);
            if (U_SUCCESS(status)) normalised.toUTF8String(composed);
        }
        // If ICU is unavailable or fails for a name, the stored bytes take the place of the
        // composed form and the sort still has a key for it.
        if (composed.empty()) composed = entry.first;
        order.emplace_back(std::move(composed), &entry);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->first < b.second->first;
    });
    platform::Sha256 hasher;
    // A file name cannot contain a NUL, so that byte marks where the name ends. Without it the
    // name ab with the fingerprint c would hash like a with bc.
    for (const auto& [composed, entry] : order) {
        hasher.update(entry->first);
        hasher.update(std::string_view("\0", 1));
        hasher.update(entry->second);
        hasher.update("\n");
    }
    return hasher.finish_hex();
}

AgentSkillInstaller::InstallError::InstallError(Case kind) : kind(kind) {}
AgentSkillInstaller::InstallError::InstallError(Case kind, std::string path) : kind(kind), path(std::move(path)) {}
AgentSkillInstaller::InstallError::InstallError(Case kind, std::string path, Status status)
    : kind(kind), path(std::move(path)), status(status) {}

// What path holds depends on the case: the source folder for missingSource, the relative item for
// unsupportedItem. fileSystem takes its text from the system error instead.
std::string AgentSkillInstaller::InstallError::description() const {
    switch (kind) {
    case Case::missingSource: return "The Tessary skill is missing from this copy of Tessary (" + path + ").";
    case Case::unreadableVersion: return "The bundled Tessary skill has no version.";
    case Case::needsConfirmation: return "The installed skill was changed. Confirm before replacing it.";
    case Case::unsupportedItem: return "The skill contains an item that is not a file or folder: " + path + ".";
    case Case::fileSystem: return describeFileError(system);
    }
    std::abort();
}

// Looks in a fixed order: the override, HOME, the user's entry in the password database and at
// last the root folder, so a caller gets a path in each case.
fs::path AgentSkillInstaller::home(const Environment& environment) {
    if (const auto found = environment.find("TESSARY_AGENT_HOME"); found != environment.end()) return found->second;
    if (const auto found = environment.find("HOME"); found != environment.end() && !found->second.empty())
        return found->second;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A return of zero with a null result means that the user has no entry, so both are tested.
    // pw_dir points into the buffer and is turned into a path before the buffer goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::optional<fs::path> AgentSkillInstaller::bundledSource(const Environment& environment) {
    return bundledSource(environment, model::TessaryResources::programDirectory());
}

// The override is returned without a look at the disk; if it holds no skill, bundled() reports
// that later as missingSource. Otherwise a folder qualifies once it contains SKILL.md.
std::optional<fs::path> AgentSkillInstaller::bundledSource(const Environment& environment,
                                                           const fs::path& programDirectory) {
    if (const auto found = environment.find("TESSARY_SKILL_SOURCE"); found != environment.end()) return found->second;
    if (programDirectory.empty()) return std::nullopt;
    const auto holdsSkill = [](const fs::path& folder) { return itemExists(folder / kSkillFile); };
    // The layout of an installed program: from /opt/t/bin this is
    // /opt/t/share/tessary/skills/tessary. The parent step is resolved in the text alone, without
    // following links.
    const fs::path installed =
        (programDirectory / ".." / "share" / "tessary" / "skills" / "tessary").lexically_normal();
    if (holdsSkill(installed)) return installed;
    fs::path folder = programDirectory;
    // Looks in the program's folder and up to seven folders above it, nearest first. For
    // /src/build/bin that means skills/tessary under /src/build/bin, then /src/build, then /src.
    // The root is its own parent, hence the extra stop.
    for (int step = 0; step < 8; ++step) {
        if (holdsSkill(folder / "skills" / "tessary")) return folder / "skills" / "tessary";
        if (folder == folder.root_path() || !folder.has_parent_path()) break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

// The two user-wide kinds ignore the project. claudeProject has no location until one is given, so
// callers must handle an empty result.
std::optional<AgentSkillInstaller::Location> AgentSkillInstaller::location(
    Kind kind, const std::optional<fs::path>& project) const {
    switch (kind) {
    case Kind::claudeUser: return Location{kind, m_home / ".claude"};
    case Kind::codex: return Location{kind, m_home / ".agents"};
    case Kind::claudeProject:
        if (!project) return std::nullopt;
        return Location{kind, *project / ".claude"};
    }
    std::abort();
}

// Reads the number line by line, without a YAML parser. In the lines ---, metadata: and an
// indented version: 1, the second opens the block and the third yields 1. A closing --- reached
// first means there is no version.
std::optional<std::int64_t> AgentSkillInstaller::version(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        // The text after the last line break counts as a line too, even when empty, so the list
        // has at least one element and front() is valid.
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (lines.size() < 2 || trimFrontMatterBlanks(lines.front()) != "---") return std::nullopt;
    bool insideMetadata = false;
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        if (trimFrontMatterBlanks(line) == "---") return std::nullopt;
        if (line.starts_with(' ') || line.starts_with('\t')) {
            if (!insideMetadata) continue;
            // The part before the first colon always holds the indent, so only the part after it can be empty.
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon + 1 == line.size()) continue;
            if (trimFrontMatterBlanks(line.substr(0, colon)) != "version") continue;
            // Blanks go first, then quotes at either end, so "12" in quotes reads as 12. Blanks
            // inside the quotes stay and make the number invalid.
            std::string_view value = trimFrontMatterBlanks(line.substr(colon + 1));
            while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
            // The first version key with a value decides: if it is no number, the result is none
            // and later lines are not tried.
            return readDecimal(value);
        }
        // Each unindented line opens or closes the block, a blank one included. A version key at
        // the top level is therefore not read.
        insideMetadata = trimFrontMatterBlanks(line) == "metadata:";
    }
    return std::nullopt;
}

AgentSkillInstaller::Expected<AgentSkillInstaller::Snapshot> AgentSkillInstaller::snapshot(const fs::path& folder) {
    std::error_code error;
    // The folder itself may be reached through a link, which is resolved here; links below it are
    // recorded by walk and not followed.
    const fs::path resolved = fs::canonical(folder, error);
    if (error) return std::unexpected(skillFileError(Operation::read, folder, ENOENT));
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(skillFileError(Operation::read, folder, ENOENT));
    const platform::UniqueFd owner(fd);
    Snapshot snapshot;
    TRY_VOID(walk(fd, resolved, "", snapshot.files));
    // Read through the same descriptor as the files, so the version belongs to the folder just
    // walked even if its path is renamed meanwhile.
    snapshot.version = versionInFolder(fd);
    return snapshot;
}

AgentSkillInstaller::Expected<AgentSkillInstaller::Snapshot> AgentSkillInstaller::bundled() const {
    // Checked before the snapshot so that an absent skill is reported as missingSource and not as
    // a plain file error.
    if (!itemExists(m_source / kSkillFile))
        return std::unexpected(InstallError(InstallError::Case::missingSource, m_source));
    Snapshot source = TRY(snapshot(m_source));
    // Zero means that no version was found, and negative numbers are refused along with it.
    if (source.version <= 0) return std::unexpected(InstallError(InstallError::Case::unreadableVersion));
    return source;
}

AgentSkillInstaller::Expected<AgentSkillInstaller::Status> AgentSkillInstaller::status(const Location& location) const {
    const Snapshot source = TRY(bundled());
    return statusAgainst(source, location);
}

// Takes the source snapshot as an argument so that install can compare and copy from the same one.
AgentSkillInstaller::Expected<AgentSkillInstaller::Status> AgentSkillInstaller::statusAgainst(
    const Snapshot& source, const Location& location) const {
    using State = Status::State;
    // lstat sees a link in place of the skill folder as the link itself. It then counts as
    // modified, and replacing it needs confirmation.
    struct stat own {};
    if (::lstat(location.directory().c_str(), &own) != 0 || (own.st_mode & S_IFMT) == 0)
        return Status{State::notInstalled, 0};
    if (!S_ISDIR(own.st_mode)) return Status{State::modified, 0};
    const Snapshot installed = TRY(snapshot(location.directory()));
    // Equal files are enough for current; the manifest is not consulted, so a copy made by hand
    // counts too.
    if (installed.files == source.files) return Status{State::current, 0};
    const auto manifest = readManifest(location.directory());
    // The manifest lists what was installed. If it still matches the folder, nobody has changed
    // the files since, and the difference comes from another version of the skill.
    if (!manifest || manifest->files != installed.files) return Status{State::modified, 0};
    // Equal versions with different files count as an update: 3 against 3 gives updateAvailable, 9
    // against 3 gives newerInstalled.
    return Status{manifest->version > source.version ? State::newerInstalled : State::updateAvailable,
                  manifest->version};
}

AgentSkillInstaller::Expected<AgentSkillInstaller::Result> AgentSkillInstaller::install(
    const Location& location, bool confirmed, std::chrono::system_clock::time_point now) const {
    using State = Status::State;
    const Snapshot source = TRY(bundled());
    const Status previous = TRY(statusAgainst(source, location));
    if (previous.state == State::current) return Result{previous, std::nullopt};
    // An older copy that still matches its manifest goes on without confirmation. The error
    // carries the status, so that the caller can choose its question from it.
    if ((previous.state == State::newerInstalled || previous.state == State::modified) && !confirmed)
        return std::unexpected(InstallError(InstallError::Case::needsConfirmation, {}, previous));

    TRY_VOID(makeFolders(location.root / "skills"));
    // Lies under the same root as the skills folder because rename cannot move anything between
    // file systems.
    const fs::path work = location.root / ".tessary-skill-work";
    TRY_VOID(makeFolders(work));
    // Created before the folder itself, so that each early return below cleans up whatever has
    // been staged by then.
    StagingFolder stagingFolder(work);
    const fs::path& staging = stagingFolder.path;

    if (::mkdir(staging.c_str(), 0755) != 0)
        return std::unexpected(skillFileError(Operation::make_folder, staging, errno));
    for (const auto& [relative, fingerprint] : source.files) {
        const fs::path from = m_source / relative;
        const auto own = TRY(platform::inspect(from));
        // The snapshot also lists links and special items, and the file may have changed since it
        // was taken. Anything but a regular file ends the installation before the target is
        // touched.
        if (!own || !platform::is_regular_file(*own))
            return std::unexpected(InstallError(InstallError::Case::unsupportedItem, relative));
        const fs::path to = staging / relative;
        TRY_VOID(makeFolders(to.parent_path()));
        TRY_VOID(copyFile(from, to));
    }
    TRY_VOID(platform::write_file_atomically(staging / manifestName, manifestText(source, m_installedBy), 0644,
                                             platform::FolderSync::no));
    // The source may change between its snapshot and the copying. Reading the staged files again
    // ensures that what is published matches the manifest, which was written from the first
    // snapshot.
    const Snapshot staged = TRY(snapshot(staging));
    if (staged.files != source.files) return std::unexpected(skillFileError(Operation::write, staging, EIO));
    TRY_VOID(platform::sync_folder(staging));

    const fs::path directory = location.directory();
    if (previous.state == State::notInstalled) {
        // Never replaces: something that appeared since the status was read is not ours to drop.
        TRY_VOID(renameWith(staging, directory, RENAME_NOREPLACE));
        return Result{previous, std::nullopt};
    }
    // One atomic exchange; a file system without it gets the error, never a copy-then-delete that a reader or a
    // crash could catch half done.
    TRY_VOID(renameWith(staging, directory, RENAME_EXCHANGE));
    // After the exchange the staging folder holds the old copy. In this state it matched its
    // manifest, so it contains no changes to preserve, and the destructor of StagingFolder deletes
    // it.
    if (previous.state == State::updateAvailable) return Result{previous, std::nullopt};

    // Wrapped in a lambda so that a failing TRY_VOID ends just the backup and leaves install the
    // chance to undo the exchange.
    auto backup = [&]() -> SkillExpected<fs::path> {
        TRY_VOID(makeBackups(location.backups()));
        return moveToBackups(staging, location.backups(), now);
    }();
    if (!backup) {
        // A second exchange puts the old copy back and the new one into staging, where it is
        // deleted. If that fails too, staging still holds the user's changed files, and keep stops
        // the destructor from removing them.
        if (!renameWith(staging, directory, RENAME_EXCHANGE)) stagingFolder.keep = true;
        // Reports why the backup failed, whether or not the exchange could be undone.
        return std::unexpected(std::move(backup).error());
    }
    return Result{previous, *backup};
}

}  // namespace tessary::agent
