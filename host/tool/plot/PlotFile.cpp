#include "host/tool/plot/Plot.h"

#include "host/tool/UsageError.h"
#include "host/tool/output/OutputFile.h"
#include "host/tool/plot/PlotDrawing.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifdef TB_SANITIZE
// Fontconfig, which cairo's text finds its fonts through, keeps its
// configuration for the life of the process; the leak checker of the
// sanitized builds (GCC or clang only) reads this hook and leaves that alone.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace tbtool {

namespace {

std::string LowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Cairo's stream writes gather here: a picture is small (two values per
// column and lane), and an SVG gets its text before it goes out.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string EscapeXml(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Cairo draws text as glyph outlines; the lane titles also go into the
// SVG's description, so that the picture can be searched and read aloud.
void DescribeLanes(std::string* svg, const PlotRecorder& recorder) {
    const size_t root = svg->find("<svg");
    const size_t end = root == std::string::npos ? root : svg->find('>', root);
    if (end == std::string::npos) return;
    std::string description = "\n<desc>";
    for (const PlotLane& lane : recorder.Lanes()) description += "\n" + EscapeXml(lane.title);
    svg->insert(end + 1, description + "\n</desc>");
}

// Draws onto `surface` and ends it; answers the first failure.
cairo_status_t Draw(cairo_surface_t* surface, const PlotRecorder& recorder) {
    cairo_t* cr = cairo_create(surface);
    DrawPlot(cr, recorder);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    return status;
}

}  // namespace

PlotFile::PlotFile(const std::string& option, const std::string& path, const std::vector<std::string>& inputs) {
    const std::string extension = LowerExtension(path);
    if (extension != "png" && extension != "svg")
        throw UsageError(option + " " + path + ": a plot is a PNG or an SVG picture; name the file .png or .svg");
    m_svg = extension == "svg";
    m_file.reset(new OutputFile(option, m_svg ? "SVG picture" : "PNG picture", path, inputs));
}

PlotFile::~PlotFile() = default;

const std::string& PlotFile::Name() const {
    return m_file->Name();
}

void PlotFile::Write(const PlotRecorder& recorder) {
    const PlotLayout& layout = recorder.Layout();
    const int32_t height = layout.Height(recorder.Lanes().size());
    std::string bytes;
    cairo_status_t status;
    if (m_svg) {
        cairo_surface_t* surface = cairo_svg_surface_create_for_stream(Append, &bytes, layout.width, height);
        status = Draw(surface, recorder);
        cairo_surface_finish(surface);
        if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        DescribeLanes(&bytes, recorder);
    } else {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, height);
        status = Draw(surface, recorder);
        if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, Append, &bytes);
        cairo_surface_destroy(surface);
    }
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot draw the plot " + m_file->Name() + ": " + cairo_status_to_string(status));
    if (!WriteAll(m_file->Fd(), bytes.data(), bytes.size()))
        throw std::runtime_error("cannot write " + m_file->Name() + ": " + std::strerror(errno));
    m_file->Commit();
}

}  // namespace tbtool
