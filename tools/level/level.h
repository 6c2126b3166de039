// The level compiler as a library: one call compiles a map into a level
// file, stage by stage, and reports what each stage did and how long it
// took. The command-line tool, the tests and the benchmark all use it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bspwrite.h"
#include "light.h"
#include "texture.h"
#include "vis.h"

struct leveloptions_t {
    std::string map_path;
    std::string out_path; // "" = the map's name with ".bsp"
    texoptions_t textures;
    lightoptions_t light;
    int threads = 0; // 0 = every core
    vismode_t vis = VIS_FULL;
    bool warnings_are_errors = false;
    bool quiet_warnings = false;
    bool write_file = true; // false: compile in memory only (benchmarks)
};

struct stagetime_t {
    std::string name;
    double seconds = 0;
    double cpu_seconds = 0; // of every thread of the process
    std::string detail;
};

struct levelresult_t {
    bool ok = false;
    bool leaked = false;
    std::string out_path, pointfile;
    std::vector<stagetime_t> stages;
    bspstats_t stats;
    lightstats_t light;
    int map_brushes = 0, models = 0;
    int errors = 0, warnings = 0;
    std::vector<uint8_t> file; // the level, when write_file is false
};

// Compiles the map. Progress lines go to `progress` when it is not null;
// errors and warnings go to standard error as "file:line:column: ...".
bool Level_Compile(const leveloptions_t &opt, levelresult_t &result, FILE *progress);

// The point file's path for an output path: ".bsp" replaced by ".pts".
std::string Level_PointFilePath(const std::string &out_path);
