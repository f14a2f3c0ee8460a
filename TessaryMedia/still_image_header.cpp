/*
 * Works out a still image's type, pixel size, image count and orientation from its header, without
 * decoding pixels. The entry point looks at the first twelve bytes and hands over to one reader:
 * JPEG segments and PNG chunks are walked by offset on the open descriptor, while HEIF goes
 * through libheif, which opens the path itself. All three readers pass their Exif data to one TIFF
 * parser, which expects the TIFF header at the first byte of its view. A missing orientation just
 * stays unset.
 */
#include "TessaryMedia/detail/still_image_header.hpp"

#include "platform/bounded_read.hpp"
#include "platform/heif_owners.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <libheif/heif.h>

namespace tessary::media::detail {
namespace {

constexpr std::size_t kHeaderScanLimit = 16 * 1024 * 1024;  // markers and chunks before the pixels

bool read_at(int fd, std::uint64_t offset, std::string& into, std::size_t size) {
    into.assign(size, '\0');
    return platform::read_at(fd, offset, into.data(), size);
}

// The casts to uint8_t stop a char above 0x7F from sign-extending into the upper bits. The caller
// has to make sure both bytes exist; 01 2C gives 300.
std::uint32_t be16(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 8 | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// Each segment is FF, a marker, then a two-byte length that counts itself but not the marker, so a
// length of 16 at offset 2 puts the next segment at 20. The walk ends at the first frame header,
// so an orientation counts only if its Exif segment comes earlier.
std::optional<StillImageHeader> read_jpeg(int fd) {
    StillImageHeader header{.type = "public.jpeg"};
    std::uint64_t at = 2;
    std::string bytes;
    while (at < kHeaderScanLimit) {
        if (!read_at(fd, at, bytes, 4)) return std::nullopt;
        if (std::uint8_t(bytes[0]) != 0xFF) return std::nullopt;
        const unsigned marker = std::uint8_t(bytes[1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::uint32_t length = be16(bytes, 2);
        // Below 2 the length could not cover itself, and length - 2 further down would wrap.
        if (length < 2) return std::nullopt;
        const bool start_of_frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            if (!read_at(fd, at + 4, bytes, 5)) return std::nullopt;
            header.pixelHeight = be16(bytes, 1);
            header.pixelWidth = be16(bytes, 3);
            return header;
        }
        // Two length bytes and the six of the Exif signature make 8, so more than 8 leaves at
        // least one TIFF byte.
        if (marker == 0xE1 && length > 8) {
            std::string segment;
            if (!read_at(fd, at + 4, segment, length - 2)) return std::nullopt;
            if (segment.starts_with(std::string_view("Exif\0\0", 6)) && !header.orientation)
                header.orientation = exif_orientation(std::string_view(segment).substr(6));
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

// The size comes from IHDR, which must be the first chunk. Once it is known, a failed read ends
// the walk but still returns the header.
std::optional<StillImageHeader> read_png(int fd) {
    StillImageHeader header{.type = "public.png"};
    std::string bytes;
    if (!read_at(fd, 8, bytes, 16) || bytes.substr(4, 4) != "IHDR") return std::nullopt;
    header.pixelWidth = be32(bytes, 8);
    header.pixelHeight = be32(bytes, 12);
    std::uint64_t at = 8;
    while (at < kHeaderScanLimit) {
        if (!read_at(fd, at, bytes, 8)) break;
        const std::uint32_t length = be32(bytes, 0);
        const std::string type = bytes.substr(4, 4);
        if (type == "IDAT" || type == "IEND") break;
        if (type == "acTL" && length >= 8) {
            if (!read_at(fd, at + 8, bytes, 4)) break;
            header.imageCount = be32(bytes, 0);
        } else if (type == "eXIf" && length <= 1024 * 1024) {
            std::string tiff;
            if (read_at(fd, at + 8, tiff, length)) header.orientation = exif_orientation(tiff);
        }
        // Length, type and CRC take 12 bytes besides the data, so IHDR with its 13 bytes moves
        // from 8 to 33. The 64-bit sum does not wrap on a length near 4 GiB.
        at += 12ull + length;
    }
    return header;
}

std::optional<StillImageHeader> read_heif(const std::filesystem::path& path, std::string type) {
    platform::HeifContextPtr context(heif_context_alloc());
    if (!context) return std::nullopt;
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return std::nullopt;
    StillImageHeader header{.type = std::move(type)};
    header.imageCount = heif_context_get_number_of_top_level_images(context.get());
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return std::nullopt;
    platform::HeifHandlePtr handle(raw);
    // The stored size, before the container's rotation and mirroring.
    header.pixelWidth = heif_image_handle_get_ispe_width(handle.get());
    header.pixelHeight = heif_image_handle_get_ispe_height(handle.get());
    heif_item_id exif_id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exif_id, 1) == 1) {
        const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), exif_id);
        if (size > 4 && size <= 1024 * 1024) {
            std::string block(size, '\0');
            if (heif_image_handle_get_metadata(handle.get(), exif_id, block.data()).code == heif_error_Ok) {
                const std::uint32_t offset = be32(block, 0);  // bytes before the TIFF header
                // Comparing with size - 4 keeps 4 + offset inside the block, as substr throws past
                // the end. With the six-byte Exif signature in front, the offset is 6 and the TIFF
                // header starts at 10.
                if (offset <= size - 4)
                    header.orientation = exif_orientation(std::string_view(block).substr(4 + offset));
            }
        }
    }
    return header;
}

// The HEIF brands of the ftyp box: "public.heic" for HEVC-coded brands, "public.heif" for the general ones.
std::optional<std::string> heif_type(std::string_view ftyp) {
    // An HEVC brand wins wherever it stands: major mif1 with a compatible heic gives public.heic.
    bool heif = false;
    for (std::size_t at = 8; at + 4 <= ftyp.size(); at += 4) {
        if (at == 12) continue;  // minor version
        const std::string_view brand = ftyp.substr(at, 4);
        if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return "public.heic";
        if (brand == "mif1" || brand == "msf1") heif = true;
    }
    if (heif) return "public.heif";
    return std::nullopt;
}

}  // namespace

// Looks in the first directory only, and the first orientation tag decides: a type other than
// SHORT or LONG gives nullopt. The number comes back as stored, not limited to 1 to 8.
std::optional<std::int64_t> exif_orientation(std::string_view tiff) {
    if (tiff.size() < 8) return std::nullopt;
    const bool little = tiff.starts_with("II");
    if (!little && !tiff.starts_with("MM")) return std::nullopt;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t(std::uint8_t(tiff[at])) | std::uint32_t(std::uint8_t(tiff[at + 1])) << 8
                      : be16(tiff, at);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t { return little ? u16(at) | u16(at + 2) << 16 : be32(tiff, at); };
    const std::uint32_t ifd = u32(4);
    // Leaves two bytes for the entry count; the size is at least 8 here, so the subtraction cannot
    // wrap.
    if (ifd > tiff.size() - 2) return std::nullopt;
    const std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries take 12 bytes each after the two-byte count: with the directory at 8 they start
        // at 10, 22, 34. The check below stops a count larger than the data.
        const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
        if (entry + 12 > tiff.size()) return std::nullopt;
        if (u16(entry) != 0x0112) continue;
        const std::uint32_t type = u16(entry + 2);
        if (type == 3) return std::int64_t(u16(entry + 8));  // SHORT
        if (type == 4) return std::int64_t(u32(entry + 8));  // LONG
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<StillImageHeader> read_still_image_header(const std::filesystem::path& path) {
    auto fd = platform::open_file(path, O_RDONLY);
    if (!fd) return std::nullopt;
    std::string start;
    if (!read_at(fd->get(), 0, start, 12)) return std::nullopt;
    if (start.starts_with("\xFF\xD8\xFF")) return read_jpeg(fd->get());
    if (start.starts_with("\x89PNG\r\n\x1A\n")) return read_png(fd->get());
    if (start.substr(4, 4) == "ftyp") {
        const std::uint32_t size = be32(start, 0);
        std::string ftyp;
        // 16 bytes hold the box header, major brand and minor version. The lower bound also
        // refuses sizes 0 and 1, which in this format mean "to the end of the file" and "64-bit
        // size follows".
        if (size < 16 || size > 4096 || !read_at(fd->get(), 0, ftyp, size)) return std::nullopt;
        auto type = heif_type(ftyp);
        if (!type) return std::nullopt;
        return read_heif(path, std::move(*type));
    }
    return std::nullopt;
}

}  // namespace tessary::media::detail
