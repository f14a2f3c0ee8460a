#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tessary::media {

// Turns composed 32-bit BGRA pictures (opaque, full range) into BT.709 limited-range YCbCr 4:2:0 planes, the
// encoder's own format, in bands of rows shared between the calling thread and a few workers of its own. Each
// band is computed alone in integer arithmetic, so the result is the same byte for byte whatever the number of
// threads and run to run. Luma is the BT.709 weighting of each pixel; each chroma sample weights the average of
// its 2 x 2 pixels.
class PlanarConverter {
public:
    // `threads` counts the caller: 1 converts on the calling thread alone.
    explicit PlanarConverter(int threads);
    ~PlanarConverter();
    PlanarConverter(const PlanarConverter&) = delete;
    PlanarConverter& operator=(const PlanarConverter&) = delete;

    // Converts one picture of even `width` and `height`: `bgra` rows of `stride` bytes into the Y, Cb and Cr
    // planes with their strides. One call at a time.
    void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int height, std::uint8_t* const planes[3],
                 const int strides[3]);

private:
    void work(std::stop_token stop);
    // Runs bands until none is left; the caller and every worker share them.
    void runBands();

    // The current picture's band conversion: it lives in convert(), which returns only once every band is done.
    const std::function<void(int band)>* m_job = nullptr;
    int m_bands = 0;
    int m_next = 0;               // the next band to take
    int m_done = 0;               // bands finished
    std::uint64_t m_picture = 0;  // counts pictures so that a worker wakes once per picture
    std::mutex m_mutex;           // guards the five members above
    std::condition_variable_any m_wake;
    std::condition_variable m_finished;
    std::vector<std::jthread> m_workers;  // last: stopped and joined first
};

// The same conversion on the calling thread, for a part of a picture: `bgra` points at the part's first pixel and
// `planes` at its place in the planes (an even column and row, so that the part holds whole chroma samples).
void convert_to_planes(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int height,
                       std::uint8_t* const planes[3], const int strides[3]);

}  // namespace tessary::media
