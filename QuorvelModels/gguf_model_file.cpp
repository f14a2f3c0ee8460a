/*
 * Decides whether a path can be offered as a GGUF chat model, going from the file's status to its
 * type and then to its first four bytes. The first check that fails returns its refusal with a
 * finished sentence; an empty optional means the file is accepted.
 */
#include "QuorvelModels/gguf_model_file.hpp"

#include "platform/open_file.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessary::model_store {

std::optional<GgufRefusal> gguf_model_file_refusal(const std::filesystem::path& path) {
    using Kind = GgufRefusal::Kind;
    const std::string shown = path.string();
    // Takes the error number by value, so building the sentence cannot disturb it through `errno`.
    const auto unreadable = [&](int error) {
        return GgufRefusal{Kind::unreadable, "The model file " + shown + " can\u2019t be read (" +
                                                 std::strerror(error) + "): choose one this account can read."};
    };
    struct stat status {};
    // `stat` follows links, so a dangling link gives ENOENT and counts as missing. ENOTDIR arises
    // when a parent is a file, as in `model.gguf/x`.
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return GgufRefusal{Kind::missing, "There is no model file at " + shown +
                                                  ": choose a GGUF chat model file that is on this computer."};
        return unreadable(errno);
    }
    if (!S_ISREG(status.st_mode))
        return GgufRefusal{Kind::notAFile, shown + " isn\u2019t a file: choose a GGUF chat model file (.gguf)."};
    // O_NONBLOCK: a file that turned into a FIFO since the look above must not hang the caller.
    auto opened = platform::open_file(path, O_RDONLY | O_NONBLOCK);
    if (!opened) return unreadable(opened.error().code);
    char magic[4] = {};
    ssize_t got = 0;
    // A read may return fewer bytes than asked, so each round continues at `magic + got`; an
    // interrupted read is retried. End of file leaves `got` below 4, for example 3 for "GGU".
    while (got < 4) {
        const ssize_t read = ::read(opened->get(), magic + got, sizeof magic - static_cast<size_t>(got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return unreadable(errno);
        if (read == 0) break;
        got += read;
    }
    // The explicit length is needed because `magic` has no terminating zero.
    if (got == 4 && std::string_view(magic, 4) == kGgufMagic) return std::nullopt;
    return GgufRefusal{Kind::notGguf, path.filename().string() +
                                          " isn\u2019t a GGUF model (it doesn\u2019t begin with \u201cGGUF\u201d), so "
                                          "llama-server can\u2019t run it: choose a chat model file in GGUF form "
                                          "(.gguf)."};
}

}  // namespace tessary::model_store
