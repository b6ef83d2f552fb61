#pragma once
// The filters a photo's saved edits are made of, and their serialised form.
//
// Edits are kept as an XMP packet (UTF-8) in which each filter is one element named "filter"
// (any namespace prefix) with the filter's name and its inputs as attributes, applied in order:
//
//   <hx:filter name="CICrop" inputRectangle="0 0 640 480"/>
//   <hx:filter name="CIAffineTransform" inputTransform="0 1 -1 0 0 0"/>
//   <hx:filter name="CIColorControls" inputSaturation="1.2" inputBrightness="0.05" inputContrast="1.1"/>
//   <hx:filter name="CIExposureAdjust" inputEV="0.5"/>
//
// Coordinates follow the photo editor's convention: origin at the bottom left, y upwards.
//   CICrop             inputRectangle "x y width height": keeps that part of the image.
//   CIAffineTransform  inputTransform "a b c d tx ty": maps (x, y) to (a x + c y + tx, b x + d y + ty);
//                      the result is the bounding box of the mapped image (quarter turns are exact,
//                      other angles are sampled bilinearly, uncovered corners transparent).
//   CIColorControls    inputSaturation (1 = unchanged, 0 = grey), inputBrightness (added, -1..1),
//                      inputContrast (1 = unchanged, scaled around mid grey).
//   CIExposureAdjust   inputEV: each colour multiplied by 2^EV in linear light.
// Unknown filter names are a parse error, so an edit this layer cannot show is never half-applied.

#include "Platform/Media/MediaTypes.h"

#include <string>
#include <vector>

namespace Media {

struct ImageFilter {
    enum class Kind { Crop, AffineTransform, ColorControls, ExposureAdjust };
    Kind kind = Kind::ColorControls;
    std::string name;                            // "CICrop", "CIAffineTransform", ...
    double rectangle[4] = {0, 0, 0, 0};          // Crop: x, y, width, height
    double transform[6] = {1, 0, 0, 1, 0, 0};    // AffineTransform: a, b, c, d, tx, ty
    double saturation = 1, brightness = 0, contrast = 1;   // ColorControls
    double ev = 0;                               // ExposureAdjust

    // Whether the filter needs the whole frame (crops and geometric transforms).
    bool changesGeometry() const { return kind == Kind::Crop || kind == Kind::AffineTransform; }
};

// Parses the filters of an edit packet; on a malformed packet returns an empty list and sets error.
std::vector<ImageFilter> filterArrayFromSerializedXMP(const std::string& xmp, std::string* error = nullptr);
// The packet for a filter list (what the photo library stores beside an edited photo).
std::string serializedXMPFromFilterArray(const std::vector<ImageFilter>& filters);

Bitmap applyFilter(const Bitmap& bitmap, const ImageFilter& filter);
// Each filter's output is the next one's input.
Bitmap applyFilters(const Bitmap& bitmap, const std::vector<ImageFilter>& filters);

}  // namespace Media
