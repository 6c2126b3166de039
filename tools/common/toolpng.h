// PNG pictures for the authoring tools, through libpng: decoding any PNG an
// author's paint program writes (indexed images keep their indices and their
// own palette, every other kind becomes 8-bit RGBA), and writing indexed PNGs
// in a palette so a picture can be looked at and edited again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Larger images are surely a mistake, and the limit keeps a damaged header
// from asking for gigabytes.
constexpr int PNG_MAX_SIDE = 4096;

struct pngimage_t {
    int width = 0;
    int height = 0;
    bool indexed = false;         // pixels are indices into palette, else RGBA
    std::vector<uint8_t> pixels;  // width * height bytes, or 4 per pixel
    std::vector<uint8_t> palette; // indexed: the image's own colours, 3 bytes per entry
    std::vector<uint8_t> alpha;   // indexed: opacity per entry (tRNS), may be shorter
};

// Decodes a PNG held in memory. On failure returns false and says why.
bool Png_Decode(const uint8_t *data, size_t size, pngimage_t &img, std::string &err);
// Reads and decodes a file; err names the file.
bool Png_Read(const std::string &path, pngimage_t &img, std::string &err);

// Encodes width * height palette indices as an 8-bit indexed PNG whose
// palette is the 768 bytes given; with transparent255 index 255 is written
// fully transparent. The same pixels always give the same bytes.
bool Png_EncodeIndexed(int width, int height, const uint8_t *indices, const uint8_t *palette,
                       bool transparent255, std::vector<uint8_t> &out, std::string &err);
