/*
 * Provides one unit-length embedding per tool and keeps the set in memory and, if a path is given,
 * in a small binary file. tool_embeddings_prepare derives a key from the attention window and the
 * tool texts, then tries the store, the file and finally the model. The reader accepts a file only
 * if its header matches the caller's values, and the writer removes one it could not finish.
 */
#include "engine/chat/tool_embeddings.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/chat/completion.hpp"

namespace tessary::engine {
namespace {

constexpr char kCacheMagic[4] = {'K', 'S', 'E', 'V'};
constexpr uint32_t kCacheVersion = 2;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Lowest byte first whatever the machine's own order, so 258 is stored as 2, 1, 0, 0; get_u32
// reads it back the same way.
void put_u32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{at[i]} << (8 * i);
    return v;
}

}  // namespace

uint64_t tool_embeddings_key(int32_t attention_window, const std::vector<std::string>& tool_texts) {
    uint64_t h = 0;
    auto step = [&](uint8_t byte) {
        h ^= byte;
        h *= kFnvPrime;
    };
    // Widening through int64_t keeps the sign, so -256 fills the high bytes with ones and gets
    // another key than 256.
    const auto window = static_cast<uint64_t>(static_cast<int64_t>(attention_window));
    for (int i = 7; i >= 0; --i) step(static_cast<uint8_t>(window >> (8 * i)));
    for (const std::string& text : tool_texts) {
        for (const char c : text) step(static_cast<uint8_t>(c));
        // The separator keeps {"ab"} and {"a", "b"} apart; UTF-8 text never contains this byte.
        step(0xFF);
    }
    return h;
}

bool embedding_cache_read(ToolEmbeddingStore& store, const std::string& path, uint64_t count, uint64_t dimension,
                          uint64_t key) {
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    uint8_t header[24];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) {
        store.vectors.clear();
        return false;
    }
    uint64_t stored_key = 0;
    for (int i = 0; i < 8; ++i) stored_key |= uint64_t{header[16 + i]} << (8 * i);
    if (std::memcmp(header, kCacheMagic, 4) != 0 || get_u32(header + 4) != kCacheVersion ||
        get_u32(header + 8) != dimension || get_u32(header + 12) != count || stored_key != key) {
        store.vectors.clear();
        return false;
    }
    // Sized from the caller's count and dimension, which the header has just been found to match.
    store.vectors.assign(count, std::vector<float>(dimension, 0.0f));
    for (std::vector<float>& vector : store.vectors) {
        uint8_t bytes[4];
        for (float& x : vector) {
            if (std::fread(bytes, 1, 4, file.get()) != 4) {
                store.vectors.clear();
                return false;
            }
            const uint32_t bits = get_u32(bytes);
            std::memcpy(&x, &bits, 4);
        }
    }
    return true;
}

void embedding_cache_write(const ToolEmbeddingStore& store, const std::string& path, uint64_t dimension, uint64_t key) {
    std::FILE* raw = std::fopen(path.c_str(), "wb");
    if (raw == nullptr) return;
    bool complete = true;
    uint8_t header[24];
    std::memcpy(header, kCacheMagic, 4);
    put_u32(header + 4, kCacheVersion);
    put_u32(header + 8, static_cast<uint32_t>(dimension));
    put_u32(header + 12, static_cast<uint32_t>(store.vectors.size()));
    for (int i = 0; i < 8; ++i) header[16 + i] = static_cast<uint8_t>(key >> (8 * i));
    complete = std::fwrite(header, 1, sizeof header, raw) == sizeof header;
    for (size_t v = 0; v < store.vectors.size() && complete; ++v) {
        for (size_t i = 0; i < dimension && complete; ++i) {
            // Short vectors are padded with zeros and long ones cut, so the file has the size its
            // header implies: two vectors of dimension 2 take 24 + 16 = 40 bytes.
            const float x = i < store.vectors[v].size() ? store.vectors[v][i] : 0.0f;
            uint32_t bits = 0;
            std::memcpy(&bits, &x, 4);
            uint8_t bytes[4];
            put_u32(bytes, bits);
            complete = std::fwrite(bytes, 1, 4, raw) == 4;
        }
    }
    // Closing flushes buffered bytes and can be the first step to report a full disk, so its
    // result counts too.
    if (std::fclose(raw) != 0) complete = false;
    if (!complete) std::remove(path.c_str());
}

void unit_length_prefix(std::vector<float>& vector, size_t dimension) {
    // Cut before the sum is taken, so the kept part has unit length: {3, 4, 12} at dimension 2
    // becomes {0.6, 0.8}.
    if (vector.size() > dimension) vector.resize(dimension);
    double sum = 0;
    for (const float x : vector) sum += static_cast<double>(x) * x;
    // The small term avoids a division by zero; an all-zero vector stays zero.
    const double scale = 1.0 / std::sqrt(sum + 1e-12);
    for (float& x : vector) x = static_cast<float>(x * scale);
}

bool tool_embeddings_prepare(ToolEmbeddingStore& store, const std::vector<std::string>& tool_texts,
                             const std::string& path, uint64_t dimension, TextModel& model) {
    const uint64_t key = tool_embeddings_key(model.global_ring, tool_texts);
    if (store.key != key || store.dimension != dimension || store.vectors.size() != tool_texts.size()) {
        store.vectors.clear();
        store.key = key;
        store.dimension = dimension;
        // Forgetting the old path makes newly computed vectors get written below, while a
        // successful read sets the path and skips that.
        store.path.clear();
        if (!path.empty() && embedding_cache_read(store, path, tool_texts.size(), dimension, key)) {
            store.path = path;
        } else {
            for (const std::string& text : tool_texts) {
                auto vector = model_embed_text(model, text, model.global_ring);
                if (!vector) {
                    // A partial set is dropped, so the vector count does not match and a later
                    // call computes it again.
                    store.vectors.clear();
                    return false;
                }
                unit_length_prefix(*vector, dimension);
                store.vectors.push_back(std::move(*vector));
            }
        }
    }
    // Also reached with a reused store, so the same tools under a new path are written there
    // without running the model.
    if (!path.empty() && path != store.path) {
        embedding_cache_write(store, path, dimension, key);
        store.path = path;
    }
    return true;
}

}  // namespace tessary::engine
