#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/network/text_model.hpp"

namespace tessary::engine {

// The tool embeddings of the last tool set, kept for the process: a later set-up with the same tools reuses them
// without reading the cache file.
struct ToolEmbeddingStore {
    std::vector<std::vector<float>> vectors;  // unit length, one per tool in declaration order
    uint64_t key = 0;
    std::string path;  // the file last read or written, empty for none
    uint64_t dimension = 0;
};

// The key of a tool set: an FNV-1a walk from 0 over the attention window (8 bytes, most significant first) and
// every tool text followed by the byte 0xFF. It does not cover the model itself.
[[nodiscard]] uint64_t tool_embeddings_key(int32_t attention_window, const std::vector<std::string>& tool_texts);

// Fills the store from the cache file when its header, count, dimension and key all match and every vector is
// complete; otherwise leaves it empty and answers false.
[[nodiscard]] bool embedding_cache_read(ToolEmbeddingStore& store, const std::string& path, uint64_t count,
                                        uint64_t dimension, uint64_t key);
// Writes the store; a file that cannot be written whole is removed, so it is either complete or absent.
void embedding_cache_write(const ToolEmbeddingStore& store, const std::string& path, uint64_t dimension, uint64_t key);

// Makes the store hold the tools' embeddings: reused when key, dimension and count match, else read from the file
// at `path` (when given) or computed; written to `path` when it differs from the one last used. False only when
// the network could not run (the store is then empty).
[[nodiscard]] bool tool_embeddings_prepare(ToolEmbeddingStore& store, const std::vector<std::string>& tool_texts,
                                           const std::string& path, uint64_t dimension, TextModel& model);

// The vector scaled to unit length: each component over sqrt(sum of squares + 1e-12), after keeping the first
// `dimension` components.
void unit_length_prefix(std::vector<float>& vector, size_t dimension);

}  // namespace tessary::engine
