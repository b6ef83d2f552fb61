#include "Classes/Views/HXIconSource.h"

#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSBundle.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace HXIconSource {

namespace {

bool safeName(const std::string& name) {
    if (name.empty() || name.size() > 100) return false;
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    }
    return true;
}

// The path data of a shape: absolute M, L, H, V, C, Q and Z commands with numbers between them.
bool appendPathData(cairo_t* cr, const std::string& d) {
    std::istringstream in(d);
    char command = 0;
    double cx = 0, cy = 0;
    auto number = [&](double& v) -> bool {
        in >> std::ws;
        while (in.peek() == ',') {
            in.get();
            in >> std::ws;
        }
        return static_cast<bool>(in >> v);
    };
    while (true) {
        in >> std::ws;
        int next = in.peek();
        if (next == EOF) break;
        if (std::isalpha(next)) {
            command = static_cast<char>(in.get());
            if (command == 'Z' || command == 'z') {
                cairo_close_path(cr);
                continue;
            }
        } else if (command == 0) {
            return false;
        }
        double a, b, c, e, f, g;
        switch (command) {
            case 'M':
                if (!number(a) || !number(b)) return false;
                cairo_move_to(cr, a, b);
                command = 'L';   // further pairs are lines
                break;
            case 'L':
                if (!number(a) || !number(b)) return false;
                cairo_line_to(cr, a, b);
                break;
            case 'H':
                if (!number(a)) return false;
                cairo_get_current_point(cr, &cx, &cy);
                cairo_line_to(cr, a, cy);
                break;
            case 'V':
                if (!number(a)) return false;
                cairo_get_current_point(cr, &cx, &cy);
                cairo_line_to(cr, cx, a);
                break;
            case 'C':
                if (!number(a) || !number(b) || !number(c) || !number(e) || !number(f) || !number(g)) return false;
                cairo_curve_to(cr, a, b, c, e, f, g);
                break;
            case 'Q': {
                if (!number(a) || !number(b) || !number(c) || !number(e)) return false;
                cairo_get_current_point(cr, &cx, &cy);
                cairo_curve_to(cr, cx + 2.0 / 3 * (a - cx), cy + 2.0 / 3 * (b - cy), c + 2.0 / 3 * (a - c),
                               e + 2.0 / 3 * (b - e), c, e);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

bool drawShape(cairo_t* cr, const nlohmann::json& shape) {
    if (!shape.is_object()) return false;
    cairo_new_path(cr);
    if (shape.contains("path") && shape["path"].is_string()) {
        if (!appendPathData(cr, shape["path"].get<std::string>())) return false;
    } else if (shape.contains("circle") && shape["circle"].is_array() && shape["circle"].size() == 3) {
        auto& c = shape["circle"];
        cairo_new_sub_path(cr);
        cairo_arc(cr, c[0].get<double>(), c[1].get<double>(), c[2].get<double>(), 0, 2 * M_PI);
        cairo_close_path(cr);
    } else if (shape.contains("rect") && shape["rect"].is_array() && shape["rect"].size() == 4) {
        auto& r = shape["rect"];
        cairo_rectangle(cr, r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>());
    } else {
        return false;
    }
    if (shape.contains("stroke") && shape["stroke"].is_number()) {
        cairo_set_line_width(cr, shape["stroke"].get<double>());
        std::string cap = shape.value("cap", std::string("round"));
        cairo_set_line_cap(cr, cap == "butt" ? CAIRO_LINE_CAP_BUTT : cap == "square" ? CAIRO_LINE_CAP_SQUARE
                                                                                     : CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
    } else {
        cairo_set_fill_rule(cr, shape.value("rule", std::string()) == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD
                                                                                : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    }
    return true;
}

std::mutex gMakeLock;
std::atomic<unsigned> gCounter{0};

}  // namespace

bool writePDFFromDrawingFile(const std::string& jsonPath, const std::string& pdfPath) {
    std::ifstream in(jsonPath);
    if (!in) return false;
    auto drawing = nlohmann::json::parse(in, nullptr, false);
    if (!drawing.is_object() || !drawing.contains("size") || !drawing["size"].is_array() ||
        drawing["size"].size() != 2 || !drawing.contains("shapes") || !drawing["shapes"].is_array()) {
        return false;
    }
    double w = drawing["size"][0].is_number() ? drawing["size"][0].get<double>() : 0;
    double h = drawing["size"][1].is_number() ? drawing["size"][1].get<double>() : 0;
    if (!(w > 0 && h > 0 && w <= 10000 && h <= 10000)) return false;

    // Written beside the target under a unique name, then moved into place in one step.
    std::error_code error;
    fs::create_directories(fs::path(pdfPath).parent_path(), error);
    std::string temporary = pdfPath + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(gCounter++);
    cairo_surface_t* surface = cairo_pdf_surface_create(temporary.c_str(), w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    bool ok = true;
    try {
        for (auto& shape : drawing["shapes"]) ok = ok && drawShape(cr, shape);
    } catch (const std::exception&) {
        ok = false;
    }
    cairo_show_page(cr);
    ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ok = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (ok) {
        fs::rename(temporary, pdfPath, error);
        ok = !error;
    }
    if (!ok) fs::remove(temporary, error);
    return ok;
}

std::optional<std::string> pathForPDFResource(const std::string& name, const std::string& type) {
    if (type != "pdf" || !safeName(name)) return std::nullopt;
    if (auto direct = NSBundle::mainBundle().pathForResourceOfType(name, type)) return direct;
    fs::path icons = fs::path(NSBundle::mainBundle().resourcePath()) / "Icons";
    std::error_code error;
    if (fs::is_regular_file(icons / (name + ".pdf"), error)) return (icons / (name + ".pdf")).string();
    fs::path drawing = icons / (name + ".json");
    if (!fs::is_regular_file(drawing, error)) return std::nullopt;

    fs::path made = fs::path(FileSystem::cachesDirectory()) / "icons" / (name + ".pdf");
    std::lock_guard<std::mutex> lock(gMakeLock);
    auto madeTime = fs::last_write_time(made, error);
    bool fresh = !error && madeTime >= fs::last_write_time(drawing, error) && !error;
    if (!fresh && !writePDFFromDrawingFile(drawing.string(), made.string())) return std::nullopt;
    return made.string();
}

int makeEveryPDF() {
    fs::path icons = fs::path(NSBundle::mainBundle().resourcePath()) / "Icons";
    std::error_code error;
    int ready = 0;
    for (fs::directory_iterator it(icons, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".json") continue;
        if (pathForPDFResource(it->path().stem().string(), "pdf")) ++ready;
    }
    return ready;
}

}  // namespace HXIconSource
