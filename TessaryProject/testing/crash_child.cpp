// Applies title edits to a project folder in an endless loop, reporting each committed revision on standard
// output, until it is killed. Edit n sets the title "title-n" under the operation id "edit-n", with the command
// word given as the third argument ("set_title" of the stand-in core when there is none; "rename" of the real one).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TessaryProject/project_store.hpp"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());  // a lost report only weakens the parent's check
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessary;
    if (argc != 3 && argc != 4) return 64;
    const std::string word = argc == 4 ? argv[3] : "set_title";
    auto store = project::ProjectStore::open(argv[1], true, std::nullopt, std::filesystem::path(argv[2]));
    if (!store) {
        say("error " + store.error().code + " " + store.error().message);
        return 1;
    }
    say("opened " + std::to_string(store->snapshot().project.revision));
    for (;;) {
        const std::uint64_t next = store->snapshot().project.revision + 1;
        model::CommandDictionary command{{"type", platform::JsonValue(word)},
                                         {"title", platform::JsonValue("title-" + std::to_string(next))}};
        auto applied = store->apply({command}, "edit-" + std::to_string(next));
        if (!applied) {
            say("error " + applied.error().code + " " + applied.error().message);
            return 1;
        }
        say("committed " + std::to_string(applied->project.revision));
    }
}
