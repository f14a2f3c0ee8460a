/*
 * Prepares the arrays that model functions read and write, and maps the token embedding table from
 * its file. Array shapes come from a function's description; rows of a feed come from the table,
 * from ready-made values or from a mix of tokens and audio. A feed may be written in several
 * pieces: writeRows takes the offset of each, and the caller keeps the audio cursor between the
 * calls. The table's values stay in the mapped file and are copied row by row as tokens need them.
 */
#include "Brenvale/lfm3/lfm3_audio_tensors.hpp"

#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;

// A negative size stands for one that isn't fixed and becomes 1, so {-1, 64} gives {1, 64}. Zero
// is left as it is.
std::vector<std::int64_t> fixedShape(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> fixed = shape;
    for (std::int64_t& size : fixed)
        if (size < 0) size = 1;
    return fixed;
}

// Reads errno, so it has to be called straight after the system call that failed. The message
// carries the file's name without its folder.
LFM3AudioError fileError(const std::filesystem::path& path, const char* what) {
    return LFM3AudioError::passedThrough(
        LFM3AudioError::Kind::fileFailed,
        "The file " + path.filename().string() + " couldn't be " + what + ": " + std::strerror(errno));
}

}  // namespace

// Names are recorded here; set replaces arrays and adds no name.
LFM3AudioInputs::LFM3AudioInputs(const LFM3Tensors& values) {
    for (const auto& [name, array] : values) {
        m_provider.set(name, array);
        m_names.insert(name);
    }
}

// Compares identity, not contents: equal values at two addresses are different arrays. No element
// is read, so the cost doesn't grow with the array.
bool sameArray(const MultiArray& a, const MultiArray& b) {
    return a.data() == b.data() && a.shape() == b.shape() && a.data_type() == b.data_type() &&
           a.strides() == b.strides();
}

// Skips the provider when the very same array is already held under the name.
void LFM3AudioInputs::set(const MultiArray& array, const std::string& name) {
    if (const MultiArray* current = m_provider.find(name); current != nullptr && sameArray(*current, array)) return;
    m_provider.set(name, array);
}

// Sizes that aren't fixed become 1 here, where zeroOutputs refuses them. Whatever isn't int32 is
// made as float16.
LFM3Tensors zeroInputs(const model_runtime::FunctionDescription& description) {
    LFM3Tensors tensors;
    for (const auto& feature : description.inputs)
        tensors.insert_or_assign(feature.name, feature.data_type == DataType::int32
                                                   ? zerosInt32(fixedShape(feature.shape))
                                                   : zeros(fixedShape(feature.shape)));
    return tensors;
}

LFM3Result<LFM3Tensors> zeroOutputs(const model_runtime::FunctionDescription& description) {
    LFM3Tensors tensors;
    for (const auto& feature : description.outputs) {
        // An output array must have its full size before the call, so a size that isn't fixed
        // can't be replaced by a guess.
        if (feature.shape.empty() || std::ranges::any_of(feature.shape, [](std::int64_t size) { return size < 0; }))
            return std::unexpected(LFM3AudioError::invalidModel("output " + feature.name + " has no static shape"));
        tensors.insert_or_assign(
            feature.name, feature.data_type == DataType::int32 ? zerosInt32(feature.shape) : zeros(feature.shape));
    }
    return tensors;
}

MultiArray zeros(const std::vector<std::int64_t>& shape) { return MultiArray::make(shape, DataType::float16); }
MultiArray zerosInt32(const std::vector<std::int64_t>& shape) { return MultiArray::make(shape, DataType::int32); }

// The loop writes by flat index, which is right just for a contiguous float16 tensor with as many
// elements as there are values; anything else is refused before the first write.
LFM3Result<void> copyHalf(std::span<const float> values, const MultiArray& tensor) {
    if (static_cast<std::int64_t>(values.size()) != tensor.count() || tensor.data_type() != DataType::float16 ||
        !tensor.is_contiguous())
        return std::unexpected(LFM3AudioError::processingFailed("encoder input size " + std::to_string(values.size()) +
                                                                " != " + std::to_string(tensor.count())));
    auto* out = static_cast<std::uint16_t*>(tensor.data());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = model_runtime::float_to_half(values[i]);
    return {};
}

