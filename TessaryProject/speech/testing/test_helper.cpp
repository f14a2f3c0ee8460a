// A stand-in speech helper for the speech service's tests, until the real helper programs are built. It
// speaks the helper's line protocol exactly: `--model <path>` on the command line, one request per line on
// standard input, one JSON object per line on standard output, exit at the end of input. The "model" file
// scripts its behaviour, one `key value` per line:
//   engine <identity>, model <identity>   identities of the ready and result lines (default: the default engine's)
//   load_ms <n>                           delay before the ready line
//   never_ready                           never prints the ready line
//   fatal <message>                       prints a fatal line instead of the ready line and exits
//   ignore_term                           ignores SIGTERM
//   grandchild                            tries to leave a child holding standard output that never exits
//   connect <port>                        tries a TCP connection to 127.0.0.1:<port>; the ready line tells how it went
//   job_ms <n>                            delay before each answer
//   hang                                  never answers a request
//   spin                                  computes on two threads without end on a request, never answering
//   die_on_request                        exits without a word on reading a request
//   answer_error <code>|<message>         answers with an error line (with the id; empty parts are left out)
//   answer_fatal <code>                   answers with a fatal line and exits
//   two_results                           answers with a stray result line of another job, then its own
//   result_engine <identity>              the result line's engine
//   result_sha <digest>                   the result line's sourceSha256 (default: the expected one)
//   unreadable                            answers with a line that is not JSON
//   one_instant                           the words "so" and "we" start together at 0 s ("so" of no length)
// The ready line also carries `argv` (the command line as received), `network` ("connected" or "failed")
// and `instance` (random, one per start); every result line carries the request it answers as `request`,
// the instance, and a two-second audio map with the one word "hello". A request whose expected digest is not
// 64 lower-case hexadecimal digits gets an "invalidInput" error line, as the real helper's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/json/json_value.hpp"

namespace {

using tessary::platform::JsonStyle;
using tessary::platform::JsonValue;
using Object = JsonValue::Object;

std::string compact(const JsonValue& value) {
    auto text = tessary::platform::write_json(value, JsonStyle::compact);
    return text ? *text : std::string("{}");
}

void print_line(const JsonValue& value) { std::cout << compact(value) << '\n' << std::flush; }

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string try_connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "failed";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected ? "connected" : "failed";
}

bool is_lower_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

JsonValue time_value(std::int64_t seconds) {
    Object time;
    time["timescale"] = JsonValue(1);
    time["value"] = JsonValue(seconds);
    return JsonValue(std::move(time));
}

// Two seconds of audio at 16 kHz with one word, enough for the real normaliser to make a transcript.
Object timed_word(const char* text, double start, double end) {
    Object word;
    word["word"] = JsonValue(text);
    word["start"] = JsonValue(start);
    word["end"] = JsonValue(end);
    word["probability"] = JsonValue(0.9);
    return word;
}

