// Runs one media operation on a file, as the import coordinator and the library would, and prints its result
// as JSON or its error:
//   tessary-media-example probe [--library] [--projection <kind>] [--asset <id>] <file>
//   tessary-media-example identity [--expect <sha256>] [--asset <id>] <file>
//   tessary-media-example metadata <file>
//   tessary-media-example silences <file>
//   tessary-media-example thumbnail [--max <pixels>] [--out <picture.ppm>] <file>
//   tessary-media-example shots <file>
//   tessary-media-example subjects <file>
//   tessary-media-example compose <project folder> <seconds> <out.png> [--library <libtessary_ffi.so>]
//   tessary-media-example import [--library <libtessary_ffi.so>] [--no-captions] <project folder> <file>...
//   tessary-media-example export <project folder> <out.mp4> [--replace] [--library <libtessary_ffi.so>]
// Exit status 0 with the result on standard output; 1 with the error's JSON on standard output; 64 for usage.

#include "TessaryMedia/analysis/shot_analysis.hpp"
#include "TessaryMedia/analysis/subject_analysis.hpp"
#include "TessaryMedia/audio_envelope.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/source_metadata_reader.hpp"
#include "TessaryMedia/source_thumbnail.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"
#include "project-model/model_json.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using namespace tessary;

int usage() {
    std::fputs(
        "usage: tessary-media-example probe [--library] [--projection <kind>] [--asset <id>] <file>\n"
        "       tessary-media-example identity [--expect <sha256>] [--asset <id>] <file>\n"
        "       tessary-media-example metadata <file>\n"
        "       tessary-media-example silences <file>\n"
        "       tessary-media-example thumbnail [--max <pixels>] [--out <picture.ppm>] <file>\n"
        "       tessary-media-example shots <file>\n"
        "       tessary-media-example subjects <file>\n"
        "       tessary-media-example compose <project folder> <seconds> <out.png> [--library <lib>]\n"
        "       tessary-media-example import [--library <lib>] [--no-captions] <project folder> <file>...\n"
        "       tessary-media-example export <project folder> <out.mp4> [--replace] [--library <lib>]\n"
        "       tessary-media-example performance <project folder> [--library <lib>]\n",
        stderr);
    return 64;
}

int print(const platform::JsonValue& json, int status) {
    auto text = platform::write_json(json, platform::JsonStyle::pretty);
    if (!text) return 70;
    std::printf("%s\n", text->c_str());
    return status;
}

// The refusal as the command line prints it: the sentence, and beside it what the system reported ("detail":
// the file and the reason) when there is something.
platform::JsonValue error_json(const std::string& code, const std::string& message,
                               const std::optional<std::string>& assetID = std::nullopt,
                               const std::string& detail = {}) {
    platform::JsonValue::Object error{{"code", code}, {"message", message}};
    if (assetID) error.emplace("assetID", *assetID);
    if (!detail.empty()) error.emplace("detail", detail);
    return platform::JsonValue::Object{{"error", std::move(error)}};
}

// A binary PPM of the picture; false when it cannot be written.
bool write_ppm(const std::string& path, const media::SdrImage& image) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", image.width, image.height);
    const bool written = std::fwrite(image.rgb.data(), 1, image.rgb.size(), out) == image.rgb.size();
    return std::fclose(out) == 0 && written;
}

// The options of the verbs that read one file.
struct ReadOptions {
    bool forLibrary = false;
    std::optional<std::string> projection, expected, out;
    int maximum = 512;
    std::string asset = "example-asset";
    std::string file;
};

// The options after the verb; none when one is not understood or no file is named.
std::optional<ReadOptions> read_options(int argc, char** argv) {
    ReadOptions options;
    bool named = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--library")
            options.forLibrary = true;
        else if (argument == "--projection" && i + 1 < argc)
            options.projection = argv[++i];
        else if (argument == "--expect" && i + 1 < argc)
            options.expected = argv[++i];
        else if (argument == "--asset" && i + 1 < argc)
            options.asset = argv[++i];
        else if (argument == "--max" && i + 1 < argc)
            options.maximum = std::atoi(argv[++i]);
        else if (argument == "--out" && i + 1 < argc)
            options.out = argv[++i];
        else if (!named && !argument.starts_with("--")) {
            options.file = std::string(argument);
            named = true;
        } else
            return std::nullopt;
    }
    if (!named) return std::nullopt;
    return options;
}

