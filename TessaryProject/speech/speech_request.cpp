/*
 * Puts the four values of a request into a JSON object as strings and prints it as one line.
 */
#include "TessaryProject/speech/speech_request.hpp"

#include <cstdlib>

#include "platform/json/json_value.hpp"

namespace tessary::speech {

std::string speech_request_line(const std::string& id, const std::filesystem::path& sourcePath,
                                const std::string& audioTrackId, const std::string& expectedSourceSha256) {
    platform::JsonValue::Object request;
    request["id"] = platform::JsonValue(id);
    request["sourcePath"] = platform::JsonValue(sourcePath.string());
    request["audioTrackId"] = platform::JsonValue(audioTrackId);
    request["expectedSourceSha256"] = platform::JsonValue(expectedSourceSha256);
    // Compact style adds no line breaks and JSON escapes a line feed inside a string, so even a
    // path that holds one gives a single line.
    auto line = platform::write_json(platform::JsonValue(std::move(request)), platform::JsonStyle::compact);
    // Only strings go in, and strings always print: a failure here is a bug.
    if (!line) std::abort();
    return std::move(*line);
}

}  // namespace tessary::speech