void add_recognition(Object& result, bool one_instant) {
    Object source;
    source["start"] = time_value(0);
    source["end"] = time_value(2);
    Object span;
    span["kind"] = JsonValue("audio");
    span["sampleStart"] = JsonValue(0);
    span["sampleEnd"] = JsonValue(32000);
    span["source"] = JsonValue(std::move(source));
    Object map;
    map["sampleRate"] = JsonValue(16000);
    map["sampleCount"] = JsonValue(32000);
    map["sourceDuration"] = time_value(2);
    map["spans"] = JsonValue(JsonValue::Array{JsonValue(std::move(span))});
    JsonValue::Array words{JsonValue(timed_word("hello", 0.5, 1.0))};
    if (one_instant) words = {JsonValue(timed_word("so", 0, 0)), JsonValue(timed_word("we", 0, 0.5))};
    Object recognition;
    recognition["language"] = JsonValue("en");
    recognition["text"] = JsonValue(one_instant ? "so we" : "hello");
    recognition["words"] = JsonValue(std::move(words));
    result["audioMap"] = JsonValue(std::move(map));
    result["recognition"] = JsonValue(std::move(recognition));
    result["hasAudio"] = JsonValue(true);
    result["pcmSha256"] = JsonValue(std::string(64, 'e'));
    result["footprintBytes"] = JsonValue(0);
    result["peakResidentBytes"] = JsonValue(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--model") return 64;
    std::map<std::string, std::string> script;
    std::ifstream model(argv[2]);
    for (std::string line; std::getline(model, line);) {
        const auto space = line.find(' ');
        script[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    const auto has = [&](const char* key) { return script.contains(key); };
    const auto number = [&](const char* key) { return has(key) ? std::stol(script[key]) : 0L; };
    const std::string engine =
        has("engine") ? script["engine"] : "Vandrel/Brenvale@e396cf780c4abf8e395087467c0585d3b0d17f68";
    const std::string model_identity =
        has("model") ? script["model"] : "Vandrel/parakeet-ultra-coreml@95eaa59a39d4394f047a4dc5cce480388a60d1b6";

    const std::string instance = std::to_string(std::random_device{}());
    if (has("ignore_term")) (void)::signal(SIGTERM, SIG_IGN);
    // A copy of this program rather than a new one: it holds this helper's own standard output open, as a
    // stray descendant in the sandbox would, so the output ends only when stopping reaches it too.
    if (has("grandchild") && ::fork() == 0) {
        for (;;) ::pause();
    }
    const std::string network = has("connect") ? try_connect(static_cast<int>(number("connect"))) : "untried";
    sleep_ms(number("load_ms"));
    if (has("fatal")) {
        Object fatal;
        fatal["code"] = JsonValue("modelIntegrity");
        fatal["message"] = JsonValue(script["fatal"]);
        fatal["type"] = JsonValue("fatal");
        print_line(JsonValue(std::move(fatal)));
        return 1;
    }
    if (has("never_ready")) {
        for (;;) ::pause();
    }
    Object ready;
    JsonValue::Array arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(std::string(argv[i]));
    ready["argv"] = JsonValue(std::move(arguments));
    ready["engine"] = JsonValue(engine);
    ready["instance"] = JsonValue(instance);
    ready["model"] = JsonValue(model_identity);
    ready["modelLoadMs"] = JsonValue(number("load_ms"));
    ready["network"] = JsonValue(network);
    ready["type"] = JsonValue("ready");
    ready["verificationMs"] = JsonValue(1);
    print_line(JsonValue(std::move(ready)));

    for (std::string line; std::getline(std::cin, line);) {
        auto request = tessary::platform::parse_json(line);
        const JsonValue* id = request ? request->find("id") : nullptr;
        if (!id || !id->is_string()) {
            Object error;
            error["code"] = JsonValue("invalidInput");
            error["message"] = JsonValue("Request is not a JSON object with an id.");
            error["type"] = JsonValue("error");
            print_line(JsonValue(std::move(error)));
            continue;
        }
        if (has("hang")) {
            for (;;) ::pause();
        }
        if (has("spin")) {
            const auto compute = [] {
                std::uint64_t turns = 0;
                for (;;) {
                    ++turns;
                    asm volatile("" : "+r"(turns));  // the loop stays work the compiler cannot drop
                }
            };
            std::thread other(compute);
            compute();
        }
        if (has("die_on_request")) return 0;
        const JsonValue* expected = request->find("expectedSourceSha256");
        if (!expected || !expected->is_string() || !is_lower_hex_digest(expected->as_string())) {
            Object error;
            error["code"] = JsonValue("invalidInput");
            error["id"] = JsonValue(id->as_string());
            error["message"] = JsonValue("The expected source digest is not lower-case hexadecimal.");
            error["type"] = JsonValue("error");
            print_line(JsonValue(std::move(error)));
            continue;
        }
        Object progress;
        progress["id"] = JsonValue(id->as_string());
        progress["stage"] = JsonValue("recognizing");
        progress["type"] = JsonValue("progress");
        print_line(JsonValue(std::move(progress)));
        sleep_ms(number("job_ms"));
        if (has("unreadable")) {
            std::cout << "not json\n" << std::flush;
            continue;
        }
        if (has("answer_error")) {
            const std::string& text = script["answer_error"];
            const auto bar = text.find('|');
            const std::string code = text.substr(0, bar);
            const std::string message = bar == std::string::npos ? "" : text.substr(bar + 1);
            Object error;
            if (!code.empty()) error["code"] = JsonValue(code);
            error["id"] = JsonValue(id->as_string());
            if (!message.empty()) error["message"] = JsonValue(message);
            error["type"] = JsonValue("error");
            print_line(JsonValue(std::move(error)));
            continue;
        }
        if (has("answer_fatal")) {
            Object fatal;
            fatal["code"] = JsonValue(script["answer_fatal"]);
            fatal["message"] = JsonValue("The speech model failed its check.");
            fatal["type"] = JsonValue("fatal");
            print_line(JsonValue(std::move(fatal)));
            return 1;
        }
        Object result;
        result["engine"] = JsonValue(has("result_engine") ? script["result_engine"] : engine);
        result["id"] = JsonValue(id->as_string());
        result["instance"] = JsonValue(instance);
        result["model"] = JsonValue(model_identity);
        result["request"] = JsonValue(*request);
        result["sourceSha256"] = JsonValue(has("result_sha") ? script["result_sha"] : expected->as_string());
        result["type"] = JsonValue("result");
        add_recognition(result, has("one_instant"));
        if (has("two_results")) {
            Object stray = result;
            stray["id"] = JsonValue("another-job");
            print_line(JsonValue(std::move(stray)));
        }
        print_line(JsonValue(std::move(result)));
    }
    return 0;
}
