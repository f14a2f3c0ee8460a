/*
 * Finds the server program, builds its command line, and turns endpoints and errors into text for
 * requests and users. Paths pass through one normalising helper, so that equal places written
 * differently compare equal. The lookup goes from an explicitly chosen program to the installed
 * copy and then to the search path, and ends in either a path or a sentence. Nothing here starts a
 * process; the argument list is handed to the code that does.
 */
#include "QuorvelModels/llama_server_configuration.hpp"

#include "QuorvelModels/file_helpers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace tessary::model_store {
std::filesystem::path absolute_standard_path(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // If the path cannot be made absolute, for instance because the working folder is gone, the
    // path as given is tidied instead, so the caller gets a result in any case.
    return standard_path(error ? path : absolute);
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat status {};
    // The file type is tested as well because access() with X_OK also succeeds on a folder that
    // may be searched.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

LlamaServerConfiguration::LlamaServerConfiguration(const std::filesystem::path& executable_,
                                                   const std::filesystem::path& stateDirectory_)
    : executable(absolute_standard_path(executable_)), stateDirectory(absolute_standard_path(stateDirectory_)) {}

std::filesystem::path LlamaServerConfiguration::stateDirectoryForStore(const std::filesystem::path& storeRoot) {
    return absolute_standard_path(storeRoot) / ".servers";
}

std::optional<std::filesystem::path> LlamaServerConfiguration::bundledExecutable(
    const std::filesystem::path& programFolder, std::string_view searchPath) {
    // The ".." is resolved in the text: a program folder "/opt/t/bin" gives
    // "/opt/t/libexec/tessary/llama-server". This copy wins over any on the search path.
    const std::filesystem::path installed =
        standard_path(programFolder / ".." / "libexec" / "tessary" / "llama-server");
    if (is_executable_file(installed)) return installed;
    while (!searchPath.empty()) {
        const size_t colon = searchPath.find(':');
        // Without a colon the count is npos, which takes all that is left, and the next line then
        // empties the text to end the loop. For "bin:/usr/bin" the first round skips "bin" and the
        // second tries "/usr/bin/llama-server".
        const std::string_view entry = searchPath.substr(0, colon);
        searchPath = colon == std::string_view::npos ? std::string_view{} : searchPath.substr(colon + 1);
        // This also drops empty entries, as in "::", which shells take for the current folder.
        if (!entry.starts_with('/')) continue;
        const std::filesystem::path candidate = standard_path(std::filesystem::path(entry) / "llama-server");
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

LlamaServerLookup LlamaServerConfiguration::findExecutable(const std::filesystem::path& programFolder,
                                                           std::string_view searchPath,
                                                           std::optional<std::string_view> chosen) {
    // An empty value counts as no choice. A choice that cannot be run ends the lookup with a
    // sentence and does not fall back to the search, so the user learns that the setting has no
    // effect.
    if (chosen && !chosen->empty()) {
        const std::filesystem::path named = absolute_standard_path(std::filesystem::path(*chosen));
        if (is_executable_file(named)) return {named, {}};
        return {std::nullopt, std::string(kLlamaServerVariable) + " names " + named.string() +
                                  ", which isn\u2019t an executable file: point it at a llama-server program."};
    }
    if (auto found = bundledExecutable(programFolder, searchPath)) return {std::move(*found), {}};
    return {std::nullopt, std::string(kNoLlamaServerSentence)};
}

std::vector<std::string> LlamaServerConfiguration::arguments(const std::filesystem::path& model, int port,
                                                             const std::filesystem::path& apiKeyFile) const {
    return {"-m",
            model.string(),
            "--host",
            "127.0.0.1",
            "--port",
            std::to_string(port),
            "--api-key-file",
            apiKeyFile.string(),
            "--jinja",
            "--reasoning",
            "off",
            "-c",
            std::to_string(contextSize),
            "-np",
            "1",
            "-ctk",
            "f16",
            "-ctv",
            "f16",
            "-ngl",
            std::to_string(gpuLayers),
            "--no-webui"};
}

std::string LlamaServerEndpoint::chatCompletionsURL() const { return baseURL + "/v1/chat/completions"; }

int LlamaServerEndpoint::port() const {
    const size_t colon = baseURL.rfind(':');
    if (colon == std::string::npos) return 0;
    int value = 0;
    const char* first = baseURL.data() + colon + 1;
    const char* last = baseURL.data() + baseURL.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // The number must reach the very end of the text, so "8080/" gives 0, as does a value too
    // large for int.
    return error == std::errc{} && end == last ? value : 0;
}

std::string LlamaServerEndpoint::authorizationHeader() const { return "Authorization: Bearer " + apiKey; }

std::string LlamaServerError::description() const {
    const auto with_detail = [&](std::string sentence) {
        // An empty detail adds nothing, so the sentence never ends in a bare line feed.
        if (!m_payload.empty()) sentence += "\n" + m_payload;
        return sentence;
    };
    switch (m_case) {
    case Case::missingExecutable: return "The local model server is missing: " + m_payload + ".";
    case Case::missingModel: return "The local model is not installed: " + m_payload + ".";
    case Case::exited: return with_detail("The local model server stopped (status " + std::to_string(m_status) + ").");
    case Case::startupTimedOut: return with_detail("The local model server did not become ready in time.");
    case Case::unavailable: return "The local model server is unavailable: " + m_payload + ".";
    }
    // Every case above returns; this covers a value outside the enumeration.
    return {};
}

}  // namespace tessary::model_store
