#pragma once

// Test support only: media made at test time with Debian's ffmpeg, sox, espeak-ng and heif-enc, in a fresh
// temporary folder. Every made video frame carries its number as black/white blocks across its top (bit i of
// the frame number in block i) and as text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::media::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when dropped.
class TestFolder {
public:
    TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    ~TestFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return m_path / name; }
    std::filesystem::path write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path m_path;
};

// Runs a program with arguments (no shell), its output discarded; true when it exits with status 0. An ffmpeg
// command that makes one file from lavfi sources and input files runs once a run for the same inputs' bytes: its
// file is copied to the path after, since tests ask for the same few fixtures again and again, and each start of
// ffmpeg binds a few hundred libraries. Under ctest (TESSARY_TEST_MEDIA_FOLDER) runs share them while ffmpeg is the
// same (cmake/TestMediaFolder.cmake). sox dithers at random unless told `-R`: what ffmpeg makes from sox's output
// is made once only when sox runs with it.
bool run_tool(const std::vector<std::string>& arguments);

// What a shell command printed on its standard output. ffprobe, or ffmpeg writing to its standard output, at
// `-v error` and without pipes, over quoted paths of files ('...') prints the same for the same bytes of those
// files: under ctest such a command runs once for those bytes and its output is kept in the test-media folder
// (an export made the same way again is read back without starting a program).
std::string command_output(const std::string& command);

// The lavfi source of numbered frames: `size` like "64x48", `rate` frames per second, `seconds` long.
std::string numbered_frames(std::string_view size, int rate, double seconds);

// A movie made by ffmpeg from numbered frames: `video` are the encoder arguments ("-c:v libx264" by default
// when empty), `extra` go before the output path (audio inputs, muxer options…). True on success.
bool make_movie(const std::filesystem::path& path, std::string_view size, double seconds,
                const std::vector<std::string>& video = {}, const std::vector<std::string>& extra = {});

// A still from one numbered frame, encoded as its extension says (jpg, png) with ffmpeg.
bool make_still(const std::filesystem::path& path, std::string_view size, const std::vector<std::string>& extra = {});

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

// A camera-like clip of `seconds` whole seconds, 64x48 at 30 fps: every second starts with a white flash of two
// frames (black otherwise) and a 1 kHz beep of `beepMilliseconds` (0.1 s unless told) at amplitude 0.5 whose
// first sample, a cosine's peak, lies exactly on the second. `audio` are the sound's encoder arguments ("-c:a aac"
// for what phones write).
bool make_flash_beep_movie(const std::filesystem::path& path, int seconds, const std::vector<std::string>& audio,
                           int beepMilliseconds = 100);

// The sound of a file's first audio stream as FFmpeg's own command line decodes it from the start (edit lists
// and encoder delay applied): 48 kHz stereo float samples, interleaved. Empty when it cannot be decoded.
std::vector<float> decoded_sound(const std::filesystem::path& path);

// A movie decoded by one start of FFmpeg's command line: its sound as decoded_sound gives it, and its first
// video stream's frames scaled to `size` (like "8x8") as 8-bit gray pictures, one after another.
struct DecodedMovie {
    std::vector<float> sound;
    std::string gray;
};
DecodedMovie decoded_sound_and_frames(const std::filesystem::path& path, std::string_view size);

// The index of the first stereo sample at or after `from` whose magnitude reaches `threshold`, or -1.
std::int64_t first_sample_over(const std::vector<float>& samples, float threshold, std::int64_t from = 0);

// Rewrites the display matrix of a movie's first track header to a quarter turn (a=0, b=1, c=-1, d=0,
// tx=height), as a camera held upright writes it.
bool turn_quarter(const std::filesystem::path& path, std::uint32_t height);

}  // namespace tessary::media::testing
