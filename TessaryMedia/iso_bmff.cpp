/*
 * Finds the movie box of an ISO-BMFF file and turns it into header times, tracks and metadata
 * items. read_movie_boxes steps over the top-level boxes by their headers, loads the body of the
 * first moov into one string and hands it to a BoxWalker. The read_ functions called back from
 * there walk deeper with the same walker, so its box count and once-only warnings cover the whole
 * movie. Box bodies are views into that string, which must outlive the walk; what is kept is
 * copied out. A box that overruns its parent gives a warning inside moov, but nullopt at the top
 * level.
 */
#include "TessaryMedia/iso_bmff.hpp"

#include "platform/bounded_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>

namespace tessary::media {
namespace {

// Bounds the one large allocation, the copy of the moov body.
constexpr std::uint64_t kMovieBoxLimit = 64ull * 1024 * 1024;
constexpr int kDepthLimit = 12;
// Counted over all nested walks together, not per parent, so many small parents cannot multiply
// the work.
constexpr std::size_t kBoxLimit = 100'000;
constexpr std::size_t kBoxItemLimit = 1'024;
constexpr std::size_t kTopLevelBoxLimit = 10'000;

std::uint32_t box_be32(std::string_view bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}
std::uint64_t be64(std::string_view bytes, std::size_t at) {
    return std::uint64_t(box_be32(bytes, at)) << 32 | box_be32(bytes, at + 4);
}

// Gives the four bytes as they stand, highest first, and does not convert them to UTF-8:
// 0xA978797A becomes the byte A9 followed by "xyz".
std::string fourcc_text(FourCC code) { return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)}; }

struct Box {
    FourCC type;
    std::string_view body;
};

// Walks the boxes inside one parent's body, bounded by it; a box that claims to run past its parent ends the
// walk with a warning.
class BoxWalker {
public:
    explicit BoxWalker(MovieBoxes& out) : m_out(out) {}

    // Ending a walk ends only this level. The parent has its own position and goes on with the
    // next sibling, because it steps by the size it checked itself.
    void walk(std::string_view body, int depth, const std::function<void(const Box&)>& visit) {
        if (depth > kDepthLimit) return warn(m_depthWarned, "Nested boxes beyond 12 levels were not read.");
        std::size_t at = 0;
        // at never passes body.size(), so the subtraction cannot wrap. A tail of under 8 bytes is
        // ignored without a warning, which covers the four zero bytes that may close a QuickTime
        // udta.
        while (body.size() - at >= 8) {
            if (++m_boxes > kBoxLimit)
                return warn(m_countWarned, "The movie has too many boxes; the rest were not read.");
            std::uint64_t size = box_be32(body, at);
            const FourCC type = box_be32(body, at + 4);
            std::size_t header = 8;
            // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes
            // long. Size 0 means that the box runs to the end of its parent.
            if (size == 1) {
                if (body.size() - at < 16) return damaged();
                size = be64(body, at + 8);
                header = 16;
            } else if (size == 0) {
                size = body.size() - at;
            }
            // The lower bound keeps the body length from wrapping and makes sure the loop moves
            // forward, by at least 8 bytes. At 24 in a 40-byte body, a size of 16 is accepted and
            // 17 ends the walk.
            if (size < header || size > body.size() - at) return damaged();
            visit(Box{type, body.substr(at + header, static_cast<std::size_t>(size) - header)});
            at += static_cast<std::size_t>(size);
        }
    }

    void damaged() { warn(m_damageWarned, "Some movie boxes are damaged and were skipped."); }
    // Has to be asked before each push to items, since the push itself checks nothing.
    bool item_allowed() {
        if (m_out.items.size() < kBoxItemLimit) return true;
        warn(m_itemWarned, "The movie has more than 1024 metadata items; the rest were not read.");
        return false;
    }

private:
    void warn(bool& once, const char* sentence) {
        if (!once) m_out.warnings.emplace_back(sentence);
        once = true;
    }
    MovieBoxes& m_out;
    std::size_t m_boxes = 0;
    bool m_depthWarned = false, m_countWarned = false, m_damageWarned = false, m_itemWarned = false;
};

void read_movie_header(std::string_view body, MovieBoxes& out, BoxWalker& walker) {
    if (body.size() < 4) return walker.damaged();
    const unsigned version = std::uint8_t(body[0]);
    if (version == 1) {
        // Version 1 has 64-bit times: creation at 4, modification (not kept) at 12, timescale at
        // 20 and duration at 24, ending at 32.
        if (body.size() < 4 + 28) return walker.damaged();
        out.creationTime = be64(body, 4);
        out.timescale = box_be32(body, 20);
        out.duration = be64(body, 24);
        out.durationIndefinite = out.duration == ~std::uint64_t(0);
    } else {
        // Version 0 has 32-bit fields at 4, 8, 12 and 16, ending at 20. Every version other than 1
        // is read this way.
        if (body.size() < 4 + 16) return walker.damaged();
        out.creationTime = box_be32(body, 4);
        out.timescale = box_be32(body, 12);
        out.duration = box_be32(body, 16);
        // All ones marks an unknown duration, tested at the field's own width: 0xFFFFFFFF widened
        // to 64 bits would not match the mark used by version 1.
        out.durationIndefinite = out.duration == 0xFFFF'FFFFu;
    }
    // Set last, so a header too short to read leaves it untouched.
    out.hasMovieHeader = true;
}

