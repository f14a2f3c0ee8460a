#include "editcore/core/compile/printed_runs.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tessary::compile {

namespace {

constexpr std::uint64_t kCheckMultiplier = 0x9E3779B97F4A7C15ULL;

#if defined(__x86_64__)
// One step of four lanes: each adds its bytes, swapped by halves, and the product of the halves of its bytes under
// `key`.
__attribute__((target("avx2"))) inline __m256i check_mix(__m256i lanes, __m256i bytes, __m256i key) {
    const __m256i keyed = _mm256_xor_si256(bytes, key);
    const __m256i product = _mm256_mul_epu32(keyed, _mm256_srli_epi64(keyed, 32));
    return _mm256_add_epi64(lanes, _mm256_add_epi64(product, _mm256_shuffle_epi32(bytes, _MM_SHUFFLE(1, 0, 3, 2))));
}

// Sixteen lanes of eight bytes, 128 bytes a step, each lane mixed under a key that changes every step (so blocks that
// trade places change the sum). Returns how many bytes it took, a multiple of 128.
// With `to`, each block is also stored there as it is read: a copy and its check in one pass over the bytes. With
// `copied` too, the copy goes with stores that bypass the caches, 32-byte aligned where `to` lies: its first
// `*copied` bytes are written on return, and the caller copies the rest.
__attribute__((target("avx2"))) std::size_t check_blocks_avx2(std::string_view bytes,
                                                              std::array<std::uint64_t, 16>& lanes, char* to,
                                                              std::size_t* copied = nullptr) {
    const __m256i step = _mm256_set1_epi64x(static_cast<long long>(kCheckMultiplier));
    __m256i key0 = _mm256_set_epi64x(0x243F6A8885A308D3, 0x13198A2E03707344, static_cast<long long>(0xA4093822299F31D0),
                                     0x082EFA98EC4E6C89);
    __m256i key1 = _mm256_set_epi64x(0x452821E638D01377, static_cast<long long>(0xBE5466CF34E90C6C),
                                     static_cast<long long>(0xC0AC29B7C97C50DD), 0x3F84D5B5B5470917);
    __m256i key2 =
        _mm256_set_epi64x(static_cast<long long>(0x9216D5D98979FB1B), static_cast<long long>(0xD1310BA698DFB5AC),
                          0x2FFD72DBD01ADFB7, static_cast<long long>(0xB8E1AFED6A267E96));
    __m256i key3 = _mm256_set_epi64x(static_cast<long long>(0xBA7C9045F12C7F99), 0x24A19947B3916CF7, 0x0801F2E2858EFC16,
                                     0x636920D871574E69);
    __m256i sum0 = _mm256_setzero_si256();
    __m256i sum1 = sum0;
    __m256i sum2 = sum0;
    __m256i sum3 = sum0;
    const auto* block = reinterpret_cast<const __m256i*>(bytes.data());
    std::size_t at = 0;
    auto* copy = copied == nullptr ? reinterpret_cast<__m256i*>(to) : nullptr;
    // Streamed from `head` on, where `to` is aligned: each step stores the 128 bytes from `head` past its block's
    // start, which the step has just read or the next one reads.
    const std::size_t head = copied == nullptr ? 0 : (32 - (reinterpret_cast<std::uintptr_t>(to) & 31)) & 31;
    if (copied != nullptr) {
        std::memcpy(to, bytes.data(), std::min(head, bytes.size()));
        *copied = std::min(head, bytes.size());
    }
    for (; at + 128 <= bytes.size(); at += 128, block += 4) {
        const __m256i b0 = _mm256_loadu_si256(block);
        const __m256i b1 = _mm256_loadu_si256(block + 1);
        const __m256i b2 = _mm256_loadu_si256(block + 2);
        const __m256i b3 = _mm256_loadu_si256(block + 3);
        if (copied != nullptr && head + at + 128 <= bytes.size()) {
            const char* const from = bytes.data() + head + at;
            auto* const aligned = reinterpret_cast<__m256i*>(to + head + at);
            _mm256_stream_si256(aligned, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
            _mm256_stream_si256(aligned + 1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)));
            _mm256_stream_si256(aligned + 2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 64)));
            _mm256_stream_si256(aligned + 3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 96)));
            *copied = head + at + 128;
        }
        if (copy != nullptr) {
            _mm256_storeu_si256(copy, b0);
            _mm256_storeu_si256(copy + 1, b1);
            _mm256_storeu_si256(copy + 2, b2);
            _mm256_storeu_si256(copy + 3, b3);
            copy += 4;
        }
        sum0 = check_mix(sum0, b0, key0);
        sum1 = check_mix(sum1, b1, key1);
        sum2 = check_mix(sum2, b2, key2);
        sum3 = check_mix(sum3, b3, key3);
        key0 = _mm256_add_epi64(key0, step);
        key1 = _mm256_add_epi64(key1, step);
        key2 = _mm256_add_epi64(key2, step);
        key3 = _mm256_add_epi64(key3, step);
    }
    if (copied != nullptr) _mm_sfence();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data()), sum0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data() + 4), sum1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data() + 8), sum2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data() + 12), sum3);
    return at;
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

