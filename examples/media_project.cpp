// The verbs of tessary-media-example that open a project through the editor's session (compose, import, export,
// performance), which tessary-media-example hands to this program. They load the editor's libraries, the model
// runtime among them, which cost over a second of processor time at every start: the verbs that read one file
// start without them.

#include "examples/media_compose.hpp"
#include "examples/media_export.hpp"
#include "examples/media_import.hpp"
#include "examples/media_performance.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const std::string_view operation = argc > 1 ? argv[1] : "";
    if (operation == "compose") return tessary::examples::run_compose(argc, argv);
    if (operation == "import") return tessary::examples::run_import(argc, argv);
    if (operation == "export") return tessary::examples::runExport(argc, argv);
    if (operation == "performance") return tessary::examples::run_performance(argc, argv);
    std::fputs("usage: tessary-media-example compose|import|export|performance <project folder> ...\n", stderr);
    return 64;
}
