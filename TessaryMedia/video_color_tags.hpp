#pragma once

#include <optional>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace tessary::media {

// FFmpeg's colour enums as the tag strings that media metadata carries ("ITU_R_709_2", "SMPTE_ST_2084_PQ",
// "ITU_R_2100_HLG"…); unspecified, reserved and unknown values have no tag.
[[nodiscard]] std::optional<std::string> color_primaries_tag(AVColorPrimaries primaries);
[[nodiscard]] std::optional<std::string> transfer_function_tag(AVColorTransferCharacteristic transfer);
[[nodiscard]] std::optional<std::string> ycbcr_matrix_tag(AVColorSpace matrix);

// A logarithmic transfer (camera log footage), which the editor does not interpret.
[[nodiscard]] bool is_log_transfer(AVColorTransferCharacteristic transfer);

}  // namespace tessary::media
