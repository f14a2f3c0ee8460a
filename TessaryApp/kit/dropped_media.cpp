/*
 * Turns mime data into importable media, and packs and unpacks library drags. Local files come
 * first: if there is even one, their classification is the whole answer, and pictures are
 * considered only without them. can_read_dropped_media follows the same order as dropped_media but
 * stops at the names of the picture formats, so data can pass it and still give empty media on the
 * drop.
 */
#include "TessaryApp/kit/dropped_media.hpp"

#include <array>
#include <string_view>

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace tessary::app {

namespace {

QString library_type() {
    return QString::fromUtf8(LibraryAssetDrag::mimeType.data(), qsizetype(LibraryAssetDrag::mimeType.size()));
}

// The picture types a drag or the clipboard may carry, in the order they are preferred, and the extension each is
// saved with. PNG, JPEG and HEIC are saved as they came; TIFF (which the importer does not take) is written again
// as PNG.
struct PictureType {
    std::string_view mime;
    std::string_view extension;
    bool keptAsItCame;
};
// Both dropped_picture and can_read_dropped_media walk this table, so a new row changes what is
// accepted on entry and what is read on the drop together.
constexpr std::array<PictureType, 4> kPictureTypes{{
    {"image/png", "png", true},
    {"image/jpeg", "jpg", true},
    {"image/heic", "heic", true},
    {"image/tiff", "png", false},
}};

QString picture_type(std::string_view type) { return QString::fromLatin1(type.data(), qsizetype(type.size())); }

std::vector<std::string> local_files(const QMimeData* data) {
    std::vector<std::string> paths;
    // Web addresses are skipped: data with only an https URL gives an empty list, and the callers
    // go on to its picture.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

std::optional<editor::PastedImage> png_picture(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Bytes that do not decode arrive here as a null image and end as no picture.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return editor::PastedImage(bytes.toStdString());
}

// The first picture the data carries, in its own type where the importer takes that type, else as PNG.
std::optional<editor::PastedImage> dropped_picture(const QMimeData* data) {
    for (const PictureType& type : kPictureTypes) {
        // The first format present decides alone. With an empty JPEG beside a good TIFF, the JPEG
        // row returns nothing and the TIFF is not tried; imageData is likewise reached only when
        // no row matches.
        if (!data->hasFormat(picture_type(type.mime))) continue;
        const QByteArray bytes = data->data(picture_type(type.mime));
        if (!type.keptAsItCame) return png_picture(QImage::fromData(bytes));
        if (bytes.isEmpty()) return std::nullopt;
        return editor::PastedImage(bytes.toStdString(), std::string(type.extension));
    }
    if (data->hasImage()) return png_picture(qvariant_cast<QImage>(data->imageData()));
    return std::nullopt;
}

}  // namespace

editor::IncomingMedia dropped_media(const QMimeData* data) {
    if (!data) return {};
    if (const std::vector<std::string> files = local_files(data); !files.empty())
        return editor::classify_incoming(files);
    editor::IncomingMedia incoming;
    if (std::optional<editor::PastedImage> picture = dropped_picture(data))
        incoming.images.push_back(std::move(*picture));
    return incoming;
}

bool can_read_dropped_media(const QMimeData* data) {
    if (!data) return false;
    if (const std::vector<std::string> files = local_files(data); !files.empty())
        return !editor::classify_incoming(files).empty();
    // Presence of the format is enough here: TIFF data that does not decode answers true, and
    // dropped_media later returns nothing for it.
    for (const PictureType& type : kPictureTypes)
        if (data->hasFormat(picture_type(type.mime))) return true;
    return data->hasImage();
}

bool is_library_drag(const QMimeData* data) { return data && data->hasFormat(library_type()); }

std::optional<LibraryAssetDrag> library_drag(const QMimeData* data) {
    // A record that has the library type but does not read gives none here while is_library_drag
    // still says true, which lets a view refuse it instead of taking its files.
    if (!is_library_drag(data)) return std::nullopt;
    return LibraryAssetDrag::read(data->data(library_type()).toStdString());
}

// The filter is asked last, and only about a record that was read; an empty filter lets each such
// record through.
std::optional<LibraryAssetDrag> accepted_library_drag(const QMimeData* data, bool handled,
                                                      const std::function<bool(const LibraryAssetDrag&)>& accepts) {
    if (!handled) return std::nullopt;
    std::optional<LibraryAssetDrag> drag = library_drag(data);
    if (drag && accepts && !accepts(*drag)) return std::nullopt;
    return drag;
}

std::unique_ptr<QMimeData> library_drag_data(const LibraryAssetDrag& drag) {
    auto data = std::make_unique<QMimeData>();
    data->setData(library_type(), QByteArray::fromStdString(drag.json()));
    return data;
}

}  // namespace tessary::app
