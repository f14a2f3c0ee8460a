#pragma once

#include <vector>

#include <QColor>
#include <QRectF>

class QPainter;

namespace tessary::app {

// Strip items two points wide or less, all of one colour at different strengths: a fitted long project has tens
// of thousands of them, many to a pixel column. Each column is filled once with what drawing them one over
// another gives there (the same colour, letting through the product of what each lets through, each item
// counted by the part of the column it covers), which looks the same at a fraction of the cost.
class TimelineThinItems {
public:
    // Counts columns from floor(minX) up to ceil(maxX); items outside count only where they overlap.
    TimelineThinItems(double minX, double maxX);

    // Whether the item is thin enough to be counted here; a wider one is the caller's to draw.
    bool add(const QRectF& rect, double alpha);
    // Fills the counted columns between `top` and `top + height`, runs of equal strength as one rectangle.
    void draw(QPainter& painter, const QColor& color, double top, double height) const;

private:
    double m_first;
    std::vector<double> m_through;  // per column from m_first: the share of the background still showing
};

}  // namespace tessary::app
