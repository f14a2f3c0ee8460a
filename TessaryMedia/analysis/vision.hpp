#pragma once

#include "TessaryMedia/analysis/subject_region.hpp"
#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/sdr_converter.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tessary::media {

// What a picture shows, as the analyses need it, from OpenCV's detectors: frontal and profile face cascades
// (a profile counts as a face turned by 75°), eye cascades, the built-in HOG people detector, colour contrast
// and the fine-grained saliency map turned into boxes. Boxes are normalised to the picture. Holds loaded detectors: one
// object per thread.
class Vision {
public:
    Vision(Vision&&) noexcept;
    Vision& operator=(Vision&&) noexcept;
    ~Vision();

    // Loads the cascades. Fails with "analysis_unavailable" "The picture analysis could not be started." when
    // a cascade file is missing or unreadable.
    [[nodiscard]] static MediaResult<Vision> load();

    // Faces with their yaw (0 frontal, ±75° in radians for profiles) and a confidence 0...1, in detection order.
    [[nodiscard]] std::vector<SubjectRegion> faces(const SdrImage& picture);
    // Whole people (at least 128 pixels tall in the picture) with a confidence 0...1.
    [[nodiscard]] std::vector<SubjectRegion> people(const SdrImage& picture);
    // Distinct objects that stand out in colour from the picture as a whole, largest first, at most 8.
    [[nodiscard]] std::vector<SubjectRegion> salientObjects(const SdrImage& picture);
    // The one region that draws the eye most in the fine-grained saliency map; empty for a flat picture.
    [[nodiscard]] std::vector<SubjectRegion> attention(const SdrImage& picture);

    // A compact description of a picture's layout and colours; pictures that look alike have near prints.
    // Nothing for an empty picture.
    [[nodiscard]] static std::optional<std::vector<float>> featurePrint(const SdrImage& picture);
    // 0 for equal prints, about 1 for unrelated pictures, at most 2; nothing for prints of other sizes.
    [[nodiscard]] static std::optional<float> featureDistance(const std::vector<float>& a, const std::vector<float>& b);

    // How well a face can be seen (0...1: its size, sharpness and frontality) and the outline points of each eye
    // found in it, normalised to the eye's box (left eye first as the picture shows them).
    struct FaceDetail {
        std::optional<double> quality;
        std::optional<std::vector<SubjectPoint>> leftEye;
        std::optional<std::vector<SubjectPoint>> rightEye;
    };
    [[nodiscard]] FaceDetail faceDetail(const SdrImage& picture, const SubjectRegion& face);

private:
    struct State;
    struct Spares;
    explicit Vision(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> m_state;
};

}  // namespace tessary::media
