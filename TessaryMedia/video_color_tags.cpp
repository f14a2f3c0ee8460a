/*
 * Three switches translate FFmpeg's enumerators for primaries, transfer curve and matrix into tag
 * strings, independently of one another, and a predicate singles out the logarithmic curves.
 * Nothing here keeps state, and a value without a case yields nullopt rather than an approximate
 * tag.
 */
#include "TessaryMedia/video_color_tags.hpp"

namespace tessary::media {

std::optional<std::string> color_primaries_tag(AVColorPrimaries primaries) {
    switch (primaries) {
    case AVCOL_PRI_BT709: return "ITU_R_709_2";
    case AVCOL_PRI_BT470BG: return "EBU_3213";
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: return "SMPTE_C";
    case AVCOL_PRI_BT2020: return "ITU_R_2020";
    case AVCOL_PRI_SMPTE431: return "DCI_P3";
    case AVCOL_PRI_SMPTE432: return "P3_D65";
    default: return std::nullopt;
    }
}

std::optional<std::string> transfer_function_tag(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M: return "ITU_R_709_2";  // the same curve
    case AVCOL_TRC_SMPTE240M: return "SMPTE_240M_1995";
    case AVCOL_TRC_LINEAR: return "Linear";
    case AVCOL_TRC_IEC61966_2_1: return "IEC_sRGB";
    // The 10-bit and 12-bit enumerators share one tag, so the bit depth cannot be recovered from
    // it.
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12: return "ITU_R_2020";
    case AVCOL_TRC_SMPTE2084: return "SMPTE_ST_2084_PQ";
    case AVCOL_TRC_SMPTE428: return "SMPTE_ST_428_1";
    case AVCOL_TRC_ARIB_STD_B67: return "ITU_R_2100_HLG";
    default: return std::nullopt;
    }
}

std::optional<std::string> ycbcr_matrix_tag(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709: return "ITU_R_709_2";
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return "ITU_R_601_4";
    case AVCOL_SPC_SMPTE240M: return "SMPTE_240M_1995";
    // The constant-luminance form of BT.2020 has no case and so gets no tag.
    case AVCOL_SPC_BT2020_NCL: return "ITU_R_2020";
    default: return std::nullopt;
    }
}

// Both curves get nullopt from transfer_function_tag, so this check is what tells them from an
// unspecified transfer.
bool is_log_transfer(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_LOG || transfer == AVCOL_TRC_LOG_SQRT;
}

}  // namespace tessary::media
