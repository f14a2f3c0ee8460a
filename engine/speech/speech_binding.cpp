/*
 * Binds a parsed model image to the weights, tables and ring sizes the speech engine runs on.
 * speech_model_load drives it: one LayoutCursor walks the tensor list forward in its fixed order,
 * and the take helpers each consume one contiguous stretch, so the sequence of takes is itself the
 * format. Matrices and many gains stay references into the image's tensor data, while feed-forward
 * weights, hyper-connection rows, convolution taps and mel filters are expanded into storage the
 * model holds. A mismatch ends the load with false, possibly with the model partly filled. The
 * expected order is speech_model_create, then speech_model_load, then speech_vocabulary_load,
 * which reads the configuration the load has set.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/huge_pages.hpp"
#include "engine/kernels/claimed_rows.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/rope_tables.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/binding_parts.hpp"
#include "engine/speech/speech_model.hpp"
#include "engine/speech/structured_ffn.hpp"

namespace tessary::engine {
namespace {

// These are compared with == on floats, which is exact because whole numbers this small have exact
// float values. The refusal text in speech_model_load spells out the same three numbers, so a
// change here needs one there.
constexpr float kSpeechMarker = 3246.0f;
constexpr float kSpeechFormat = 1.0f;
constexpr float kSpeechSampleRate = 16000.0f;

}  // namespace

// Cuts the fraction towards zero, so 12.7 gives 12 and -0.5 gives 0. The range test has to come
// before the cast, since converting a float outside int32 is undefined behaviour. It is written
// negated because a NaN fails both comparisons and so lands in the -1 branch.
int32_t truncate_config_value(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return -1;  // NaN and values outside int32 count as invalid
    return static_cast<int32_t>(v);
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 leaves 8. Testing v > 0 first
// rules out zero and keeps v - 1 from overflowing.
bool is_power_of_two(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Makes no copy: the pointer is good for as long as the tensor's data is.
const uint16_t* half_data(TensorRef e) { return reinterpret_cast<const uint16_t*>(e->data); }

// Takes the thirteen tensors of one feed-forward block and expands them to floats, back to back
// from `pool`, which must have room for ffn_block_floats(s) values. The cursor is checked once
// after the takes and before the first dereference, so on false neither the pool nor `w` has been
// written.
bool ffn_block_take(LayoutCursor& cursor, const FfnShape& s, FfnWeights& w, float* pool) {
    TensorRef t[13];
    for (int i = 0; i < 5; ++i) t[i] = cursor.half({s.n});
    for (int i = 0; i < 3; ++i) {
        // The factors alternate between the two sizes: i = 0 fills t[5] and t[6], i = 2 fills t[9]
        // and t[10]. Thus factors 0, 2 and 4 are c × c and factors 1, 3 and 5 are dp × dp.
        t[5 + 2 * i] = cursor.half({s.c, s.c});
        t[6 + 2 * i] = cursor.half({s.dp, s.dp});
    }
    t[11] = cursor.half({s.d, 8});
    t[12] = cursor.half({8, s.n});
    if (!cursor.ok()) return false;
    float* at = pool;
    // Listed in the order of t above, since entry i receives the address of tensor i's floats.
    // Swapping two names here would bind weights to the wrong member without any error.
    const float** members[13] = {&w.in_scale,   &w.gate_scale,    &w.gate_bias,     &w.mid_scale,  &w.out_scale,
                                 &w.factors[0], &w.factors[1],    &w.factors[2],    &w.factors[3], &w.factors[4],
                                 &w.factors[5], &w.router_matrix, &w.router_vectors};
    for (int i = 0; i < 13; ++i) {
        // The tensor's size is in bytes, two for each half.
        const size_t count = t[i]->size / 2;
        halves_to_floats(half_data(t[i]), at, count);
        *members[i] = at;
        at += count;
    }
    return true;
}

// The sum of the thirteen shapes taken by ffn_block_take, and also the stride between blocks in
// the model's pool, so both functions have to change together. With c = dp = 4, n = 16 and d = 8
// it is 48 + 48 + 80 + 192 = 368 floats. The size_t operands keep the products from wrapping at 32
// bits.
size_t ffn_block_floats(const FfnShape& s) {
    return 3 * size_t{s.c} * s.c + 3 * size_t{s.dp} * s.dp + 5 * size_t{s.n} + 8 * (size_t{s.d} + s.n);
}

// One set of nine tensors serves a whole stack of layers: the layer is the leading dimension of
// the gains and biases, and the matrices stack the layers' rows. Index 0 is pre, 1 is post and 2
// is res, the order hc_weights_bind relies on. The references may be used only when this returns
// true.
bool hc_block_take(LayoutCursor& cursor, uint32_t layers, uint32_t streams, uint32_t d, HcTensors& hc) {
    for (auto& g : hc.gains) g = cursor.half({layers});
    hc.biases[0] = cursor.half({layers, streams});
    hc.biases[1] = cursor.half({layers, streams});
    hc.biases[2] = cursor.half({layers, streams, streams});
    hc.matrices[0] = cursor.quantised(streams * layers, d * streams);
    hc.matrices[1] = cursor.quantised(streams * layers, d * streams);
    hc.matrices[2] = cursor.quantised(streams * streams * layers, d * streams);
    return cursor.ok();
}

// Converts the stacked matrices to int8 rows with one scale each, then points each layer's record
// at its share. The records keep raw pointers into `bytes` and `scales`, so neither vector may be
// resized or destroyed while they are in use. `records` must hold one entry per layer, in layer
// order.
void hc_weights_bind(const WeightCodeTables& tables, const HcTensors& hc, uint32_t layers, uint32_t streams, uint32_t d,
                     std::vector<int8_t>& bytes, std::vector<float>& scales,
                     const std::vector<HyperConnectionWeights*>& records) {
    const uint64_t width = uint64_t{d} * streams;
    const uint64_t rows_per_layer[3] = {streams, streams, uint64_t{streams} * streams};
    // Per layer that is S rows for pre, S for post and S × S for res, or S × (S + 2) together. Two
    // layers of four streams give 48 rows: 8 pre, 8 post and 32 res, starting at rows 0, 8 and 16.
    const uint64_t total_rows = uint64_t{layers} * streams * (streams + 2);
    bytes.assign(total_rows * width, 0);
    scales.assign(total_rows, 1.0f);
    std::vector<float> row(width);
    uint64_t first_row[3] = {0, uint64_t{layers} * streams, 2 * uint64_t{layers} * streams};
    for (int k = 0; k < 3; ++k) {
        const QuantisedMatrix m = quantised_matrix_view(*hc.matrices[k], tables.group_size);
        for (int32_t r = 0; r < m.rows; ++r) {
            weight_dequantize_row(tables, m, r, row.data());
            float largest = 0.0f;
            for (const float v : row) largest = std::max(largest, std::fabs(v));
            // The largest magnitude of a row maps to 127: with a largest value of 2.54 the scale
            // is 0.02 and 1.0 becomes 50. A row of zeros takes scale 1 so that the division below
            // stays defined.
            const float scale = largest > 0.0f ? largest / 127.0f : 1.0f;
            int8_t* out = bytes.data() + (first_row[k] + r) * width;
            for (uint64_t i = 0; i < width; ++i) {
                out[i] = static_cast<int8_t>(std::clamp(std::round(row[i] / scale), -128.0f, 127.0f));
            }
            scales[first_row[k] + r] = scale;
        }
    }
    // The gains and biases still point at the halves in the image, so these records depend on the
    // image's data as well as on the two vectors. Within a tensor, layer l starts at l for gains,
    // l × streams for pre and post biases, and l × streams² for res.
    for (uint32_t l = 0; l < layers; ++l) {
        HyperConnectionWeights& w = *records[l];
        w.alpha_pre = half_data(hc.gains[0]) + l;
        w.alpha_post = half_data(hc.gains[1]) + l;
        w.alpha_res = half_data(hc.gains[2]) + l;
        w.bias_pre = half_data(hc.biases[0]) + uint64_t{l} * streams;
        w.bias_post = half_data(hc.biases[1]) + uint64_t{l} * streams;
        w.bias_res = half_data(hc.biases[2]) + uint64_t{l} * streams * streams;
        const uint64_t rows[3] = {first_row[0] + l * rows_per_layer[0], first_row[1] + l * rows_per_layer[1],
                                  first_row[2] + l * rows_per_layer[2]};
        w.w_pre = bytes.data() + rows[0] * width;
        w.w_post = bytes.data() + rows[1] * width;
        w.w_res = bytes.data() + rows[2] * width;
        w.scales_pre = scales.data() + rows[0];
        w.scales_post = scales.data() + rows[1];
        w.scales_res = scales.data() + rows[2];
    }
}

// Each slot is four consecutive tensors, which is where the factor 4 in the load's position of the
// audio configuration comes from. The cursor is checked before the kernel is dereferenced; the
// kernel alone is expanded to floats, the three matrices stay references.
bool memory_slots_take(LayoutCursor& cur, const VeskHeader& c, std::vector<MemoryWeights>& slots) {
    const uint32_t d = c.d_model;
    slots.assign(c.memory_layer_count, {});
    for (MemoryWeights& slot : slots) {
        slot.memory_table = cur.quantised(dimension_product(c.memory_rows, c.memory_heads), c.memory_width);
        slot.memory_key = cur.quantised(d, d);
        slot.memory_value = cur.quantised(d, d);
        TensorRef kernel = cur.half({c.memory_conv_taps, d});
        if (!cur.ok()) return false;
        slot.memory_conv = tensor_to_floats(*kernel);
    }
    return true;
}

// Reads n indices stored as f32 and requires each to lie in 0 to n - 1. A repeated index passes,
// so true does not promise a one-to-one map; the load asks kronecker_ffn_permutations_one_to_one
// for that. On false, `out` is partly filled.
bool permutation_read(TensorRef entry, uint32_t n, std::vector<int32_t>& out) {
    out.resize(n);
    const float* values = reinterpret_cast<const float*>(entry->data);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t v = truncate_config_value(values[i]);
        if (v < 0 || static_cast<uint32_t>(v) >= n) return false;
        out[i] = v;
    }
    return true;
}

namespace {

// The steps depend on each other: the key/value tables are derived from the code tables and the
// code width, and both need model.config, which the load copies from the header beforehand.
void quantisation_tables_build(SpeechModel& model) {
    model.tables = build_code_tables(model.image.config, static_cast<int>(model.config.group_size));
    model.kv_code_bits = kv_code_bits_for(model.config);
    kv_code_tables_build(model.tables, model.kv_code_bits, model.kv_code_thresholds, model.kv_code_scale);
}

// The first value of the audio configuration outside its range, as "<name> <value> <what it must be>"; empty when
// all are inside.
std::string audio_config_refusal(const AudioConfig& au, uint32_t vocab_size) {
    // A field that truncate_config_value could not represent arrives as -1 and fails the lower
    // bound of its check, so a NaN hop is reported as "hop_length -1 is below 1".
    auto value = [](const char* name, int32_t v) { return std::string(name) + " " + std::to_string(v); };
    if (au.first_language_id <= 0 || static_cast<uint32_t>(au.first_language_id) >= vocab_size) {
        return value("first_language_id", au.first_language_id) + " is not 1 to vocab_size - 1";
    }
    if (au.encoder_layer_count < 1) return value("encoder_layer_count", au.encoder_layer_count) + " is below 1";
    if (au.encoder_streams < 1 || au.encoder_streams > 8) {
        return value("encoder_streams", au.encoder_streams) + " is not 1 to 8";
    }
    if (au.conv_kernel < 1) return value("conv_kernel", au.conv_kernel) + " is below 1";
    if (au.front_channels < 1) return value("front_channels", au.front_channels) + " is below 1";
    if (au.front_stages < 1 || au.front_stages > 4) return value("front_stages", au.front_stages) + " is not 1 to 4";
    if (au.mel_bins < 1) return value("mel_bins", au.mel_bins) + " is below 1";
    // Size 1 gets past this test but not the next one, since no window fits 2 to 1. The smallest
    // accepted transform is therefore 2, which gives stft_tables_build a half size of at least 1.
    if (!is_power_of_two(au.fft_size) || au.fft_size > 1024) {
        return value("fft_size", au.fft_size) + " is not a power of two up to 1024";
    }
    if (au.window_length < 2 || au.window_length > au.fft_size) {
        return value("window_length", au.window_length) + " is not 2 to fft_size";
    }
    if (au.hop_length < 1) return value("hop_length", au.hop_length) + " is below 1";
    return {};
}

// Derives the transform's tables and the span of each mel filter. It needs audio values that
// audio_config_refusal has passed, and model.mel_filters already filled, so the load calls it near
// its end.
void stft_tables_build(SpeechModel& model) {
    const int n = model.audio.fft_size;
    const int half = n / 2;
    const int window = model.audio.window_length;
    model.fft_window.resize(window);
    for (int i = 0; i < window; ++i) {
        // A symmetric Hann window: the first and last samples are both 0. The divisor window - 1
        // is why a window length below 2 is refused.
        model.fft_window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (window - 1)));
    }
    // half is a power of two, so this is its base-2 logarithm. For fft_size 64, half is 32 and
    // bits is 5; index 1 then reverses to 16 and index 3 (00011) to 24 (11000).
    const int bits = std::countr_zero(static_cast<unsigned>(std::max(half, 1)));
    model.fft_bitrev.assign(half, 0);
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        model.fft_bitrev[i] = r;
    }
    // The angles are steps of the full size n, although the bit-reversal table covers n / 2
    // entries. The extra entry at k = half holds the angle -π. For n = 64, k = 16 gives cosine 0
    // and sine -1.
    model.fft_cos.resize(half + 1);
    model.fft_sin.resize(half + 1);
    for (int k = 0; k <= half; ++k) {
        model.fft_cos[k] = static_cast<float>(std::cos(-2.0 * M_PI * k / n));
        model.fft_sin[k] = static_cast<float>(std::sin(-2.0 * M_PI * k / n));
    }
    const int bins = half + 1;
    const int mels = model.audio.mel_bins;
    // Ranges are half-open, and a filter without weights keeps {bins, bins}, which is empty. With
    // 33 bins, a filter whose single weight is at bin 4 gets {4, 5}. Zeros between the first and
    // last weight stay inside the range.
    model.mel_ranges.assign(mels, {bins, bins});
    for (int m = 0; m < mels; ++m) {
        int first = -1;
        int last = -1;
        for (int b = 0; b < bins; ++b) {
            if (model.mel_filters[size_t(b) * mels + m] != 0.0f) {
                if (first < 0) first = b;
                last = b;
            }
        }
        if (first >= 0) model.mel_ranges[m] = {first, last + 1};
    }
}

}  // namespace

// Gives the 2^bits - 1 decision thresholds between neighbouring levels and the scale that goes
// with them; for bits = 0 there are no thresholds and the scale is 1.
void kv_code_tables_build(const WeightCodeTables& tables, int bits, std::vector<float>& thresholds, float& scale) {
    thresholds.clear();
    scale = 1.0f;
    if (bits == 0) return;
    const CodeKind kind = code_kind_of_bits(static_cast<uint32_t>(bits));
    const float* levels = tables.codebook.data() + tables.codebook_offset[static_cast<int>(kind)];
    // Half the sum times √2 is the sum times 0.7071: levels 0.5 and 1.5 meet at 1.0, stored as
    // 1.414. The scale below carries the same √2, so the two constants have to change together.
    for (int i = 0; i + 1 < (1 << bits); ++i) thresholds.push_back((levels[i] + levels[i + 1]) * 0.70710677f);
    scale = tables.level_scale[static_cast<int>(kind)] * 1.4142135f;
}

// Releases with std::free, so an ImageBytes may own only memory that free can take back, not an
// array from new[].
void ImageBytesDeleter::operator()(uint8_t* bytes) const noexcept { std::free(bytes); }

// Copies the image into an aligned buffer owned by the result, on the pool's participants or, with
// a null pool, on the calling thread. A length of 0 still allocates one byte, so the result is
// non-null, and copies no pieces.
ImageBytes copy_image_bytes(const uint8_t* image, uint64_t length, ThreadPool* pool) {
    // Every 4 KiB page of a fresh copy costs a fault on first touch, and the decoder streams the weights through
    // the TLB on every step: a large copy asks for 2 MiB pages instead.
    ImageBytes copy(static_cast<uint8_t*>(allocate_on_huge_pages(std::max<uint64_t>(length, 1), 64)));
    if (!copy) throw std::bad_alloc();
    // Pieces of whole huge pages, so that no page is cleared by one participant while another waits on it, each
    // claimed by whichever participant is free: on a busy machine a participant that loses its processor holds
    // back one piece, not a quarter of the image.
    const int64_t pieces = static_cast<int64_t>((length + kHugePage - 1) / kHugePage);
    uint8_t* to = copy.get();
    auto job = [&](int64_t first, int64_t end) {
        for (int64_t p = first; p < end; ++p) {
            // Pieces start at multiples of the page size and do not overlap, so they can be copied
            // in any order. The minimum shortens the last one: 5 MiB in pieces of 2 MiB ends with
            // a piece of 1 MiB.
            const uint64_t begin = uint64_t(p) * kHugePage;
            std::memcpy(to + begin, image + begin, std::min<uint64_t>(length - begin, kHugePage));
        }
    };
    if (pool != nullptr) {
        run_claimed_rows(*pool, pieces, 1, job);
    } else {
        job(0, pieces);
    }
    return copy;
}

// The returned model has its thread pool but no weights or vocabulary yet. If the pool cannot be
// created, its error is passed on and the model is dropped.
std::expected<std::unique_ptr<SpeechModel>, PoolError> speech_model_create(int pool_participants) {
    auto model = std::make_unique<SpeechModel>();
    auto pool = ThreadPool::create(pool_participants);
    if (!pool) return std::unexpected(std::move(pool).error());
    model->pool = std::move(*pool);
    return model;
}

// Must follow a successful speech_model_load, which sets the vocabulary size and
// first_language_id. The vocabulary is bound first because the language codes are cut from its
// piece texts.
bool speech_vocabulary_load(SpeechModel& model) {
    if (!vocabulary_bind(model.image, model.vocabulary, model.config.vocab_size)) return false;
    if (!language_codes_build(model.vocabulary, static_cast<uint32_t>(model.audio.first_language_id),
                              model.config.vocab_size, model.language_codes)) {
        return vesk_refuse(model.image, "a token from first_language_id " +
                                            std::to_string(model.audio.first_language_id) + " on is no language token");
    }
    return true;
}

// Treats each id from first_language_id to the end of the vocabulary as a language token, so a
// code's index is its id minus first_language_id: with 9 as the first, token 10 has index 1. One
// piece of another form makes the whole call false, with the earlier codes already appended.
bool language_codes_build(const EngineTokenizer& vocabulary, uint32_t first_language_id, uint32_t vocab_size,
                          std::vector<std::string>& codes) {
    for (uint32_t id = first_language_id; id < vocab_size; ++id) {
        const std::string text = tokenizer_piece_text(vocabulary, static_cast<int32_t>(id));
        // Five characters are two opening marks, at least one of code and two closing marks. The
        // test also keeps size() - 4 below from wrapping. "<|en|>" has six, so two characters are
        // kept from position 2: "en".
        if (text.size() < 5 || text.compare(0, 2, "<|") != 0) return false;  // the closing marks are only cut
        codes.push_back(text.substr(2, text.size() - 4));
    }
    return true;
}

// Tells a speech image by its f32 vector of 13 values, before any binding. The format number is
// not compared here, so an image with another format still counts as speech and is refused later
// by speech_model_load, with a message.
bool is_speech_image(const VeskImage& image) {
    for (const VeskTensorEntry& e : image.tensors) {
        if (e.type != 2 || e.dim_count != 1 || e.dims[0] != 13) continue;
        float values[13];
        std::memcpy(values, e.data, sizeof values);
        return values[0] == kSpeechMarker && values[9] == kSpeechSampleRate;  // the first such tensor decides
    }
    return false;
}

// Type 2 is copied as f32; any other type is read as halves, so a quantised tensor must not be
// passed. The empty test avoids handing memcpy a null destination.
std::vector<float> tensor_to_floats(const VeskTensorEntry& entry) {
    std::vector<float> out(entry.type == 2 ? entry.size / 4 : entry.size / 2);
    if (entry.type == 2) {
        if (!out.empty()) std::memcpy(out.data(), entry.data, out.size() * 4);
    } else {
        halves_to_floats(reinterpret_cast<const uint16_t*>(entry.data), out.data(), out.size());
    }
    return out;
}

// Reads the first half of the entry, which must hold at least two bytes; the callers take it with
// shape {1} and check the cursor first.
float f16_scalar_read(const VeskTensorEntry& entry) {
    uint16_t h = 0;
    std::memcpy(&h, entry.data, 2);
    return half_to_float(h);
}

// Accepts the tensor by its shape and three fixed values, leaving `out` untouched on false. True
// says nothing about the other ten: those outside int32 become -1, and audio_config_refusal judges
// the ranges.
bool audio_config_read(const VeskTensorEntry& entry, AudioConfig& out) {
    if (entry.type != 2 || entry.dim_count != 1 || entry.dims[0] != 13) return false;
    float v[13];
    std::memcpy(v, entry.data, sizeof v);
    if (v[0] != kSpeechMarker || v[1] != kSpeechFormat || v[9] != kSpeechSampleRate) return false;
    out.first_language_id = truncate_config_value(v[2]);
    out.encoder_layer_count = truncate_config_value(v[3]);
    out.encoder_streams = truncate_config_value(v[4]);
    out.conv_kernel = truncate_config_value(v[5]);
    out.front_channels = truncate_config_value(v[6]);
    out.front_stages = truncate_config_value(v[7]);
    out.mel_bins = truncate_config_value(v[8]);
    out.fft_size = truncate_config_value(v[10]);
    out.window_length = truncate_config_value(v[11]);
    out.hop_length = truncate_config_value(v[12]);
    return true;
}

// Returns the packed code width, or 0 for int8 codes. Packing needs both head widths to be powers
// of two because kv_encode_codes runs a Walsh–Hadamard transform over them: widths 32 and 32 with
// 3 bits give 3, while a width of 48 gives 0.
int kv_code_bits_for(const VeskHeader& c) {
    const uint32_t w = c.kv_cache_bits;
    if (w < 2 || w > 4) return 0;
    if (!is_power_of_two(c.head_dim) || !is_power_of_two(c.value_head_dim)) return 0;
    return static_cast<int>(w);
}

// Works out how many tokens the key/value rings hold within a fixed byte budget. Layers in the
// global mask use the global ring; with a local window the others use the local ring. A local_ring
// of 0 means there is no separate local ring.
ContextBudget context_budget_compute(const VeskHeader& c, int kv_code_bits) {
    const int64_t heads = c.n_kv_heads;
    const int64_t widths = int64_t{c.head_dim} + c.value_head_dim;
    // Bytes for one token in one layer: the codes of its key and value heads plus 8 per head. Two
    // heads of widths 32 + 32 take 64 + 16 = 80 bytes at 4 bits, and 128 + 16 = 144 as int8.
    const int64_t kvb = (kv_code_bits != 0 ? widths * heads * kv_code_bits / 8 : widths * heads) + 8 * heads;
    const int64_t mb = int64_t{c.d_model} + 4 * (c.d_model / 32);
    const int64_t layers = c.n_layers;
    const int64_t slots = c.memory_layer_count;
    // Bits beyond the last layer are dropped so that g counts real layers; three layers keep the
    // mask's low bits 0b111. From 64 layers on the mask is used whole, since shifting a 64-bit
    // value by 64 is undefined.
    const uint64_t mask = layers >= 64 ? c.global_layer_mask : c.global_layer_mask & ((uint64_t{1} << layers) - 1);
    const int64_t g = std::popcount(mask);
    // 12,058,624 bytes, or 11.5 MiB.
    constexpr int64_t kBudget = 0xB80000;
    ContextBudget b;
    int64_t t = 0;
    if (c.local_window == 0) {
        b.local_ring = 0;
        b.global_bytes_per_token = mb * slots + kvb * layers;
        t = b.global_bytes_per_token == 0 ? 0 : kBudget / b.global_bytes_per_token;
    } else {
        b.local_ring = static_cast<int32_t>(std::min(c.local_window, c.max_context));
        if (g == 0) {
            b.global_bytes_per_token = kvb * layers;
            t = c.max_context;
        } else {
            // The local layers and memory slots are paid for first, at local_ring tokens each, and
            // the global layers share what remains. The comparison turns an overspent budget into
            // 0 rather than a negative count.
            const int64_t used = (mb * slots + kvb * (layers - g)) * b.local_ring;
            t = (used > kBudget ? 0 : kBudget - used) / (kvb * g);
            b.global_bytes_per_token = kvb * g;
        }
    }
    if (c.context_cap != 0) {
        t = std::min<int64_t>(t, c.context_cap);
        if (b.local_ring != 0 && c.context_cap < static_cast<uint32_t>(b.local_ring)) {
            b.local_ring = static_cast<int32_t>(c.context_cap);
        }
    }
    // The order decides which limit wins. Rounding down to a multiple of 32 comes first (1000
    // becomes 992), then the floor of 160 (100 becomes 96, then 160), and max_context last, so a
    // model with max_context 6 gets a ring of 6.
    t = t / 32 * 32;
    if (t <= 160) t = 160;
    t = std::min<int64_t>(t, c.max_context);
    b.global_ring = static_cast<int32_t>(t);
    b.local_capacity = b.local_ring != 0 ? b.local_ring : b.global_ring;
    b.ring_max = std::max(b.global_ring, b.local_ring);
    return b;
}

// Picks k layers spread over the stack, in ascending order; a request of 0 or less means all. It
// starts from the first and last layer and keeps halving the widest gap, the earliest one on a
// tie. For 8 layers and k = 4 the picks are 0, 7, 3, 5, returned as 0, 3, 5, 7. An impossible
// request, such as 1 of 8, returns an empty list.
std::vector<int32_t> layer_selection_build(int32_t layers, int32_t requested) {
    const int32_t k = requested > 0 ? requested : layers;
    if (layers == 0 || (k != layers && (k < 2 || k > layers))) return {};
    std::vector<int32_t> list{0};
    if (layers >= 2) list.push_back(layers - 1);
    while (static_cast<int32_t>(list.size()) < layers) {
        std::vector<int32_t> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        int32_t best_start = -1;
        int32_t best_width = 1;
        for (size_t i = 0; i + 1 < sorted.size(); ++i) {
            const int32_t width = sorted[i + 1] - sorted[i];
            if (width > best_width) {
                best_width = width;
                best_start = sorted[i];
            }
        }
        if (best_start < 0) break;
        list.push_back(best_start + best_width / 2);
    }
    // The cut must come before the sort: the list is in order of choice here, so its first k
    // entries are the best spread, whereas after sorting they would be just the lowest layers.
    list.resize(std::min<size_t>(list.size(), size_t(k)));
    std::sort(list.begin(), list.end());
    return list;
}

// Writes the 32 × 32 row-major matrix column by column, so each column lies contiguous: the
// element at row 1, column 3 goes to 3 × 32 + 1 = 97.
void pack_columns_bf16_32(const float* matrix, uint16_t* out) {
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 32; ++c) out[c * 32 + r] = float_to_bf16(matrix[r * 32 + c]);
    }
}

// Interleaves rows two by two and splits the columns into halves of 16. Output row h × 16 + p
// holds input rows 2p and 2p + 1 of half h, the two values of a column side by side. Row 5, column
// 18 has h = 1, p = 2, c = 2 and e = 1, and goes to 18 × 32 + 5 = 581.
void pack_row_pairs_bf16_32(const float* matrix, uint16_t* out) {
    for (int h = 0; h < 2; ++h) {
        for (int p = 0; p < 16; ++p) {
            for (int c = 0; c < 16; ++c) {
                for (int e = 0; e < 2; ++e)
                    out[(h * 16 + p) * 32 + 2 * c + e] = float_to_bf16(matrix[(2 * p + e) * 32 + 16 * h + c]);
            }
        }
    }
}

// Parses the image, checks it and binds every weight group in the tensor list's order. The two
// pointers are cleared first, so a load that fails early leaves neither pointing into a previous
// image. After false, the model must not be run.
bool speech_model_load(SpeechModel& model, const uint8_t* image, uint64_t length) {
    model.token_embedding = nullptr;
    model.final_norm = nullptr;
    if (!vesk_parse(model.image, image, length)) return false;
    model.config = model.image.header;
    const VeskHeader& c = model.config;
    VeskImage& view = model.image;
    if (c.qkv_conv_width != 0 && c.qkv_conv_width != 3) {
        return vesk_refuse(view, "qkv_conv_width " + std::to_string(c.qkv_conv_width) + " is neither 0 nor 3");
    }
    if (c.output_vocab_size != 0 && c.output_vocab_size != c.vocab_size) {
        return vesk_refuse(view,
                           "output_vocab_size " + std::to_string(c.output_vocab_size) + " is neither 0 nor vocab_size");
    }
    if (!memory_words_check(view, c)) return false;
    if (view.tensors.empty()) return vesk_refuse(view, "no tensors");
    if (!weights_are_finite(view)) return false;
    model.layer_list = layer_selection_build(static_cast<int32_t>(c.n_layers), 0);
    if (model.layer_list.empty()) return vesk_refuse(view, "no decoder layers");
    // Has to precede the hyper-connection binding, which dequantises with model.tables.
    quantisation_tables_build(model);
    const ContextBudget budget = context_budget_compute(c, model.kv_code_bits);
    model.global_ring = budget.global_ring;
    model.local_ring = budget.local_ring;
    model.ring_max = budget.ring_max;
    model.local_capacity = budget.local_capacity;
    model.global_bytes_per_token = budget.global_bytes_per_token;

    // Q, Kd and Vd are the summed widths of the query, key and value heads. A is the attention
    // result's width: value-sized, but with one head per query head rather than per key/value
    // head.
    const uint32_t d = c.d_model, L = c.n_layers, S = c.stream_count, n = c.ffn_width, hd = c.head_dim;
    const uint32_t Q = c.n_heads * hd, Kd = c.n_kv_heads * hd, Vd = c.n_kv_heads * c.value_head_dim;
    const uint32_t A = c.n_heads * c.value_head_dim;
    const bool conv = c.qkv_conv_width == 3;
    const uint32_t k_bits = static_cast<uint32_t>(std::bit_width(n - 1));  // smallest k with 2^k ≥ n
    model.ffn_kron_c = 1 << (k_bits / 2);
    // Splits the width into two factors as near in size as a power-of-two c allows: n = 512 has k
    // = 9, hence c = 16 and d = 32; n = 1536 has k = 11, hence 32 and 48.
    model.ffn_kron_d = static_cast<int>(n) / model.ffn_kron_c;
    const FfnShape ffn{d, n, static_cast<uint32_t>(model.ffn_kron_c), static_cast<uint32_t>(model.ffn_kron_d)};

    LayoutCursor cur(view);
    model.token_embedding = cur.quantised(c.vocab_size, d);
    if (!cur.ok()) return false;
    // The f32 pools are sized before any block binds; the encoder count comes from the audio tensor, read ahead.
    const size_t audio_index = size_t{(24u + (conv ? 3u : 0u)) * L} + 4 * size_t{c.memory_layer_count} + 13;
    // The 13 in the index counts the embedding, nine hyper-connection tensors, two permutations
    // and the final norm. One layer without convolution and one memory slot give 24 + 4 + 13 = 41.
    // Adding a tensor to any stretch before the audio configuration means changing this sum.
    if (audio_index >= view.tensors.size()) {
        return vesk_refuse(view,
                           "the tensor list ends before the audio configuration at " + std::to_string(audio_index));
    }
    if (!audio_config_read(view.tensors[audio_index], model.audio)) {
        return vesk_refuse(view, "tensor " + std::to_string(audio_index) +
                                     " is not the audio configuration (f32 [13]: marker 3246, format 1, rate 16000)");
    }
    if (std::string refusal = audio_config_refusal(model.audio, c.vocab_size); !refusal.empty()) {
        return vesk_refuse(view, "audio configuration: " + refusal);
    }
    const AudioConfig& au = model.audio;
    const uint32_t E = static_cast<uint32_t>(au.encoder_layer_count);
    // An encoder layer is 43 tensors: a count the tensor list cannot hold sizes nothing.
    if (E > (view.tensors.size() - audio_index) / 43) {
        return vesk_refuse(view, "audio configuration: " + std::to_string(E) + " encoder layers do not fit the " +
                                     std::to_string(view.tensors.size()) + " tensors");
    }
    // Some twenty megabytes written once here and read on every step: on 4 KiB pages their first touch alone
    // took most of the binding's time, so the pool asks for 2 MiB pages before it is filled.
    const size_t pool_floats = (L + 2 * size_t{E}) * ffn_block_floats(ffn);
    const size_t conv_floats = conv ? size_t{L} * (Q + Kd + Vd) * 3 : 0;
    if (!pool_fits_image(view, pool_floats, length, "the feed-forward blocks") ||
        !pool_fits_image(view, conv_floats, length, "the q/k/v convolutions")) {
        return false;
    }
    model.ffn_pool = {};
    model.ffn_pool.reserve(pool_floats);
    prefer_huge_pages(model.ffn_pool.data(), pool_floats * sizeof(float));
    // Fills exactly the reserved size, so the storage does not move away from the pages asked for
    // above. The layers keep pointers into this pool, so it must not be resized after they bind.
    model.ffn_pool.assign(pool_floats, 0.0f);
    model.qkv_conv_pool.assign(conv_floats, 0.0f);
    const size_t block_floats = ffn_block_floats(ffn);

    model.decoder_layer_weights.assign(L, {});
    for (uint32_t i = 0; i < L; ++i) {
        DecoderLayerWeights& w = model.decoder_layer_weights[i];
        float* conv_slice = conv ? model.qkv_conv_pool.data() + size_t{i} * (Q + Kd + Vd) * 3 : nullptr;
        if (!decoder_layer_take(cur, c, ffn, w, conv_slice, model.ffn_pool.data() + i * block_floats)) return false;
    }
    HcTensors decoder_hc;
    if (!hc_block_take(cur, L, S, d, decoder_hc)) return false;
    // A braced list is evaluated left to right, so the first permutation is the earlier tensor.
    // They are read further down, once the cursor has been checked.
    TensorRef perms[2] = {cur.single({n}), cur.single({n})};
    if (!memory_slots_take(cur, c, model.memory_slots)) return false;
    model.final_norm = cur.half({d});
    if (!cur.ok() || cur.take(2, {13}) == nullptr) return false;  // the audio configuration read above
    // The records are addresses inside decoder_layer_weights, which therefore must keep its size
    // from here on.
    std::vector<HyperConnectionWeights*> records;
    for (DecoderLayerWeights& w : model.decoder_layer_weights) records.push_back(&w.hc);
    hc_weights_bind(model.tables, decoder_hc, L, S, d, model.decoder_hc_weights, model.decoder_hc_scales, records);
    if (!permutation_read(perms[0], n, model.ffn_perm_1) || !permutation_read(perms[1], n, model.ffn_perm_2)) {
        return vesk_refuse(view, "a feed-forward permutation holds a value outside 0 to " + std::to_string(n - 1));
    }
    // A second pass over the decoder layers, because the cross-attention tensors come after the
    // audio configuration and not beside each layer's other weights. Keys here have width Q:
    // cross-attention has one key head per query head.
    for (DecoderLayerWeights& w : model.decoder_layer_weights) {
        w.cross_norm = cur.half({d});
        w.cross_q = cur.quantised(Q, d);
        w.cross_k = cur.quantised(Q, d);
        w.cross_v = cur.quantised(A, d);
        w.cross_gate = cur.quantised(A, d);
        w.cross_out = cur.quantised(d, A);
        w.cross_q_norm = cur.half({hd});
        w.cross_k_norm = cur.half({hd});
        w.cross_post_norm = cur.half({d});
        TensorRef gate = cur.half({1});
        if (!cur.ok()) return false;
        w.cross_residual_gate = f16_scalar_read(*gate);
    }
    TensorRef post_cross = cur.half({1});
    if (!cur.ok()) return false;
    model.post_cross_logit = f16_scalar_read(*post_cross);
    const uint32_t K = static_cast<uint32_t>(au.conv_kernel);
    model.encoder_layer_weights.assign(E, {});
    for (uint32_t e = 0; e < E; ++e) {
        EncoderLayerWeights& w = model.encoder_layer_weights[e];
        for (TensorRef& norm : w.norms) norm = cur.half({d});
        w.attn_q = cur.quantised(Q, d);
        w.attn_k = cur.quantised(Kd, d);
        w.attn_v = cur.quantised(Vd, d);
        w.attn_gate = cur.quantised(A, d);
        w.attn_out = cur.quantised(d, A);
        w.q_norm = cur.half({hd});
        w.k_norm = cur.half({hd});
        // Taken here to keep the tensor order, but read only after the cursor check below.
        TensorRef gate = cur.half({1});
        w.conv_in = cur.quantised(2 * d, d);
        w.conv_out = cur.quantised(d, d);
        TensorRef taps = cur.half({K, d});
        if (!cur.ok()) return false;
        w.attn_residual_gate = f16_scalar_read(*gate);
        w.conv_taps = tensor_to_floats(*taps);
        // The pool holds the L decoder blocks first, then two per encoder layer. With L = 4,
        // encoder layer 1 owns blocks 6 and 7.
        float* blocks = model.ffn_pool.data() + (L + 2 * size_t{e}) * block_floats;
        if (!ffn_block_take(cur, ffn, w.ffn_first, blocks)) return false;
        if (!ffn_block_take(cur, ffn, w.ffn_second, blocks + block_floats)) return false;
    }
    // The encoder blocks' element-wise weights in the order of the maps' outputs (the pool is the model's own
    // copy), so that no step of a pass gathers; where a permutation repeats an index they stay as read.
    const KroneckerFfnShape ffn_shape = model_ffn_shape(model, GateRounding::separate);
    // This needs both permutations and every encoder block in place. The reordering is done in
    // place, so it must happen once per load; a second run would permute the weights again. The
    // decoder's blocks are left as read.
    model.encoder_ffn_product_order = kronecker_ffn_permutations_one_to_one(ffn_shape);
    model.ffn_perm_narrow = kronecker_ffn_narrow_permutations(ffn_shape);
    float* const ffn_floats = model.ffn_pool.data();
    // Turns a block's const pointer into a writable one through its offset in the pool, so it is
    // valid only for pointers into ffn_pool.
    auto own = [&](const float* p) { return ffn_floats + (p - ffn_floats); };
    for (EncoderLayerWeights& w : model.encoder_layer_weights) {
        if (!model.encoder_ffn_product_order) break;
        for (const FfnWeights* f : {&w.ffn_first, &w.ffn_second}) {
            kronecker_ffn_weights_to_product_order(ffn_shape, own(f->gate_scale), own(f->gate_bias),
                                                   own(f->router_vectors), own(f->mid_scale));
        }
    }
    const uint32_t ES = static_cast<uint32_t>(au.encoder_streams);
    HcTensors encoder_hc;
    if (!hc_block_take(cur, E, ES, d, encoder_hc)) return false;
    records.clear();
    for (EncoderLayerWeights& w : model.encoder_layer_weights) records.push_back(&w.hc);
    hc_weights_bind(model.tables, encoder_hc, E, ES, d, model.encoder_hc_weights, model.encoder_hc_scales, records);
    model.encoder_final_norm = cur.half({d});
    const uint32_t C = static_cast<uint32_t>(au.front_channels);
    model.front_kernel.clear();
    model.front_pointwise.clear();
    uint32_t width = static_cast<uint32_t>(au.mel_bins);
    for (int s = 1; s <= au.front_stages; ++s) {
        TensorRef kernel = cur.half({9, C});
        // The first stage has no pointwise matrix, so front_pointwise is one shorter than
        // front_kernel and stage s finds its matrix at s - 2.
        if (s >= 2) model.front_pointwise.push_back(cur.quantised(C, C));
        if (!cur.ok()) return false;
        model.front_kernel.push_back(tensor_to_floats(*kernel));
        // Each stage halves the mel width, rounding up: 8 bins become 4, then 2. With 4 channels
        // the projection then has 4 × 2 = 8 columns.
        width = (width + 1) / 2;
    }
    model.front_projection = cur.quantised(d, dimension_product(C, width));
    const uint32_t bins = static_cast<uint32_t>(au.fft_size) / 2 + 1;
    TensorRef mel = cur.single({bins, static_cast<uint32_t>(au.mel_bins)});
    if (!cur.ok()) return false;
    model.mel_filters = tensor_to_floats(*mel);
    // Count rule: raw tensors only after the structured ones.
    for (size_t i = cur.position(); i < view.tensors.size(); ++i) {
        if (view.tensors[i].type != 4) {
            return vesk_refuse(view, "tensor " + std::to_string(i) + " follows the structured tensors but is not raw");
        }
    }
    // Comes after the filters are read, as the mel ranges are found by scanning them.
    stft_tables_build(model);
    rope_tables_build(model.rope, static_cast<int>(hd), c.rope_theta);
    return true;
}

}  // namespace tessary::engine
