#include "TessaryMedia/testing/test_media.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/child_process.hpp"
#include "platform/sha256.hpp"

namespace tessary::media::testing {

TestFolder::TestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessary-media-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    m_path = std::filesystem::canonical(pattern);
}

TestFolder::~TestFolder() {
    std::error_code error;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(m_path, error);
}

std::filesystem::path TestFolder::write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path path = m_path / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

namespace {

bool run_to_end(const std::vector<std::string>& arguments) {
    platform::SpawnRequest request;
    request.program = arguments.at(0);
    if (request.program.native().find('/') == std::string::npos) {
        auto found = platform::find_on_path(arguments.at(0));
        if (!found) return false;
        request.program = std::move(*found);
    }
    request.arguments.assign(arguments.begin() + 1, arguments.end());
    request.errors =
        std::getenv("TESSARY_MEDIA_TEST_VERBOSE") ? platform::ErrorOutput::inherit : platform::ErrorOutput::discard;
    const auto code = platform::run_to_end(request);
    return code && *code == 0;
}

// The key of an ffmpeg command whose output is a function of its arguments and its inputs' bytes: one that reads
// its own lavfi sources and whole files (`-i file`) and writes one file, its last argument. Each input file takes
// part by the digest of its bytes (and its extension, a hint to ffmpeg), so a fixture made from files that are
// made the same way every time (sox -R, or what run_tool made) is made once as well. Every option is taken to
// have a value but these flags, so a second output hidden behind an unknown flag is seen as a value, never as the
// only output. None when the command may do anything else.
std::optional<std::string> repeatable_key(const std::vector<std::string>& arguments) {
    static const std::set<std::string_view> flags{"-y",       "-n",      "-shortest", "-vn",          "-an",
                                                  "-sn",      "-dn",     "-nostdin",  "-hide_banner", "-stats",
                                                  "-nostats", "-copyts", "-re",       "-benchmark",   "-xerror"};
    if (arguments.size() < 2 || arguments.front() != "ffmpeg" || arguments.back().starts_with('-')) return {};
    const std::filesystem::path output(arguments.back());
    if (!output.has_extension()) return {};
    std::string key;
    bool value_next = false;
    std::size_t outputs = 0;
    for (std::size_t at = 0; at + 1 < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (value_next) {
            value_next = false;
            if (arguments[at - 1] == "-i" && (at < 3 || arguments[at - 3] != "-f" || arguments[at - 2] != "lavfi")) {
                const std::filesystem::path input(argument);
                std::error_code error;
                if (!std::filesystem::is_regular_file(input, error) ||
                    std::filesystem::equivalent(input, output, error))
                    return {};
                key += "file " + platform::sha256_hex(read_file(input)) + input.extension().string() + "\n";
                continue;
            }
        } else if (at > 0 && argument.size() > 1 && argument.starts_with('-')) {
            value_next = !flags.contains(argument);
        } else if (at > 0) {
            ++outputs;
        }
        key += argument + "\n";
    }
    if (value_next || outputs != 0) return {};
    return key;
}

// The tool's output for `path`, made once a run per `key` (with the path's extension) by `make`, which writes the
// first copy to the path it is given, and copied to `path` after. False when making or copying fails.
bool made_once(const std::filesystem::path& path, std::string key,
               const std::function<bool(const std::filesystem::path&)>& make) {
    static std::mutex made_lock;
    static const TestFolder made_folder;
    static std::map<std::string, std::filesystem::path> made;
    key += "\n" + path.extension().string();  // the container follows the name
    const std::scoped_lock lock(made_lock);
    auto found = made.find(key);
    if (found == made.end()) {
        // Under ctest the programs of a run share what they made (a folder kept while ffmpeg is the same); a
        // program run by hand keeps its own. Two programs making one file at once each write their own and the
        // last one stays: the name is given only to a whole file.
        std::filesystem::path first;
        std::error_code error;
        if (const char* shared = std::getenv("TESSARY_TEST_MEDIA_FOLDER"); shared && *shared) {
            const std::string name = platform::sha256_hex(key).substr(0, 32);
            first = std::filesystem::path(shared) / (name + path.extension().string());
            if (!std::filesystem::exists(first, error)) {
                std::filesystem::create_directories(shared, error);
                const std::filesystem::path own = std::filesystem::path(shared) /
                                                  (name + "-" + std::to_string(::getpid()) + path.extension().string());
                if (!make(own)) return false;
                std::filesystem::rename(own, first, error);
                if (error) return false;
            }
        } else {
            first = made_folder / (std::to_string(made.size()) + path.extension().string());
            if (!make(first)) return false;
        }
        found = made.emplace(std::move(key), first).first;
    }
    std::error_code error;
    return std::filesystem::copy_file(found->second, path, std::filesystem::copy_options::overwrite_existing, error);
}

// Decodes `path` with ffmpeg into the outputs `to` ends with (the last argument is the one output file).
bool decode(const std::filesystem::path& path, std::vector<std::string> to) {
    std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-i", path.string()};
    arguments.insert(arguments.end(), std::make_move_iterator(to.begin()), std::make_move_iterator(to.end()));
    return run_to_end(arguments);
}

std::vector<float> floats_of(const std::filesystem::path& raw) {
    const std::string bytes = read_file(raw);
    std::filesystem::remove(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

const std::vector<std::string> sound_output{"-map", "0:a:0", "-f", "f32le", "-ac", "2", "-ar", "48000"};

}  // namespace

bool run_tool(const std::vector<std::string>& arguments) {
    std::optional<std::string> key = repeatable_key(arguments);
    if (!key) return run_to_end(arguments);
    return made_once(arguments.back(), std::move(*key), [&](const std::filesystem::path& first) {
        std::vector<std::string> to_first = arguments;
        to_first.back() = first.string();
        return run_to_end(to_first);
    });
}

namespace {

// What a shell command printed, and whether it ended with status 0.
std::pair<std::string, bool> run_shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {out, false};
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {std::move(out), status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The key of a command whose output is a function of its words and the bytes of the files it names: ffprobe,
// or ffmpeg writing to its standard output, at `-v error` (so nothing names a path), no pipe or redirection,
// and its quoted words ('...') naming regular files, each taking part by the digest of its bytes. None otherwise.
std::optional<std::string> output_key(const std::string& command) {
    if (!command.starts_with("ffprobe -v error ") &&
        !(command.starts_with("ffmpeg -v error ") && command.ends_with(" -")))
        return {};
    if (command.find_first_of("|<>;&$`\\\"") != std::string::npos) return {};
    std::string key;
    std::size_t files = 0;
    for (std::size_t at = 0; at < command.size();) {
        const std::size_t open = command.find('\'', at);
        if (open == std::string::npos) {
            key.append(command, at);
            break;
        }
        const std::size_t close = command.find('\'', open + 1);
        if (close == std::string::npos) return {};
        key.append(command, at, open - at);
        const std::filesystem::path file = command.substr(open + 1, close - open - 1);
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) return {};
        key += "file " + platform::sha256_hex(read_file(file)) + file.extension().string();
        ++files;
        at = close + 1;
    }
    if (files == 0) return {};
    return "output\n" + key;
}

// Outputs kept up to this size: the export tests' movies decoded whole (35-52 MB each) would add some 140 MB to
// the folder for about a second of the run.
constexpr std::size_t kept_output_bytes = 1 << 20;

}  // namespace

std::string command_output(const std::string& command) {
    const char* shared = std::getenv("TESSARY_TEST_MEDIA_FOLDER");
    const std::optional<std::string> key = shared && *shared ? output_key(command) : std::nullopt;
    if (!key) return run_shell(command).first;
    const std::filesystem::path kept =
        std::filesystem::path(shared) / (platform::sha256_hex(*key).substr(0, 32) + ".out");
    std::error_code error;
    if (std::filesystem::is_regular_file(kept, error)) return read_file(kept);
    auto [out, ok] = run_shell(command);
    if (ok && out.size() <= kept_output_bytes) {
        // Written whole under a name of its own, then named: a reader never sees a part of it.
        std::filesystem::create_directories(shared, error);
        const std::filesystem::path own = kept.string() + "-" + std::to_string(::getpid());
        std::ofstream file(own, std::ios::binary | std::ios::trunc);
        file << out;
        file.close();
        if (file) std::filesystem::rename(own, kept, error);
        if (!file || error) std::filesystem::remove(own, error);
    }
    return out;
}

std::string numbered_frames(std::string_view size, int rate, double seconds) {
    std::ostringstream graph;
    // Eight blocks across the top eighth: white where bit i of the frame number is set; the number as text.
    graph << "color=c=gray:s=" << size << ":r=" << rate << ":d=" << seconds << ",format=yuv420p,"
          << "geq=lum='if(lt(Y\\,H/8)\\,255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)\\,p(X\\,Y))':cb=128:cr=128,"
          << "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='%{n}':x=2:y=h/2:fontsize=h/4";
    return graph.str();
}

bool make_movie(const std::filesystem::path& path, std::string_view size, double seconds,
                const std::vector<std::string>& video, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"ffmpeg", "-v",    "error", "-y",
                                       "-f",     "lavfi", "-i",    numbered_frames(size, 25, seconds)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (video.empty())
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    arguments.insert(arguments.end(), video.begin(), video.end());
    arguments.push_back(path.string());
    return run_tool(arguments);
}

bool make_still(const std::filesystem::path& path, std::string_view size, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", numbered_frames(size, 1, 1), "-frames:v", "1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(path.string());
    return run_tool(arguments);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool make_flash_beep_movie(const std::filesystem::path& path, int seconds, const std::vector<std::string>& audio,
                           int beepMilliseconds) {
    const std::string length = std::to_string(seconds);
    // The beep's expression once per channel; quotes keep its commas inside one filter option.
    const std::string beep =
        "if(lt(mod(n,48000)," + std::to_string(48 * beepMilliseconds) + "),0.5*cos(2*PI*1000*mod(n,48000)/48000),0)";
    std::vector<std::string> arguments{
        "ffmpeg",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "color=c=black:s=64x48:r=30:d=" + length + ",format=yuv420p,drawbox=c=white:t=fill:enable='lt(mod(n,30),2)'",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc='" + beep + "|" + beep + "':s=48000:d=" + length,
        "-map",
        "0:v",
        "-map",
        "1:a",
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-g",
        "30",
        "-pix_fmt",
        "yuv420p"};
    arguments.insert(arguments.end(), audio.begin(), audio.end());
    arguments.push_back(path.string());
    return run_tool(arguments);
}

std::vector<float> decoded_sound(const std::filesystem::path& path) {
    // Through run_tool: the same file's sound is decoded once (the references of the made clips, many seconds
    // long, are asked for by several programs and runs).
    const std::filesystem::path raw = path.string() + ".f32";
    std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-i", path.string()};
    arguments.insert(arguments.end(), sound_output.begin(), sound_output.end());
    arguments.push_back(raw.string());
    return run_tool(arguments) ? floats_of(raw) : std::vector<float>{};
}

DecodedMovie decoded_sound_and_frames(const std::filesystem::path& path, std::string_view size) {
    const std::filesystem::path raw = path.string() + ".f32";
    const std::filesystem::path gray = path.string() + ".gray";
    std::vector<std::string> to = sound_output;
    to.insert(to.end(), {raw.string(), "-map", "0:v:0", "-vf", "scale=" + std::string(size), "-f", "rawvideo",
                         "-pix_fmt", "gray", gray.string()});
    if (!decode(path, std::move(to))) return {};
    DecodedMovie decoded{floats_of(raw), read_file(gray)};
    std::filesystem::remove(gray);
    return decoded;
}

std::int64_t first_sample_over(const std::vector<float>& samples, float threshold, std::int64_t from) {
    for (std::size_t i = std::size_t(std::max<std::int64_t>(from, 0)) * 2; i < samples.size(); ++i)
        if (std::abs(samples[i]) >= threshold) return std::int64_t(i / 2);
    return -1;
}

bool turn_quarter(const std::filesystem::path& path, std::uint32_t height) {
    std::string bytes = read_file(path);
    const auto at = bytes.find("tkhd");
    if (at == std::string::npos || bytes[at + 4] != 0) return false;
    const std::size_t matrix = at + 4 + 4 + 4 * 5 + 8 + 8;
    auto put = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[matrix + offset + i] = char(value >> (24 - 8 * i));
    };
    put(0, 0);
    put(4, 0x00010000);
    put(12, 0xFFFF0000);
    put(16, 0);
    put(24, height << 16);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

}  // namespace tessary::media::testing