// A verb that reads one file and prints what it found.
int run_read(std::string_view operation, const ReadOptions& options) {
    if (operation == "probe") {
        auto result = media::MediaProbe().probe(options.file, options.asset, options.forLibrary, options.projection);
        if (!result) return print(error_json(result.error().code, result.error().message), 1);
        return print(media::to_json(*result), 0);
    }
    if (operation == "identity") {
        auto identity =
            media::MediaSourceIdentityCache::shared().identity(options.file, options.asset, options.expected);
        if (!identity) {
            const media::MediaRenderError error = media::sourceFailure(identity.error(), options.asset);
            return print(error_json(error.code, error.message, error.assetID), 1);
        }
        const media::MediaSourceStamp& stamp = identity->stamp;
        return print(
            platform::JsonValue::Object{
                {"assetID", identity->assetID},
                {"url", identity->url.string()},
                {"hash", identity->hash},
                {"stamp", platform::JsonValue::Object{{"device", stamp.device},
                                                      {"inode", stamp.inode},
                                                      {"size", stamp.size},
                                                      {"modifiedSeconds", stamp.modifiedSeconds},
                                                      {"modifiedNanos", stamp.modifiedNanos},
                                                      {"changedSeconds", stamp.changedSeconds},
                                                      {"changedNanos", stamp.changedNanos}}},
            },
            0);
    }
    if (operation == "metadata") {
        auto record = media::SourceMetadataReader().read(options.file);
        if (!record) return print(error_json(record.error().code, record.error().message), 1);
        auto json = media::to_json(*record);
        if (!json) return print(error_json("unprintable", json.error().message), 1);
        return print(*json, 0);
    }
    if (operation == "silences") {
        auto envelope = media::AudioEnvelope::read(options.file);
        if (!envelope)
            return print(
                error_json(envelope.error().code, envelope.error().message, std::nullopt, envelope.error().detail), 1);
        platform::JsonValue::Array silences;
        for (const media::SecondsRange& range : envelope->silences(-40, 3, -80, 0.4, 0.35f, 12))
            silences.push_back(platform::JsonValue::Array{range.lowerBound, range.upperBound});
        return print(platform::JsonValue::Object{{"start", envelope->start},
                                                 {"levels", std::uint64_t(envelope->levels.size())},
                                                 {"silences", std::move(silences)}},
                     0);
    }
    if (operation == "thumbnail") {
        auto probed = media::MediaProbe().probe(options.file, options.asset, true, options.projection);
        if (!probed) return print(error_json(probed.error().code, probed.error().message), 1);
        auto image = media::SourceThumbnail::image(options.file, probed->asset, options.maximum);
        if (!image) return print(error_json(image.error().code, image.error().message), 1);
        if (!*image) return print(platform::JsonValue::Object{{"thumbnail", nullptr}}, 0);
        if (options.out && !write_ppm(*options.out, **image))
            return print(error_json("unwritable", "The picture was not written."), 1);
        return print(platform::JsonValue::Object{{"width", (*image)->width}, {"height", (*image)->height}}, 0);
    }
    if (operation == "shots") {
        auto shots = media::ShotAnalysis::read(options.file);
        if (!shots) return print(error_json(shots.error().code, shots.error().message), 1);
        platform::JsonValue::Array list;
        for (const media::DetectedShot& shot : *shots)
            list.push_back(platform::JsonValue::Object{
                {"start", shot.start}, {"end", shot.end}, {"quality", media::to_json(shot.quality)}});
        return print(platform::JsonValue::Object{{"shots", std::move(list)}}, 0);
    }
    if (operation == "subjects") {
        auto track = media::SubjectAnalysis::read(options.file);
        if (!track) return print(error_json(track.error().code, track.error().message), 1);
        return print(media::to_json(*track), 0);
    }
    return usage();
}

// The verbs that open a project run in the program beside this one, which loads the editor's libraries: a child
// whose output is copied to ours and whose standard error is ours, to which a stop request (SIGTERM, SIGINT,
// SIGHUP) sent to this process is handed on, and whose ending is this process's, by its exit status or signal.
int run_in_project_program(int argc, char** argv) {
    std::error_code error;
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "tessary-media-project";
    if (error) {
        std::fprintf(stderr, "tessary-media-example: cannot find %s: %s\n", program.c_str(), error.message().c_str());
        return 70;
    }
    // The stop requests are read from a descriptor instead of interrupting, so one arriving at any moment is
    // handed to the child while it runs, never to a process that took its number after it was reaped. The child
    // starts with nothing blocked.
    sigset_t stops;
    sigemptyset(&stops);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, number);
    if (::sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) return 70;
    const platform::UniqueFd stopRequests(::signalfd(-1, &stops, SFD_CLOEXEC));
    platform::SpawnRequest request;
    request.program = program;
    request.arguments.assign(argv + 1, argv + argc);
    request.group = platform::ProcessGroup::inherit;  // a terminal's Ctrl+C reaches it as it reaches us
    request.errors = platform::ErrorOutput::inherit;
    request.dies_with_parent = true;
    auto spawned = platform::ChildProcess::spawn(request);
    if (!spawned || !stopRequests.is_open()) {
        std::fprintf(stderr, "tessary-media-example: cannot start %s: %s\n", program.c_str(),
                     spawned ? std::strerror(errno) : spawned.error().message().c_str());
        return 70;
    }
    platform::ChildProcess& child = *spawned->process;
    char buffer[65536];
    bool reading = true;
    while (reading) {
        pollfd ready[2] = {{spawned->output.get(), POLLIN, 0}, {stopRequests.get(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready[1].revents & POLLIN) {
            signalfd_siginfo stop{};
            if (::read(stopRequests.get(), &stop, sizeof stop) == static_cast<ssize_t>(sizeof stop))
                child.signal(static_cast<int>(stop.ssi_signo));
        }
        if (ready[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t count = ::read(spawned->output.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                reading = false;
                break;
            }
            for (ssize_t written = 0; written < count;) {
                const ssize_t step =
                    ::write(STDOUT_FILENO, buffer + written, static_cast<std::size_t>(count - written));
                if (step < 0 && errno == EINTR) continue;
                if (step <= 0) break;
                written += step;
            }
        }
    }
    const int status = child.wait();
    if (const std::optional<int> ending = child.ending_signal()) {
        // Ended by a signal: so does this process, as if it had been that program.
        std::fflush(stdout);
        ::signal(*ending, SIG_DFL);
        ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        ::raise(*ending);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view operation = argv[1];
    if (operation == "compose" || operation == "import" || operation == "export" || operation == "performance")
        return run_in_project_program(argc, argv);
    const std::optional<ReadOptions> options = read_options(argc, argv);
    if (!options) return usage();
    return run_read(operation, *options);
}
