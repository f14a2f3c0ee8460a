#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QString>

#include "TessaryApp/library/models/library_items.hpp"
#include "TessaryProject/library/library_item.hpp"

namespace tessary::app {

class LibraryTileView;

// What a library tile says of its source: the source's state in words, the badge of that state, the length, the
// tip and the description assistive clients read.
struct LibraryStatusBadge {
    QString text;
    QString symbol;
    QColor color;
};

struct LibraryTileTexts {
    QString name;
    QString status;  // "Ready" for a source with nothing to say
    std::optional<LibraryStatusBadge> badge;
    QString length;  // "1:05", "Still", "360° · 1:05"
    QString tip;
    QString description;
};

// The state of a source in words; a camera original with a prepared video names that video when it is among
// `shown`.
[[nodiscard]] QString library_status_text(const project::LibraryItem& item,
                                          const std::vector<project::LibraryItem>& shown);
// The badge of a state: warnings in red (orange for a stopped read), a camera original's aperture, a waveform
// while work runs; none for a source that is ready.
[[nodiscard]] std::optional<LibraryStatusBadge> library_status_badge(const project::LibraryItem& item,
                                                                     const QString& status);
// Everything a tile says of `item` under the title `name`: `customTitled` adds the file's own name to the tip,
// `placeable` the hint that it drags onto the timeline. The tip says the file's trouble with its remedy, else the
// library's message, else the state, and then the source's transcription line when there is one.
[[nodiscard]] LibraryTileTexts library_tile_texts(const project::LibraryItem& item,
                                                  const std::vector<project::LibraryItem>& shown, const QString& name,
                                                  bool customTitled, bool placeable,
                                                  const LibraryTranscription* transcription = nullptr);
// Fills a tile with the texts and the poster (none: the kind's placeholder while it loads), then lays it out.
void fill_library_tile(LibraryTileView& tile, const LibraryTileTexts& texts, bool still, std::optional<QImage> poster);

}  // namespace tessary::app
