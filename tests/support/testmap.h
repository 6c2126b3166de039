// Maps written as text for the level compiler, from boxes: a brush, a closed
// room, the world entity and the other entities, for tests and benchmarks
// that need a level of a shape or a size no file in tests/data has. Levels
// compile with the generated test textures ("test.wad": floor1, ceil1,
// wall1, metal1, *water1 and the rest of brask-level --make-test-wad).
#pragma once

#include <string>
#include <utility>
#include <vector>

// An entity's keys, in the order they are written.
using testkeys_t = std::vector<std::pair<std::string, std::string>>;

// An axis-aligned box brush from (x1, y1, z1) to (x2, y2, z2), its planes
// clockwise seen from outside, every face with the texture and the
// alignment (offsets, rotation, scales).
std::string Test_MapBox(double x1, double y1, double z1, double x2, double y2, double z2,
                        const std::string &texture = "wall1",
                        const std::string &align = "0 0 0 1 1");

// The six walls of a closed room whose inside is -half..half in x and y and
// 0..height in z, each wall thick units thick. The floor may have a texture
// of its own.
std::string Test_MapRoom(double half, double height, const std::string &texture = "wall1",
                         const std::string &floor = "", double thick = 16);

// An entity with its keys and brushes.
std::string Test_MapEntity(const testkeys_t &keys, const std::string &brushes = "");

// The world entity over the test textures: "classname" "worldspawn" and
// "wad" "test.wad", then the given keys, then the brushes.
std::string Test_MapWorld(const std::string &brushes, const testkeys_t &keys = {});

// A number as a map writes it: the shortest text that reads back as the
// same value, never in exponent form.
std::string Test_MapNumber(double value);
// "x y z", for an "origin" key.
std::string Test_MapPoint(double x, double y, double z);
