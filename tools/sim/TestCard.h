#pragma once
// The simulated camera's pictures: a numbered test card drawn into pixels
// and encoded as a baseline JPEG with libjpeg.

#include <string>
#include <vector>

namespace sim {

struct CardOptions {
    int width = 160;
    int height = 120;
    std::string label;    // line of text at the bottom (capitals, digits, " .:-")
    unsigned number = 0;  // drawn big in the middle
    bool flash = false;   // brightens the whole card
    bool direct = false;  // marks the card "DIREKT"
    unsigned variant = 0; // turns the colour bars, so cards differ beyond the number
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // width * height * 3 bytes, rows top to bottom
};

Image DrawTestCard(const CardOptions &card);

// Baseline JFIF, 3 components. Throws std::runtime_error when libjpeg fails.
std::string EncodeJpeg(const Image &image, int quality = 80);

// DrawTestCard then EncodeJpeg.
std::string MakeTestCard(const CardOptions &card);

} // namespace sim
