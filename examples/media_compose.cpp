/*
 * Draws one moment of a project as a still picture. The arguments are checked first, then the
 * render plan is fetched, a composition is prepared from it and a single frame is taken and saved.
 * Each stage needs the result of the one before, and the first failure ends the run with its error
 * printed.
 */
#include "examples/media_compose.hpp"

#include "examples/project_composition.hpp"
#include "project-model/model_json.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tessary::examples {

int run_compose(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: tessary-media-example compose <project folder> <seconds> <out.png> [--library <lib>]\n",
                   stderr);
        return 64;
    }
    const std::filesystem::path folder = argv[2];
    const std::string out = argv[4];
    std::optional<std::filesystem::path> library;
    // The option counts only straight after the output path, with its value behind it: argv[5] and
    // argv[6], hence at least seven entries.
    if (argc >= 7 && std::string(argv[5]) == "--library") library = argv[6];
    char* end = nullptr;
    const double seconds = std::strtod(argv[3], &end);
    // strtod leaves end at the first character it did not read: "2.5" stops at the terminator and
    // passes, "2.5s" stops at the "s" and is refused.
    if (!end || *end != '\0') return print_media_error({"invalid_time", "The time is not a number of seconds."});

    // Captions are laid out with QtGui; a shell without a display composes offscreen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt keeps a reference to this count, so it must outlive the application; 1 shows Qt the
    // program name alone.
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    auto plan = project_render_plan(folder, library);
    if (!plan) return print_media_error(plan.error());
    auto at = model::MediaTime::fromSeconds(seconds, 600000);
    if (!at) return print_media_error({at.error().code, at.error().message});

    auto composition = media::MediaComposer().prepare(*plan, folder);
    // From here a plan exists, so errors are printed with it and the folder.
    if (!composition) return print_media_error(composition.error(), &*plan, folder);
    auto frame = (*composition)->frame(*at);
    if (!frame) return print_media_error(frame.error(), &*plan, folder);
    if (!frame->image.save(QString::fromStdString(out), "PNG"))
        return print_media_error({"file_error", "The frame could not be written."});
    return print_json(
        platform::JsonValue::Object{
            {"frame", out},
            {"width", std::int64_t(frame->image.width())},
            {"height", std::int64_t(frame->image.height())},
            {"time", model::to_json(*at)},
            {"colorTags", media::kCaptionColorTag},
            {"fontProvenance", (*composition)->fontProvenance()},
            {"timing", media::to_json((*composition)->timing())},
        },
        0);
}

}  // namespace tessary::examples
