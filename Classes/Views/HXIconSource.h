#pragma once
// The application's icons are our own vector drawings kept as small JSON files in Resources/Icons
// (see Resources/Icons/README.md for the format). Each becomes a one-page PDF, made with Cairo's
// PDF surface the first time it is asked for (and again when its drawing is newer than the PDF),
// kept in the caches folder; the PDF is what the icon renderer reads.

#include <optional>
#include <string>

namespace HXIconSource {

// The PDF file of a resource "name" of type "type": a PDF among the resources when there is one,
// else the PDF made from Resources/Icons/<name>.json. None when neither exists or the drawing
// cannot be read.
std::optional<std::string> pathForPDFResource(const std::string& name, const std::string& type);

// Makes the PDF of every drawing that has none as new as itself, so that the first showing of an
// icon does not pay for it; the number of drawings whose PDF is ready. For a background queue.
int makeEveryPDF();

// Writes the PDF of one drawing; false (and nothing at pdfPath) when the drawing is unreadable.
bool writePDFFromDrawingFile(const std::string& jsonPath, const std::string& pdfPath);

}  // namespace HXIconSource
