// Map text from boxes.
#include "testmap.h"

#include <charconv>

// Composes map source text from the bottom up: numbers make points, points make the faces of a
// box, boxes make a room, and an entity wraps brushes with its keys. Each function returns a
// finished string and keeps no state, so pieces can be joined in whatever way a test needs.
// Numbers are written without an exponent, and a failed conversion gives "0".
std::string Test_MapNumber(double value) {
    char buf[400]; // the longest fixed form of a double
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string Test_MapPoint(double x, double y, double z) {
    return Test_MapNumber(x) + " " + Test_MapNumber(y) + " " + Test_MapNumber(z);
}

// Needs x1 < x2, y1 < y2 and z1 < z2, as swapping one pair turns the faces inside out. A box from
// 0 0 0 to 64 64 16 starts with "( 0 0 0 ) ( 0 64 0 ) ( 0 0 16 )".
std::string Test_MapBox(double x1, double y1, double z1, double x2, double y2, double z2,
                        const std::string &texture, const std::string &align) {
    // Three points of each face, clockwise seen from outside: -x, +x, -y, +y,
    // -z, +z.
    const double faces[6][3][3] = {
        {{x1, y1, z1}, {x1, y2, z1}, {x1, y1, z2}}, {{x2, y1, z1}, {x2, y1, z2}, {x2, y2, z1}},
        {{x1, y1, z1}, {x1, y1, z2}, {x2, y1, z1}}, {{x1, y2, z1}, {x2, y2, z1}, {x1, y2, z2}},
        {{x1, y1, z1}, {x2, y1, z1}, {x1, y2, z1}}, {{x1, y1, z2}, {x1, y2, z2}, {x2, y1, z2}},
    };
    std::string text = "{\n";
    for (const auto &face : faces) {
        for (const auto &p : face)
            text += "( " + Test_MapPoint(p[0], p[1], p[2]) + " ) ";
        text += texture + " " + align + "\n";
    }
    return text + "}\n";
}

std::string Test_MapRoom(double half, double height, const std::string &texture,
                         const std::string &floor, double thick) {
    const double s = half, t = thick, h = height;
    // Floor and ceiling cover the corners, and the y walls run the full outer width while the x
    // walls fit between them, so no boxes overlap. With half 128 and thick 16 the floor spans -144
    // to 144.
    return Test_MapBox(-s - t, -s - t, -t, s + t, s + t, 0, floor.empty() ? texture : floor) +
           Test_MapBox(-s - t, -s - t, h, s + t, s + t, h + t, texture) +
           Test_MapBox(-s - t, -s, 0, -s, s, h, texture) +
           Test_MapBox(s, -s, 0, s + t, s, h, texture) +
           Test_MapBox(-s - t, -s - t, 0, s + t, -s, h, texture) +
           Test_MapBox(-s - t, s, 0, s + t, s + t, h, texture);
}

std::string Test_MapEntity(const testkeys_t &keys, const std::string &brushes) {
    std::string text = "{\n";
    // Keys and values are written as they are, so neither may contain a quote mark.
    for (const auto &[key, value] : keys)
        text += "\"" + key + "\" \"" + value + "\"\n";
    return text + brushes + "}\n";
}

std::string Test_MapWorld(const std::string &brushes, const testkeys_t &keys) {
    testkeys_t all = {{"classname", "worldspawn"}, {"wad", "test.wad"}};
    // A given "wad" is written after the default one and does not replace it.
    all.insert(all.end(), keys.begin(), keys.end());
    return Test_MapEntity(all, brushes);
}
