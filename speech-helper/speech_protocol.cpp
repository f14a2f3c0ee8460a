/*
 * Turns JSON objects into output lines and request lines into decisions. Outgoing objects come
 * from the error, fatal and progress functions, are encoded to text and go out as one buffer.
 * Incoming lines pass checks in a fixed order: size, JSON syntax, object, types of the listed
 * keys, then op, id and path. The first failed check decides the refusal, and only the last ones
 * can report the id.
 */
#include "speech-helper/speech_protocol.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessary::speech_helper {

using platform::JsonValue;

HelperResult<std::string> encode_line(const JsonValue& object) {
    auto text = platform::write_json(object, platform::JsonStyle::compact);
    if (!text)
        return std::unexpected(HelperError::other("The JSON text could not be written: " + text.error().message));
    // Outside strings compact JSON holds no "/", so escaping every one escapes exactly those inside strings.
    std::string line;
    line.reserve(text->size() + 16);
    for (char c : *text) {
        if (c == '/') line += '\\';
        line += c;
    }
    line += '\n';
    return line;
}

HelperResult<void> SpeechProtocol::write(const JsonValue& object) const {
    auto encoded = encode_line(object);
    if (!encoded) return std::unexpected(encoded.error());
    const std::string& line = *encoded;
    ssize_t written;
    // An interrupted call returns -1 only when no byte went out, so repeating it cannot send part
    // of a line twice.
    do {
        written = ::write(m_output.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return std::unexpected(
            HelperError::other(std::string("The output could not be written: ") + std::strerror(errno)));
    if (static_cast<std::size_t>(written) != line.size())
        return std::unexpected(HelperError::other("The output took only part of a line."));
    return {};
}

namespace {

const char* const kRequiresIdAndPath = "A transcription request requires id and sourcePath.";

RefusedRequest refuse(std::string message, std::optional<std::string> id = std::nullopt) {
    return {SpeechFailure::invalidInput(std::move(message)), std::move(id)};
}

}  // namespace

RequestDecision decode_request(std::string_view line) {
    if (line.size() > kMaximumRequestBytes) return refuse("Helper request exceeds 64 KiB.");
    auto parsed = platform::parse_json(line);
    if (!parsed)
        return RefusedRequest{HelperError::other("The request line is not valid JSON: " + parsed.error().message), {}};
    if (!parsed->is_object()) return RefusedRequest{HelperError::other("The request line is not a JSON object."), {}};

    std::optional<std::string> fields[5];
    constexpr std::string_view kKeys[5] = {"id", "op", "sourcePath", "audioTrackId", "expectedSourceSha256"};
    for (std::size_t i = 0; i < 5; ++i) {
        const JsonValue* value = parsed->find(kKeys[i]);
        // A null leaves the optional empty, just like an absent key, and keys outside the list are
        // never looked at.
        if (!value || value->is_null()) continue;
        // The id is left out here even when it was already read: a line with id "j" and a numeric
        // audioTrackId is refused without an id.
        if (!value->is_string())
            return RefusedRequest{
                HelperError::other("The request key \"" + std::string(kKeys[i]) + "\" is not a string."), {}};
        fields[i] = value->as_string();
    }
    auto& [id, op, sourcePath, audioTrackId, expected] = fields;
    // Runs after the type checks, so a quit whose id is the number 5 is refused, while a quit
    // without id or path is accepted.
    if (op == "quit") return QuitRequest{};
    // A missing op means transcribe.
    if (op && *op != "transcribe") return refuse(kRequiresIdAndPath, id);
    if (!id || id->empty() || id->size() > kMaximumIdBytes || !sourcePath) return refuse(kRequiresIdAndPath, id);
    return SpeechRequest{std::move(*id), std::move(*sourcePath), std::move(audioTrackId), std::move(expected)};
}

JsonValue error_line(const HelperError& error, const std::optional<std::string>& id) {
    JsonValue::Object line{
        {"type", "error"}, {"code", std::string(error.failure.code())}, {"message", error.failure.message}};
    // Errors that are not speech failures go out as invalidInput here, but as helperFailure on a
    // fatal line.
    if (!error.isSpeechFailure) line["code"] = "invalidInput";
    if (id) line["id"] = *id;
    return line;
}

JsonValue fatal_line(const HelperError& error) {
    return JsonValue::Object{{"type", "fatal"},
                             {"code", error.isSpeechFailure ? std::string(error.failure.code()) : "helperFailure"},
                             {"message", error.failure.message}};
}

JsonValue progress_line(const std::string& id, std::string_view stage, std::optional<double> fraction) {
    JsonValue::Object line{{"type", "progress"}, {"id", id}, {"stage", std::string(stage)}};
    if (fraction) line["fraction"] = *fraction;
    return line;
}

}  // namespace tessary::speech_helper
