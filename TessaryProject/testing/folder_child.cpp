// The folder-refusal test's child: a process that opens a project as the window does (the ownership lock, then
// the store) and, when asked, saves one edit, so that the test can run it as another user (a folder that user
// may not write) or inside a mount namespace of its own (a small full disk). It prints "ok" or the refusal's code
// and sentence, tab-separated, on one line.
//
//   tessary_store_folder_child <library> open <folder>
//   tessary_store_folder_child <library> edit <folder> [--move-to <path>] [--fill <file>]
//
// --move-to renames the project folder away after opening it; --fill writes that file until the disk is full.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryProject/project_owner.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/json/json_value.hpp"

namespace {

using namespace tessary;

int report(const project::StoreError& error) {
    std::printf("%s\t%s\n", error.code.c_str(), error.message.c_str());
    return 1;
}

// Writes the file until a write fails: the disk is full from here on.
void fill(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {}
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 64;
    const std::filesystem::path library = argv[1];
    const std::string_view mode = argv[2];
    const std::filesystem::path folder = argv[3];
    std::optional<std::filesystem::path> moveTo;
    std::optional<std::filesystem::path> filler;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--move-to") moveTo = argv[i + 1];
        if (flag == "--fill") filler = argv[i + 1];
    }
    auto owner = project::ProjectOwner::acquire(folder, false);
    if (!owner) return report(owner.error());
    auto store = project::ProjectStore::open((*owner)->directory(), false, std::nullopt, library);
    if (!store) return report(store.error());
    if (mode == "edit") {
        if (moveTo) std::filesystem::rename((*owner)->directory(), *moveTo);
        if (filler) fill(*filler);
        const model::CommandDictionary rename{{"type", platform::JsonValue("set_title")},
                                              {"title", platform::JsonValue("Changed")}};
        auto edited = store->apply({rename}, "folder-child-edit");
        if (!edited) return report(edited.error());
    }
    std::printf("ok\n");
    return 0;
}
