// Drawing a recorder's lanes onto a cairo surface, with the geometry that
// Plot.h documents.
#pragma once

#include "host/tool/plot/Plot.h"

#include <cairo.h>

namespace tbtool {

// Draws the whole picture, PlotLayout::width by Height(lanes) pixels, from
// the surface's origin.
void DrawPlot(cairo_t* cr, const PlotRecorder& recorder);

}  // namespace tbtool