bool is_encrypted_entry(FourCC type) {
    return type == fourcc("encv") || type == fourcc("enca") || type == fourcc("enct") || type == fourcc("encs") ||
           type == fourcc("drmi") || type == fourcc("drms");
}

void read_sample_descriptions(std::string_view body, MovieTrackBoxes& track, BoxWalker& walker, int depth) {
    if (body.size() < 8) return walker.damaged();
    // The 8 bytes skipped hold version, flags and the entry count. The count is not used; the size
    // of the box bounds the walk.
    walker.walk(body.substr(8), depth, [&](const Box& entry) {
        track.sampleEntries.push_back(entry.type);
        if (is_encrypted_entry(entry.type)) track.protectedContent = true;
        // A protection scheme box anywhere in the entry marks it too; the visual and sound entry headers
        // differ in size, so look for the "sinf" type among the entry's bytes past the smallest header.
        if (entry.body.find("sinf") != std::string_view::npos) track.protectedContent = true;
    });
}

void read_track(std::string_view body, MovieBoxes& out, BoxWalker& walker, int depth) {
    MovieTrackBoxes track;
    // Calls itself through the containers, raising the level each time so that the walker's depth
    // limit also stops mdia nested in mdia. In a normal file trak's children are at 2, mdia's at
    // 3, minf's at 4, stbl's at 5 and the sample entries at 6.
    std::function<void(const Box&, int)> visit = [&](const Box& box, int level) {
        if (box.type == fourcc("tkhd")) {
            if (box.body.size() < 4) return walker.damaged();
            // The track ID follows the creation and modification times, two 8-byte fields in
            // version 1 and two 4-byte fields otherwise, so it is at 20 or 12.
            const std::size_t at = std::uint8_t(box.body[0]) == 1 ? 4 + 16 : 4 + 8;
            if (box.body.size() < at + 4) return walker.damaged();
            track.trackID = box_be32(box.body, at);
        } else if (box.type == fourcc("mdia") || box.type == fourcc("minf") || box.type == fourcc("stbl")) {
            walker.walk(box.body, level + 1, [&](const Box& inner) { visit(inner, level + 1); });
        } else if (box.type == fourcc("stsd")) {
            read_sample_descriptions(box.body, track, walker, level + 1);
        } else if (box.type == fourcc("hdlr") && track.handlerType == 0 && box.body.size() >= 12) {
            track.handlerType = box_be32(box.body, 8);  // the media's handler comes before the data handler
        }
    };
    walker.walk(body, depth, [&](const Box& box) { visit(box, depth); });
    // Added even when tkhd is missing or damaged, so the list keeps one entry for each trak
    // visited, in file order.
    out.tracks.push_back(std::move(track));
}

// udta: classic QuickTime text atoms (©xyz with a 16-bit length and language before each string) and the
// iTunes-style meta box.
void read_metadata_box(std::string_view body, MovieBoxes& out, BoxWalker& walker, int depth);

void read_user_data(std::string_view body, MovieBoxes& out, BoxWalker& walker, int depth) {
    walker.walk(body, depth, [&](const Box& box) {
        if (box.type == fourcc("meta")) return read_metadata_box(box.body, out, walker, depth + 1);
        // Types not starting with the © byte have no layout known here, so the whole body is kept,
        // with 0 in place of a text type.
        if ((box.type >> 24) != 0xA9) {
            if (!walker.item_allowed()) return;
            out.items.push_back({"udta", fourcc_text(box.type), 0, std::string(box.body)});
            return;
        }
        // ©-atoms hold one or more (length, language, text) entries; the first one is the value.
        if (box.body.size() < 4) return walker.damaged();
        // Bytes 00 05, two language bytes and "Paris" make a 9-byte body: length 5 fits the 5
        // bytes after the header. Further entries are not read.
        const std::size_t length = std::uint16_t(std::uint8_t(box.body[0]) << 8 | std::uint8_t(box.body[1]));
        if (length > box.body.size() - 4) return walker.damaged();
        if (!walker.item_allowed()) return;
        out.items.push_back({"udta", fourcc_text(box.type), 1, std::string(box.body.substr(4, length))});
    });
}

