#include "examples/media_compose.hpp"

#include "TessaryMedia/composition/media_composer.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tessary::examples {

namespace {

int printJson(const platform::JsonValue& json, int status) {
    auto text = platform::write_json(json, platform::JsonStyle::pretty);
    if (!text) return 70;
    std::printf("%s\n", text->c_str());
    return status;
}

int printError(const media::MediaRenderError& error) {
    return printJson(platform::JsonValue::Object{{"error", media::to_json(error)}}, 1);
}

}  // namespace

int runCompose(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: tessary-media-example compose <project folder> <seconds> <out.png> [--library <lib>]\n",
                   stderr);
        return 64;
    }
    const std::filesystem::path folder = argv[2];
    const std::string out = argv[4];
    std::optional<std::filesystem::path> library;
    if (argc >= 7 && std::string(argv[5]) == "--library") library = argv[6];
    char* end = nullptr;
    const double seconds = std::strtod(argv[3], &end);
    if (!end || *end != '\0') return printError({"invalid_time", "The time is not a number of seconds."});

    // Captions are laid out with QtGui; a shell without a display composes offscreen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    std::ifstream in(folder / "project.json", std::ios::binary);
    if (!in) return printError({"file_unavailable", "The project file cannot be read."});
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto session = model::CoreSession::create(text, library);
    if (!session) return printError({session.error().code, session.error().message});
    auto snapshot = session->snapshot();
    if (!snapshot) return printError({snapshot.error().code, snapshot.error().message});
    auto at = model::MediaTime::fromSeconds(seconds, 600000);
    if (!at) return printError({at.error().code, at.error().message});

    auto composition = media::MediaComposer().prepare(snapshot->renderPlan, folder);
    if (!composition) return printError(composition.error());
    auto frame = (*composition)->frame(*at);
    if (!frame) return printError(frame.error());
    if (!frame->image.save(QString::fromStdString(out), "PNG"))
        return printError({"file_error", "The frame could not be written."});
    return printJson(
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
