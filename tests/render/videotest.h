// Support for tests that draw real frames headless: the engine started up to
// the screen over a small game directory, frames read back from the screen
// surface after they are presented, and comparison with reference pictures.
#pragma once

#include "testsupport.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct rgb_t {
    int r, g, b;
};

// A presented frame, top row first, 8 bits a channel.
struct frame_t {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    rgb_t at(int x, int y) const {
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// The test palette's colour for an index.
rgb_t Test_PaletteColor(int index);
// Within a 5-6-5 step or two of each other.
bool Test_Near(rgb_t a, rgb_t b, int tolerance = 12);

struct VideoTest : ::testing::Test {
    tempdir_t base;
    // Starts the engine up to the screen (files, WAD, keys, console, video,
    // 2D drawing, screen) in a window of the given size. The game directory
    // gets Test_WriteGameData unless a test wrote its own data first.
    void StartVideo(int width = 320, int height = 240, const std::vector<std::string> &args = {});
    // The same with exactly these arguments after "-basedir".
    void StartVideoWith(const std::vector<std::string> &args);
    void SetUp() override;
    void TearDown() override;

    // Opens a frame for drawing in 2D; EndFrame presents it and reads back
    // what reached the screen surface.
    void BeginFrame();
    frame_t EndFrame();
    // The screen's own whole frame.
    frame_t UpdateScreen();
};

// What the screen surface holds now.
frame_t Test_ReadFrame();

// The text of n cells of the test font drawn from (x, y): each cell's code
// read from its third row, a space where a cell has no solid top row.
std::string Test_ReadText(const frame_t &frame, int x, int y, int n);

// Compares a frame with tests/data/render/<name>.png. With the environment
// variable BRASK_UPDATE_REFERENCES set the reference is written instead.
// On a mismatch the frame is saved beside the test binary as
// <name>.actual.png.
void Test_CompareWithReference(const frame_t &frame, const std::string &name);

bool Test_WritePNG(const std::string &path, const frame_t &frame);
bool Test_ReadPNG(const std::string &path, frame_t &frame);
