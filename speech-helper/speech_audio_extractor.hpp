#pragma once

#include "speech-helper/speech_failure.hpp"
#include "speech-helper/speech_time.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tessary::speech_helper {

// One extraction: the 16 kHz mono stream (finite values in -1...1) and its map back to source time.
struct ExtractedSpeechAudio {
    std::vector<float> samples;
    SpeechAudioMap map;
    bool hasAudio = false;                    // a track was selected and read (even one without samples)
    std::optional<std::string> audioTrackId;  // the selected track's id in decimal
};

namespace SpeechAudioExtractor {

// Decodes one audio track of a movie file (the first, or the one whose track id in decimal is `audioTrackId`)
// into 16 kHz mono float samples. The file is opened as the media probe opens movies (our own descriptor, the
// movie demuxer only, no other file or protocol) and timed exactly as it is. Gaps in the track's timeline
// become zero samples and "silence" spans, overlaps of up to one sample are trimmed, audio before time zero or
// past the duration is dropped; sources over one hour are refused. Fails with `invalidInput` or `extraction`
// and the fixed messages, or with the library's description for a file that cannot be opened as a movie.
[[nodiscard]] HelperResult<ExtractedSpeechAudio> extract(const std::string& sourcePath,
                                                         const std::optional<std::string>& audioTrackId);

}  // namespace SpeechAudioExtractor
}  // namespace tessary::speech_helper