void read_metadata_box(std::string_view body, MovieBoxes& out, BoxWalker& walker, int depth) {
    // A full box (version and flags first) in MPEG-4, a plain box whose first child is hdlr in QuickTime.
    const bool quicktime = body.size() >= 8 && box_be32(body, 4) == fourcc("hdlr");
    // With version and flags present, the first child's type is at byte 8 instead of 4. Dropping
    // those four bytes lets one walk serve both forms.
    if (!quicktime) {
        if (body.size() < 4) return walker.damaged();
        body = body.substr(4);
    }
    std::string handler;
    std::vector<std::string> keys;  // keys box entries, 1-based in the ilst
    // Only remembered during the walk and read after it, because the entries cannot be named until
    // hdlr and keys are known, whatever order the boxes come in.
    std::string_view list;
    walker.walk(body, depth, [&](const Box& box) {
        if (box.type == fourcc("hdlr") && box.body.size() >= 12)
            handler = fourcc_text(box_be32(box.body, 8));
        else if (box.type == fourcc("keys")) {
            if (box.body.size() < 8) return walker.damaged();
            const std::uint32_t count = box_be32(box.body, 4);
            std::size_t at = 8;
            for (std::uint32_t i = 0; i < count && box.body.size() - at >= 8; ++i) {
                const std::uint32_t size = box_be32(box.body, at);
                // An entry's size includes its own 8 bytes of size and namespace, so "abc" is
                // stored with 11. A smaller size would wrap the length below; a larger one would
                // leave the box.
                if (size < 8 || size > box.body.size() - at) return walker.damaged();
                keys.emplace_back(box.body.substr(at + 8, size - 8));
                at += size;
                if (keys.size() >= kBoxItemLimit) break;
            }
        } else if (box.type == fourcc("ilst")) {
            list = box.body;
        }
    });
    if (list.empty()) return;
    const bool keyed = handler == "mdta";
    walker.walk(list, depth + 1, [&](const Box& entry) {
        std::string key;
        if (keyed) {
            // With the "mdta" handler an entry's type is an index and not a code: type 2 names
            // keys[1]. Zero or an index past the keys read is damage, and the entry is left out.
            if (entry.type == 0 || entry.type > keys.size()) return walker.damaged();
            key = keys[entry.type - 1];
        } else {
            key = fourcc_text(entry.type);
        }
        // The data body starts with a 4-byte type, whose low 24 bits are kept, and a 4-byte
        // locale; the value follows. An entry with several data boxes gives several items under
        // one key.
        walker.walk(entry.body, depth + 2, [&](const Box& data) {
            if (data.type != fourcc("data")) return;
            if (data.body.size() < 8) return walker.damaged();
            if (!walker.item_allowed()) return;
            out.items.push_back(
                {keyed ? "mdta" : "itsk", key, box_be32(data.body, 0) & 0x00FF'FFFF, std::string(data.body.substr(8))});
        });
    });
}

}  // namespace

std::optional<MovieBoxes> read_movie_boxes(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < 0) return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t at = 0;
    // at never passes file_size, so the subtraction is sound. Boxes before moov, such as a large
    // mdat, cost only a header read.
    for (std::size_t count = 0; count < kTopLevelBoxLimit && file_size - at >= 8; ++count) {
        unsigned char header[16];
        if (!platform::read_at(fd, at, header, 8)) return std::nullopt;
        const std::string_view view(reinterpret_cast<const char*>(header), 16);
        std::uint64_t size = box_be32(view, 0);
        const FourCC type = box_be32(view, 4);
        std::uint64_t header_size = 8;
        if (size == 1) {
            // The second half of header is filled only here; until then just the first 8 bytes of
            // view may be read.
            if (file_size - at < 16 || !platform::read_at(fd, at + 8, header + 8, 8)) return std::nullopt;
            size = be64(view, 8);
            header_size = 16;
        } else if (size == 0) {
            size = file_size - at;
        }
        if (size < header_size || size > file_size - at) return std::nullopt;
        if (type == fourcc("moov")) {
            MovieBoxes out;
            // Too large a movie box still gives a result, holding only the warning, so callers can
            // tell it from a file without moov.
            if (size - header_size > kMovieBoxLimit) {
                out.warnings.emplace_back("The movie header is larger than 64 MiB and was not read.");
                return out;
            }
            std::string body(static_cast<std::size_t>(size - header_size), '\0');
            if (!platform::read_at(fd, at + header_size, body.data(), body.size())) return std::nullopt;
            BoxWalker walker(out);
            walker.walk(body, 1, [&](const Box& box) {
                if (box.type == fourcc("mvhd"))
                    read_movie_header(box.body, out, walker);
                else if (box.type == fourcc("trak"))
                    read_track(box.body, out, walker, 2);
                else if (box.type == fourcc("udta"))
                    read_user_data(box.body, out, walker, 2);
                else if (box.type == fourcc("meta"))
                    read_metadata_box(box.body, out, walker, 2);
            });
            return out;
        }
        at += size;
    }
    // No moov was found within the boxes looked at.
    return std::nullopt;
}

}  // namespace tessary::media
