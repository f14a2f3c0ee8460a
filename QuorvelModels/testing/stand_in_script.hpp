#pragma once

// Scripts for the server program's stand-in (tessary-chat-stand-in) and the reading of its journal, for the
// tests of the server road and of the chat above it.

#include "platform/json/json_value.hpp"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessary::model_store::testing {

// Writes the script (the stand-in's model file: the GGUF magic, then the script) with its journal beside it;
// gives the model file's path.
inline std::filesystem::path write_script(const std::filesystem::path& folder, platform::JsonValue::Object script) {
    script["journal"] = platform::JsonValue((folder / "journal.jsonl").string());
    const std::filesystem::path model = folder / "model.gguf";
    std::ofstream(model, std::ios::trunc)
        << "GGUF" << platform::write_json(platform::JsonValue(script), platform::JsonStyle::compact).value();
    return model;
}

// The journal's entries so far, in order.
inline std::vector<platform::JsonValue> journal_of(const std::filesystem::path& folder) {
    std::vector<platform::JsonValue> entries;
    std::ifstream in(folder / "journal.jsonl");
    for (std::string line; std::getline(in, line);)
        if (auto entry = platform::parse_json(line)) entries.push_back(std::move(*entry));
    return entries;
}

// The entries of one event ("start", "request").
inline std::vector<platform::JsonValue> events_of(const std::filesystem::path& folder, std::string_view event) {
    std::vector<platform::JsonValue> found;
    for (platform::JsonValue& entry : journal_of(folder))
        if (const auto* name = entry.find("event"); name && name->is_string() && name->as_string() == event)
            found.push_back(std::move(entry));
    return found;
}

// A stream round answering 200 with these server-sent-event parts (texts, or pauses in milliseconds).
inline platform::JsonValue stream_round(platform::JsonValue::Array parts) {
    return platform::JsonValue(platform::JsonValue::Object{{"parts", platform::JsonValue(std::move(parts))}});
}

// One server-sent event of a streamed chat answer: a chunk whose first choice carries this delta and, when
// given, a finish reason (null otherwise).
inline std::string sse_chunk(const platform::JsonValue::Object& delta, const char* finish = nullptr) {
    using platform::JsonValue;
    JsonValue::Object choice{{"delta", JsonValue(delta)}};
    choice["finish_reason"] = finish ? JsonValue(finish) : JsonValue();
    const JsonValue chunk(JsonValue::Object{{"choices", JsonValue(JsonValue::Array{JsonValue(choice)})}});
    return "data: " + platform::write_json(chunk, platform::JsonStyle::compact).value() + "\n\n";
}

// A streamed round that ends well: these events, then a chunk with the finish reason and the end marker.
inline platform::JsonValue finished_round(std::vector<std::string> parts, const char* finish) {
    platform::JsonValue::Array list;
    for (std::string& part : parts) list.emplace_back(std::move(part));
    list.emplace_back(sse_chunk({}, finish));
    list.emplace_back("data: [DONE]\n\n");
    return stream_round(std::move(list));
}

// A streamed round whose whole reply is this text.
inline platform::JsonValue text_round(const std::string& text) {
    return finished_round({sse_chunk({{"content", platform::JsonValue(text)}})}, "stop");
}

// Whether a process is gone: no such process, or a zombie waiting for a parent that is not us.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace tessary::model_store::testing
