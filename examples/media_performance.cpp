/*
 * Builds the folder's render plan, hands it to MediaPerformance::measure and prints the report as
 * JSON, while a failure of either step goes through print_media_error and gives its status.
 */
#include "examples/media_performance.hpp"

#include "TessaryMedia/playback/media_performance.hpp"
#include "examples/project_composition.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tessary::examples {

int run_performance(int argc, char** argv) {
    std::optional<std::filesystem::path> library;
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        // A trailing --library without a value fails this test and is reported as an unknown
        // option; given twice, the last one counts.
        if (flag == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else {
            std::fprintf(stderr, "unknown option: %s\n", flag.c_str());
            return 64;
        }
    }
    const std::filesystem::path folder = argv[2];

    // Captions are laid out with QtGui; a shell without a display measures offscreen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt is shown only the program's name, not the verb or its options.
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    auto plan = project_render_plan(folder, library);
    if (!plan) return print_media_error(plan.error());
    auto report = media::MediaPerformance::measure(*plan, folder);
    if (!report) return print_media_error(report.error());
    return print_json(to_json(*report), 0);
}

}  // namespace tessary::examples
