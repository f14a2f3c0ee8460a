#include "examples/media_export.hpp"

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "project-model/core_session.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tessary::examples {

namespace {

int printError(const media::MediaRenderError& error) {
    auto text = platform::write_json(platform::JsonValue::Object{{"error", media::to_json(error)}},
                                     platform::JsonStyle::pretty);
    if (!text) return 70;
    std::printf("%s\n", text->c_str());
    return 1;
}

}  // namespace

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
    options.protecting = {folder};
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

    // Captions are laid out with QtGui; a shell without a display exports offscreen.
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
    auto composition = media::MediaComposer().prepare(snapshot->renderPlan, folder);
    if (!composition) return printError(composition.error());
    auto receipt = media::MediaExporter().exportComposition(**composition, out, options);
    if (!receipt) return printError(receipt.error());
    std::printf("%s\n", media::receiptJson(*receipt).c_str());
    return 0;
}

}  // namespace tessary::examples