LFM3Result<std::shared_ptr<const std::span<const std::uint16_t>>> LFM3AudioEmbeddingTable::loadData(
    const std::filesystem::path& path, std::int64_t expectedBytes) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return std::unexpected(LFM3AudioError::modelNotFound(path.filename().string()));
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(fileError(path, "opened"));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(fileError(path, "read"));
    const auto size = static_cast<std::int64_t>(status.st_size);
    // Checked before mapping, as rows are later read by position with no further look at the
    // file's length.
    if (size != expectedBytes)
        return std::unexpected(LFM3AudioError::invalidModel(path.filename().string() + " is " + std::to_string(size) +
                                                            " bytes, expected " + std::to_string(expectedBytes)));
    // mmap refuses a length of zero, so an empty table gets an empty span without a mapping.
    if (size == 0) return std::make_shared<const std::span<const std::uint16_t>>();
    // The mapping outlives the descriptor, which closes when this method returns. Pages are read
    // from disk as they are touched.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return std::unexpected(fileError(path, "mapped"));
    // Owns the mapping; made in place so that no copy ever unmaps it.
    struct Mapping {
        // The view counts 16-bit values, hence half the bytes.
        Mapping(void* address, std::size_t bytes)
            : address(address), bytes(bytes), view(static_cast<const std::uint16_t*>(address), bytes / 2) {}
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping() { ::munmap(address, bytes); }
        void* address;
        std::size_t bytes;
        std::span<const std::uint16_t> view;
    };
    auto owner = std::make_shared<Mapping>(mapped, static_cast<std::size_t>(size));
    // Points at the view but shares ownership of the whole Mapping, so the file is unmapped when
    // the last copy of this pointer goes.
    return std::shared_ptr<const std::span<const std::uint16_t>>(owner, &owner->view);
}

// Tokens give one row each, and in a mixed feed placeholders count like any other id. Ready-made
// values are divided by the row width: 6144 values at width 2048 are 3 rows, and an incomplete
// last row isn't counted. A width of zero gives 0 instead of a division by zero.
std::int64_t LFM3AudioFeed::rowCount(std::int64_t hidden) const {
    if (const auto* ids = std::get_if<TokenIds>(&value)) return static_cast<std::int64_t>(ids->ids.size());
    if (const auto* rows = std::get_if<EmbeddingRows>(&value))
        return hidden > 0 ? static_cast<std::int64_t>(rows->values.size()) / hidden : 0;
    return static_cast<std::int64_t>(std::get<TokenIdsWithAudio>(value).ids.size());
}

// Offset and count are in rows, and feed row `offset` lands in destination row 0. The caller keeps
// offset + count within rowCount, as the ids are indexed directly. After a failure part-way the
// rows before it are already written, and the cursor has passed the audio rows used.
LFM3Result<void> writeRows(const LFM3AudioFeed& feed, std::int64_t offset, std::int64_t count,
                           const LFM3AudioEmbeddingTable& table, std::uint16_t* destination,
                           std::int64_t destinationRows, std::int64_t& audioCursor) {
    const std::int64_t hidden = table.hidden;
    const std::size_t rowBytes = static_cast<std::size_t>(hidden) * 2;
    if (count > destinationRows)
        return std::unexpected(LFM3AudioError::invalidModel("input x holds " + std::to_string(destinationRows) +
                                                            " rows, " + std::to_string(count) + " needed"));
    // The range check guards the table lookup. The destination advances in 16-bit values, while
    // memcpy counts bytes, hence the two different widths.
    const auto copyToken = [&](std::int32_t id, std::int64_t i) -> LFM3Result<void> {
        if (id < 0 || id >= table.vocab)
            return std::unexpected(
                LFM3AudioError::processingFailed("token id " + std::to_string(id) + " out of range"));
        std::memcpy(destination + i * hidden, table.row(id), rowBytes);
        return {};
    };
    if (const auto* tokens = std::get_if<LFM3AudioFeed::TokenIds>(&feed.value)) {
        for (std::int64_t i = 0; i < count; ++i)
            if (auto copied = copyToken(tokens->ids[static_cast<std::size_t>(offset + i)], i); !copied) return copied;
        return {};
    }
    if (const auto* rows = std::get_if<LFM3AudioFeed::EmbeddingRows>(&feed.value)) {
        // With width 4, offset 2 and count 3 the feed must hold at least 20 values.
        if (static_cast<std::int64_t>(rows->values.size()) < hidden * (offset + count))
            return std::unexpected(LFM3AudioError::processingFailed("row overflow"));
        std::memcpy(destination, rows->values.data() + offset * hidden, rowBytes * static_cast<std::size_t>(count));
        return {};
    }
    const auto& mixed = std::get<LFM3AudioFeed::TokenIdsWithAudio>(feed.value);
    // A feed without audio counts as zero values, so its first placeholder fails below.
    const std::int64_t audioValues = mixed.audio ? static_cast<std::int64_t>(mixed.audio->size()) : 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int32_t id = mixed.ids[static_cast<std::size_t>(offset + i)];
        if (id != mixed.placeholder) {
            if (auto copied = copyToken(id, i); !copied) return copied;
            continue;
        }
        // The cursor counts audio rows, not positions in the feed. At width 4 and cursor 1 the
        // audio must hold 8 values; values 4 to 7 are copied and the cursor becomes 2, where the
        // next placeholder or the next call goes on.
        const std::int64_t u = audioCursor;
        if (audioValues < hidden * (u + 1))
            return std::unexpected(LFM3AudioError::processingFailed("more placeholders than audio rows"));
        std::memcpy(destination + i * hidden, mixed.audio->data() + u * hidden, rowBytes);
        audioCursor = u + 1;
    }
    return {};
}

}  // namespace tessary::brenvale
