#pragma once

#include "TessaryMedia/composition/media_instruction.hpp"
#include "TessaryMedia/composition/native_time.hpp"

#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

struct AVFrame;

namespace tessary::media {

struct DecodedFrame;

// What a composition track gives for one frame: a decoded picture, no media at all there (an empty segment),
// or a picture that exists but cannot be decoded.
struct SourceFrame {
    enum class State { frame, noMedia, undecodable };
    State state = State::noMedia;
    std::shared_ptr<const DecodedFrame> frame;
};

// One composed picture: premultiplied BGRA (QImage's ARGB32 premultiplied on this little-endian system),
// BT.709 gamma, tagged with BT.709 primaries, transfer function and matrix (kCaptionColorTag). Or, when the
// request asked for planes and one source frame alone makes the picture, `planes` in its place (and `image`
// null): 8-bit YCbCr 4:2:0, BT.709 matrix, limited range, of the render size, what an encoder takes as it is.
// They are the source frame's own (shared, never to be written) or a copy with the captions drawn in.
struct ComposedFrame {
    QImage image;
    NativeTime time;
    std::shared_ptr<const AVFrame> planes = nullptr;
};

// One frame to compose: the instruction covering its time, the render size and the frames of the instruction's
// required tracks. `finish` is called exactly once, on one of the compositor's threads: with the frame, with the
// error that ended it, or with "cancelled".
struct CompositionRequest {
    NativeTime compositionTime;
    std::shared_ptr<const MediaInstruction> instruction;
    int renderWidth = 0;
    int renderHeight = 0;
    std::map<std::int32_t, SourceFrame> sourceFrames;
    // Planes are welcome in place of the image (an encoder's reader): the source frame passes through
    // untouched where it alone makes the picture, with no conversion there and back.
    bool planesWanted = false;
    std::function<void(MediaResult<ComposedFrame>)> finish;
};

// Draws every composed frame, in playback, frame reads and export alike: black, then the picture layers bottom
// to top (upright, scaled and placed by their transforms), then texts and captions. Renders a few requests at once
// on worker threads of its own, so requests may finish out of arrival order. Keeps the last frame of each track
// (in arrival order) and draws it again, for up to one second and only for the same layer, when the track gives no
// frame; caches caption bitmaps and stills.
class SDRCompositor {
public:
    SDRCompositor();
    ~SDRCompositor();
    SDRCompositor(const SDRCompositor&) = delete;
    SDRCompositor& operator=(const SDRCompositor&) = delete;

    // Queues the request and returns at once.
    void startVideoCompositionRequest(CompositionRequest request);
    // Every request queued before this call finishes as cancelled, on the calling thread before anything else;
    // returns after the ones being rendered end.
    void cancelAllPendingVideoCompositionRequests();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The error a request cancelled by cancelAllPendingVideoCompositionRequests finishes with.
[[nodiscard]] MediaRenderError composition_cancelled_error();

}  // namespace tessary::media