// Below this many bytes a copy goes through the caches.
constexpr std::size_t kCopyPastCaches = 1024;
// Runs up to this many bytes are copied past the caches as they are checked; a longer one goes through them.
constexpr std::size_t kCheckThenCopy = std::size_t{256} << 10;

// Below this many bytes the check takes eight bytes at a time only.
constexpr std::size_t kWideCheck = 256;

// Long texts sixteen lanes at a time where the processor has AVX2 (the check is only ever compared within one run of
// the program); then eight lanes of eight bytes, each a multiply and an add deep. With `to`, the bytes are copied
// there in the same pass, past the caches when `past_caches` says so.
std::uint64_t check_copying(std::string_view bytes, char* to, bool past_caches = false) {
    constexpr std::size_t kLanes = 8;
    std::uint64_t check = bytes.size();
    std::size_t at = 0;
    std::size_t copied = 0;
#if defined(__x86_64__)
    if (bytes.size() >= kWideCheck && has_avx2()) {
        std::array<std::uint64_t, 16> wide{};
        const bool streams = to != nullptr && past_caches;
        at = check_blocks_avx2(bytes, wide, to, streams ? &copied : nullptr);
        if (to != nullptr && !streams) copied = at;
        for (const std::uint64_t lane : wide) check = ((check ^ lane) ^ (lane >> 31)) * kCheckMultiplier;
    }
#endif
    if (to != nullptr) std::memcpy(to + copied, bytes.data() + copied, bytes.size() - copied);
    std::array<std::uint64_t, kLanes> lanes{1, 2, 3, 4, 5, 6, 7, 8};
    for (; at + 8 * kLanes <= bytes.size(); at += 8 * kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + at + 8 * lane, 8);
            lanes[lane] = (lanes[lane] + word) * kCheckMultiplier;
        }
    }
    for (const std::uint64_t lane : lanes) check = ((check ^ lane) ^ (lane >> 31)) * kCheckMultiplier;
    for (; at < bytes.size(); ++at) check = (check ^ static_cast<unsigned char>(bytes[at])) * kCheckMultiplier;
    return check ^ (check >> 29);
}

}  // namespace

std::uint64_t printed_run_check(std::string_view bytes) { return check_copying(bytes, nullptr); }

std::uint64_t append_checked(std::string& out, std::string_view bytes) {
    // Copied as it is checked, in one pass over the bytes: past the caches (the answer's room is in no cache, and
    // each line would otherwise be read from memory only to be overwritten) for a run that fits in the second-level
    // cache; a longer one through them.
    const std::size_t at = out.size();
    const std::size_t end = at + bytes.size();
    std::uint64_t check = 0;
    // The size the operation is given is that of the room made, which is more than asked for where the text grows
    // (libstdc++ 12): the text ends where the bytes do.
    out.resize_and_overwrite(end, [&](char* data, std::size_t) {
        check = check_copying(bytes, data + at, bytes.size() <= kCheckThenCopy && bytes.size() >= kCopyPastCaches);
        return end;
    });
    return check;
}

}  // namespace tessary::compile
