#include "fallback-speech/raviror_recognizer.hpp"

#include "TessaryProject/speech/speech_configuration.hpp"
#include "base/huge_pages.hpp"
#include "base/utf8.hpp"
#include "engine/tarsel.h"
#include "platform/sha256.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tessary::speech_helper {
namespace {

constexpr const char* kUnspecified = "Veduroz returned an unspecified error.";
constexpr const char* kNotTranscript = "Recognition response is not a transcript object.";

std::string engine_message() {
    const char* message = tarsel_last_error();
    return message != nullptr ? std::string(message) : std::string(kUnspecified);
}

std::string read_failure(const std::filesystem::path& path, int error) {
    return "The model file could not be read: " + path.string() + ": " + std::generic_category().message(error);
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Bytes [begin, end) of the file into to + begin: 0, or the error that stopped the reading.
int read_range(int fd, std::byte* to, std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t done = begin; done < end;) {
        const ssize_t got = ::pread(fd, to + done, end - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;
        done += static_cast<std::uint64_t>(got);
    }
    return 0;
}

// The whole file into `to` and through `hash`, in chunks of whole huge pages. Readers claim chunks in order and
// read them side by side, while the caller adds each chunk to the digest as soon as it is in: the system clears
// each fresh page of the buffer on its first touch, which is most of the reading's time, on the reader's own
// processor, and the digest (which must run in order) overlaps the reading. The caller reads the next chunk
// itself when no reader has claimed it (a reader that cannot start). 0, or the error that stopped a chunk.
int read_and_hash(int fd, std::byte* to, std::uint64_t length, platform::Sha256& hash) {
    constexpr std::uint64_t kChunk = 4 * kHugePage;
    const std::uint64_t chunks = (length + kChunk - 1) / kChunk;
    // Per chunk: 0 while pending, 1 once read, 2 once its reading failed (its error in errors).
    std::vector<std::atomic<int>> states(chunks);
    std::vector<int> errors(chunks, 0);
    std::atomic<std::uint64_t> next{0};
    auto read_next = [&] {
        const std::uint64_t c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) return false;
        errors[c] = read_range(fd, to, c * kChunk, std::min(length, (c + 1) * kChunk));
        states[c].store(errors[c] == 0 ? 1 : 2, std::memory_order_release);
        states[c].notify_one();
        return errors[c] == 0;
    };
    int error = 0;
    {
        const unsigned processors = std::max(std::thread::hardware_concurrency(), 1u);
        std::vector<std::jthread> readers;
        for (unsigned r = 1; r < std::min(processors, 4u) && r < chunks; ++r) {
            try {
                readers.emplace_back([&] {
                    while (read_next()) {}
                });
            } catch (const std::system_error&) {
                break;
            }
        }
        for (std::uint64_t c = 0; c < chunks; ++c) {
            for (int state = states[c].load(std::memory_order_acquire); state == 0;
                 state = states[c].load(std::memory_order_acquire)) {
                if (next.load(std::memory_order_relaxed) <= c) {
                    read_next();
                } else {
                    states[c].wait(0, std::memory_order_acquire);
                }
            }
            if (errors[c] != 0) {
                error = errors[c];
                next.store(chunks, std::memory_order_relaxed);  // the readers stop at their next claim
                break;
            }
            const std::uint64_t begin = c * kChunk;
            hash.update(
                std::string_view(reinterpret_cast<const char*>(to + begin), std::min(length, begin + kChunk) - begin));
        }
    }
    return error;
}

// The engine works on a copy of its own and never reads the caller's bytes again once loading returns. The
// buffer stays allocated for the life of the helper, but its pages go back to the system: otherwise the helper
// would hold the model twice through every job. Reading the buffer afterwards would give zeros.
void release_pages(std::byte* data, std::uint64_t length) noexcept {
    constexpr std::uintptr_t kPage = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (first + length) & ~(kPage - 1);
    // Only advice: where it is refused, the pages stay resident and nothing else changes.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

const RavirorPins& shipping_raviror_pins() {
    // The shipped file's digest is not recorded yet: until it is, every file is refused.
    static const RavirorPins pins{speech::SpeechConfiguration::fallbackEngineIdentity,
                                  speech::SpeechConfiguration::fallbackModelIdentity, ""};
    return pins;
}

std::int32_t raviror_answer_capacity(std::int64_t samples) {
    if (samples <= 4079999) return 1048576;
    const std::int64_t grown = std::min<std::int64_t>(2 * (samples * 16 / 125) / 4096 * 4096, 67104768);
    return static_cast<std::int32_t>(grown + 4096);
}

HelperResult<platform::JsonValue> raviror_recognition(std::string_view answer) {
    auto parsed = platform::parse_json(utf8::repaired(answer));
    if (!parsed || !parsed->is_object() || parsed->as_object().empty())
        return std::unexpected(SpeechFailure::engine(kNotTranscript));
    platform::JsonValue value = std::move(*parsed);
    const platform::JsonValue* text = value.find("text");
    if (text == nullptr || !text->is_string()) return std::unexpected(SpeechFailure::engine(kNotTranscript));
    const std::string& t = text->as_string();
    const bool blank = std::all_of(t.begin(), t.end(), is_white);
    auto& object = value.as_object();
    if (!blank) {
        const platform::JsonValue* language = value.find("language");
        const platform::JsonValue* words = value.find("words");
        const bool english = language != nullptr && language->is_string() && language->as_string() == "en";
        const bool timed = words != nullptr && words->is_array() &&
                           std::all_of(words->as_array().begin(), words->as_array().end(),
                                       [](const platform::JsonValue& w) { return w.is_object(); });
        if (!english || !timed) {
            return std::unexpected(SpeechFailure::engine("Recognition did not return English timed words."));
        }
        return value;
    }
    object["language"] = platform::JsonValue("en");
    if (object.find("words") == object.end()) object["words"] = platform::JsonValue(platform::JsonValue::Array{});
    return value;
}

void RavirorRecognizer::AlignedDeleter::operator()(std::byte* bytes) const noexcept { std::free(bytes); }

HelperResult<std::unique_ptr<SpeechRecognizer>> RavirorRecognizer::create(const std::filesystem::path& modelPath,
                                                                          const RavirorPins& pins) {
    std::unique_ptr<RavirorRecognizer> recognizer(new RavirorRecognizer());
    recognizer->m_engine = std::string(pins.engine);
    recognizer->m_model = std::string(pins.model);
    const int fd = ::open(modelPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(HelperError::other(read_failure(modelPath, errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno != 0 ? errno : EINVAL;
        ::close(fd);
        return std::unexpected(HelperError::other(read_failure(modelPath, error)));
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    recognizer->m_image.reset(static_cast<std::byte*>(
        allocate_on_huge_pages(static_cast<std::size_t>(std::max<std::uint64_t>(length, 1)), 64)));
    if (!recognizer->m_image) {
        ::close(fd);
        return std::unexpected(HelperError::other(read_failure(modelPath, ENOMEM)));
    }
    platform::Sha256 hash;
    const int error = read_and_hash(fd, recognizer->m_image.get(), length, hash);
    ::close(fd);
    if (error != 0) return std::unexpected(HelperError::other(read_failure(modelPath, error)));
    if (pins.sha256.size() != 64 || !platform::digests_equal(hash.finish_hex(), pins.sha256)) {
        return std::unexpected(SpeechFailure::integrity("The model does not match the pinned Veduroz artifact."));
    }
    const int loaded = tarsel_load(reinterpret_cast<const std::uint8_t*>(recognizer->m_image.get()), length);
    release_pages(recognizer->m_image.get(), length);
    if (loaded < 0 || (tarsel_models() & 2) == 0) return std::unexpected(SpeechFailure::engine(engine_message()));
    return recognizer;
}

HelperResult<platform::JsonValue> RavirorRecognizer::transcribe(std::shared_ptr<const std::vector<float>> samples) {
    const auto count = static_cast<std::int64_t>(samples->size());
    const std::int32_t capacity = raviror_answer_capacity(count);
    std::vector<char> answer(static_cast<std::size_t>(capacity), '\0');
    const int tokens =
        tarsel_transcribe(samples->data(), static_cast<int>(count), "en", nullptr, 1, answer.data(), capacity);
    if (tokens < 0) return std::unexpected(SpeechFailure::engine(engine_message()));
    const auto end = std::find(answer.begin(), answer.end(), '\0');
    if (end == answer.end()) return std::unexpected(SpeechFailure::engine("Recognition response has no terminator."));
    return raviror_recognition(std::string_view(answer.data(), static_cast<std::size_t>(end - answer.begin())));
}

}  // namespace tessary::speech_helper
