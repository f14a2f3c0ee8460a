/*
 * Exports a whole project to a video file through an editor session. Options are read first, then
 * stop signals are caught, Qt is started and the project is opened, and the function waits for the
 * export's callback. Standard output gets the JSON, while sentences for people go to standard
 * error.
 */
#include "examples/media_export.hpp"

#include "examples/open_project.hpp"
#include "examples/project_composition.hpp"
#include "examples/stop_signals.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tessary::examples {

int runExport(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: tessary-media-example export <project folder> <out.mp4> [--replace] [--library <lib>]\n",
                   stderr);
        return 64;
    }
    const std::filesystem::path folder = argv[2];
    const std::filesystem::path out = argv[3];
    std::optional<std::filesystem::path> library;
    media::MediaExportOptions options;
    options.loudness = media::LoudnessTarget::reel;
    // A "--library" with nothing after it fails the second test and ends as an unknown option.
    for (int i = 4; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--replace") {
            options.replacingExisting = true;
        } else if (flag == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else {
            std::fprintf(stderr, "unknown option: %s\n", flag.c_str());
            return 64;
        }
    }

    // Declared before the project, so it is destroyed after it and outlives the export that holds
    // its token.
    const StopSignals stopSignals;
    // Captions are laid out with QtGui; a shell without a display exports offscreen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    // With false, a folder without a project is an error here; the import passes true to get a new
    // one.
    auto opened = OpenProject::open(folder, false, library);
    if (!opened) return print_store_error(opened.error());
    OpenProject& project = **opened;
    const editor::SnapshotPtr snapshot = project.session().snapshot();
    // The lambda may capture locals by reference because await returns only once the export has
    // delivered its result.
    auto receipt = project.await<media::MediaResult<media::MediaExportReceipt>>(
        [&](auto done) { project.session().exportProject(out, options, stopSignals.token(), std::move(done)); });
    // Tested before the general error, so a stopped export ends with the signal's status. A signal
    // that comes too late to prevent a receipt still counts as success.
    if (!receipt && stopSignals.received()) {
        std::fputs("Export cancelled; nothing was written.\n", stderr);
        return stopSignals.exitStatus();
    }
    if (!receipt) return print_media_error(receipt.error(), &snapshot->plan(), folder);
    std::printf("%s\n", media::receipt_json(*receipt).c_str());
    // Standard output may be buffered when piped; flushing puts the receipt out before the
    // sentence below.
    std::fflush(stdout);
    // For people: where it went and what its sound reached.
    const auto summary = receipt->loudness ? media::loudness_summary(*receipt->loudness) : std::nullopt;
    if (summary)
        std::fprintf(stderr, "Exported \u201c%s\u201d at %s.\n", out.c_str(), summary->c_str());
    else
        std::fprintf(stderr, "Exported \u201c%s\u201d.\n", out.c_str());
    return 0;
}

}  // namespace tessary::examples
