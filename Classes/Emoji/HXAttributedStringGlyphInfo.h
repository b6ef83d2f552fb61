#pragma once
// The three sizes of the box an inline pack emoji takes in laid-out text.

class HXAttributedStringGlyphInfo {
public:
    float ascent() const { return ascent_; }
    void setAscent(float value) { ascent_ = value; }
    float descent() const { return descent_; }
    void setDescent(float value) { descent_ = value; }
    float width() const { return width_; }
    void setWidth(float value) { width_ = value; }

private:
    float ascent_ = 0;
    float descent_ = 0;
    float width_ = 0;
};
