// The compile driver: runs the stages in order over every model (the world
// and each brush entity) and each of its three hulls, timing each stage.
// Work splits by model and hull and, inside the large trees, by subtree; all
// of it draws on one budget of threads so the cores stay busy while the
// world's trees are still growing. Every stage is deterministic, whatever
// the thread count: threads only ever work on disjoint parts.
#include "level.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

#include "ambient.h"
#include "brush.h"
#include "bspfile.h"
#include "csg.h"
#include "map.h"
#include "toolfile.h"
#include "tree.h"

// The boxes of hulls 1 and 2, which the engine's collision assumes.
static const vec3d_t level_hullmins[3] = {{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}};
static const vec3d_t level_hullmaxs[3] = {{0, 0, 0}, {16, 16, 32}, {32, 32, 64}};

constexpr double POINTFILE_STEP = 8;       // units between points of a leak trail
constexpr int POINTFILE_MAX_POINTS = 1800; // the engine's particle pool holds 2048

struct levelmodel_t {
    int entity = 0;
    std::vector<bbrush_t> brushes; // as built from the map
    std::vector<bbrush_t> hullbrushes[3];
    std::unique_ptr<tree_t> trees[3];
    bounds_t bounds;
    int fragments[3] = {0, 0, 0};
};

struct levelrun_t {
    const leveloptions_t &opt;
    levelresult_t &result;
    FILE *progress;
    diag_t d;
    int threads = 1;
    std::atomic<int> budget{0}; // threads free beyond those already running
    std::chrono::steady_clock::time_point stage_start;
    std::clock_t stage_cpu_start = 0;

    levelrun_t(const leveloptions_t &o, levelresult_t &r, FILE *p)
        : opt(o), result(r), progress(p) {}
};

static void Level_StageBegin(levelrun_t &run) {
    run.stage_start = std::chrono::steady_clock::now();
    run.stage_cpu_start = std::clock();
}

static void Level_StageEnd(levelrun_t &run, const char *name, const std::string &detail) {
    double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.stage_start).count();
    double cpu = static_cast<double>(std::clock() - run.stage_cpu_start) / CLOCKS_PER_SEC;
    run.result.stages.push_back({name, s, cpu, detail});
    if (run.progress) {
        std::fprintf(run.progress, "  %-9s %8.3f s  %s\n", name, s, detail.c_str());
        std::fflush(run.progress);
    }
}

// Runs fn(0 ... count-1) on up to run.threads threads, each taking at least
// `grain` items (small items are not worth a thread each). A worker that runs
// out of items hands its thread back to the budget, where growing trees can
// take it.
static void Level_ParallelFor(levelrun_t &run, int count, const std::function<void(int)> &fn,
                              int grain) {
    int workers = std::min(run.threads, std::max(1, count / grain));
    if (workers <= 1) {
        for (int i = 0; i < count; i++)
            fn(i);
        return;
    }
    std::atomic<int> next{0};
    run.budget -= workers - 1;
    auto work = [&] {
        for (int i; (i = next++) < count;)
            fn(i);
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < workers; w++) {
        pool.emplace_back([&] {
            work();
            run.budget++;
        });
    }
    work();
    run.budget++; // the calling thread only waits from here on
    for (std::thread &t : pool)
        t.join();
    run.budget--;
}

static std::string Level_Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string Level_Format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

std::string Level_PointFilePath(const std::string &out_path) {
    std::string p = out_path;
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".bsp") == 0)
        p.resize(p.size() - 4);
    return p + ".pts";
}

static std::string Level_DefaultOutput(const std::string &map_path) {
    std::string p = map_path;
    size_t slash = p.find_last_of('/');
    size_t dot = p.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        p.resize(dot);
    return p + ".bsp";
}

// The leak's trail as the engine's point-file command reads it: one point
// per line, close enough together to read as a line of particles.
static bool Level_WritePointFile(levelrun_t &run, const std::vector<vec3d_t> &path, int &points) {
    double length = 0;
    for (size_t i = 1; i < path.size(); i++)
        length += Vec_Length(path[i] - path[i - 1]);
    double step = std::max(POINTFILE_STEP, length / POINTFILE_MAX_POINTS);
    std::string text;
    points = 0;
    auto emit = [&](const vec3d_t &p) {
        text += Level_Format("%f %f %f\n", p[0], p[1], p[2]);
        points++;
    };
    emit(path[0]);
    double carry = 0;
    for (size_t i = 1; i < path.size(); i++) {
        vec3d_t a = path[i - 1], b = path[i];
        double len = Vec_Length(b - a);
        double t = step - carry;
        while (t < len) {
            emit(Vec_Lerp(a, b, t / len));
            t += step;
        }
        carry = len - (t - step);
        if (i + 1 == path.size())
            emit(b);
    }
    std::string err;
    if (!Tool_CreatePath(run.result.pointfile, err) ||
        !Tool_WriteFileAtomic(run.result.pointfile, text.data(), text.size(), err)) {
        Diag_Error(run.d, {run.result.pointfile, 0, 0}, "cannot write the point file: %s",
                   err.c_str());
        return false;
    }
    return true;
}

// Brushes of every model; the world is model 0, each entity with brushes the
// next inline model.
static bool Level_Brushes(levelrun_t &run, map_t &map, const texset_t &set, texinfos_t &tis,
                          std::vector<levelmodel_t> &models) {
    int errors = run.d.errors;
    for (size_t e = 0; e < map.entities.size(); e++) {
        mapentity_t &ent = map.entities[e];
        if (e > 0 && ent.brushes.empty())
            continue;
        ent.model = static_cast<int>(models.size());
        if (e > 0 && !Map_ValueForKey(ent, "model").empty())
            Diag_Warning(run.d, ent.pos, "brush entity's \"model\" key is replaced by \"*%d\"",
                         ent.model);
        levelmodel_t m;
        m.entity = static_cast<int>(e);
        // Trigger volumes are never drawn, whatever texture the designer
        // painted them with: their faces would only take lightmap room.
        bool unseen = Map_ValueForKey(ent, "classname").compare(0, 8, "trigger_") == 0;
        for (int bn : ent.brushes) {
            bbrush_t b;
            if (Brush_FromMap(map, bn, set, tis, b, run.d)) {
                if (unseen) {
                    for (bside_t &s : b.sides) {
                        if (s.texinfo >= 0)
                            s.texinfo = TEXINFO_SKIP;
                    }
                }
                m.bounds.add(b.bounds);
                m.brushes.push_back(std::move(b));
            }
        }
        models.push_back(std::move(m));
    }
    if (models[0].brushes.empty() && run.d.errors == errors)
        Diag_Error(run.d, map.entities[0].pos, "the world has no brushes");
    return run.d.errors == errors;
}

// The brush lists of the three hulls: hull 0 without clip brushes; hulls 1
// and 2 with every solid, sky and clip brush grown by the hull's box, and no
// liquids, which do not stop a moving box.
static void Level_HullBrushes(levelmodel_t &m) {
    for (const bbrush_t &b : m.brushes) {
        if (b.contents != CONTENTS_CLIP)
            m.hullbrushes[0].push_back(b);
        if (b.contents != CONTENTS_SOLID && b.contents != CONTENTS_SKY &&
            b.contents != CONTENTS_CLIP)
            continue;
        for (int h = 1; h <= 2; h++) {
            bbrush_t grown;
            if (Brush_Expand(b, level_hullmins[h], level_hullmaxs[h], grown)) {
                grown.contents = CONTENTS_SOLID;
                for (bside_t &s : grown.sides)
                    s.texinfo = -1;
                m.hullbrushes[h].push_back(std::move(grown));
            }
        }
    }
}

// Places the entities in the world's open leaves; false with an error when
// none is in open space (the inside could not be told from the outside).
static bool Level_PlaceEntities(levelrun_t &run, const map_t &map, tree_t &world) {
    int placed = 0;
    for (size_t e = 1; e < map.entities.size(); e++) {
        const mapentity_t &ent = map.entities[e];
        if (!ent.has_origin)
            continue;
        node_t *leaf = Tree_PointInLeaf(world, ent.origin);
        if (!leaf || !Outside_Passable(leaf->contents)) {
            Diag_Warning(run.d, ent.pos, "%s at (%g %g %g) is inside a brush",
                         Map_Describe(ent).c_str(), ent.origin[0], ent.origin[1], ent.origin[2]);
            continue;
        }
        if (leaf->occupant < 0)
            leaf->occupant = static_cast<int>(e);
        placed++;
    }
    if (!placed) {
        Diag_Error(run.d, map.entities[0].pos,
                   "no entity lies in open space, so the inside of the level cannot be told "
                   "from the outside; place at least one (a player start)");
        return false;
    }
    return true;
}

static bool Level_Run(levelrun_t &run) {
    const leveloptions_t &opt = run.opt;
    levelresult_t &result = run.result;

    Level_StageBegin(run);
    map_t map;
    if (!Map_Load(opt.map_path, map, run.d))
        return false;
    result.map_brushes = static_cast<int>(map.brushes.size());
    // Light keys are checked now, so a mistake in one costs no waiting.
    lightsetup_t lights;
    if (opt.light.enabled && !Light_ReadEntities(map, run.d, lights))
        return false;
    Level_StageEnd(
        run, "map",
        Level_Format("%zu entities, %zu brushes", map.entities.size(), map.brushes.size()));

    Level_StageBegin(run);
    texset_t textures;
    if (!Tex_Load(map, opt.textures, textures, run.d))
        return false;
    Level_StageEnd(run, "textures",
                   Level_Format("%zu textures (%d from texture directories, %d from %d "
                                "archive%s)",
                                textures.textures.size(), textures.from_dirs, textures.from_wads,
                                textures.wads_opened, textures.wads_opened == 1 ? "" : "s"));

    Level_StageBegin(run);
    texinfos_t texinfos;
    std::vector<levelmodel_t> models;
    if (!Level_Brushes(run, map, textures, texinfos, models))
        return false;
    size_t hullcount[3] = {0, 0, 0};
    for (levelmodel_t &m : models) {
        Level_HullBrushes(m);
        for (int h = 0; h < 3; h++)
            hullcount[h] += m.hullbrushes[h].size();
    }
    result.models = static_cast<int>(models.size());
    Level_StageEnd(run, "brushes",
                   Level_Format("%zu model%s; %zu brushes drawn, %zu and %zu grown for hulls 1 "
                                "and 2",
                                models.size(), models.size() == 1 ? "" : "s", hullcount[0],
                                hullcount[1], hullcount[2]));

    // Tasks: every (model, hull), the world's first since they are the largest.
    struct task_t {
        int model, hull;
    };
    std::vector<task_t> tasks;
    for (int m = 0; m < static_cast<int>(models.size()); m++) {
        for (int h = 0; h < 3; h++)
            tasks.push_back({m, h});
    }
    int ntasks = static_cast<int>(tasks.size());

    Level_StageBegin(run);
    auto parallel = [&run](int count, const std::function<void(int)> &fn) {
        Level_ParallelFor(run, count, fn, 16);
    };
    for (const task_t &task : tasks) {
        levelmodel_t &m = models[task.model];
        Csg_Chop(m.hullbrushes[task.hull], parallel);
        m.fragments[task.hull] = static_cast<int>(m.hullbrushes[task.hull].size());
    }
    size_t frags = 0;
    for (const levelmodel_t &m : models)
        frags += m.fragments[0] + m.fragments[1] + m.fragments[2];
    Level_StageEnd(run, "csg", Level_Format("%zu fragments without overlap", frags));

    Level_StageBegin(run);
    // Split planes between brushes, entered now: the trees grow in parallel.
    bounds_t everything;
    for (const levelmodel_t &m : models) {
        for (int h = 0; h < 3; h++)
            for (const bbrush_t &b : m.hullbrushes[h])
                everything.add(b.bounds);
    }
    axialgrid_t grid;
    Tree_MakeAxialGrid(grid, everything);
    Level_ParallelFor(
        run, ntasks,
        [&](int i) {
            levelmodel_t &m = models[tasks[i].model];
            int h = tasks[i].hull;
            m.trees[h] = std::make_unique<tree_t>();
            Tree_Build(*m.trees[h], std::move(m.hullbrushes[h]), &run.budget, &grid);
        },
        1);
    Level_StageEnd(run, "bsp",
                   Level_Format("world: %d/%d/%d nodes in hulls 0/1/2, %d leaves",
                                models[0].trees[0]->numnodes, models[0].trees[1]->numnodes,
                                models[0].trees[2]->numnodes, models[0].trees[0]->numleafs));

    Level_StageBegin(run);
    Level_ParallelFor(
        run, ntasks, [&](int i) { Portal_Build(*models[tasks[i].model].trees[tasks[i].hull]); }, 1);
    size_t portals = 0;
    for (const levelmodel_t &m : models)
        portals += m.trees[0]->portals.size();
    Level_StageEnd(run, "portals", Level_Format("%zu portals in the render trees", portals));

    Level_StageBegin(run);
    tree_t &world = *models[0].trees[0];
    if (!Level_PlaceEntities(run, map, world))
        return false;
    if (node_t *leak = Outside_Flood(world)) {
        const mapentity_t &ent = map.entities[leak->occupant];
        result.leaked = true;
        result.pointfile = Level_PointFilePath(result.out_path);
        std::vector<vec3d_t> path = Outside_LeakPath(world, leak, ent.origin);
        Diag_Error(run.d, ent.pos, "leak: %s at (%g %g %g) can reach the void outside the level",
                   Map_Describe(ent).c_str(), ent.origin[0], ent.origin[1], ent.origin[2]);
        int points = 0;
        if (Level_WritePointFile(run, path, points)) {
            Diag_Note({result.pointfile, 0, 0},
                      "%d points trace the way out through %zu openings; type "
                      "\"pointfile\" with the last build of this level loaded to see it",
                      points, path.size() - 2);
        }
        return false;
    }
    int filled = Outside_Fill(world);
    int pockets = Outside_FillUnreached(world);
    for (int h = 1; h <= 2; h++) {
        Outside_Flood(*models[0].trees[h]);
        Outside_Fill(*models[0].trees[h]);
    }
    Level_StageEnd(run, "outside",
                   Level_Format("no leak; %d outside leaves filled, and %d that no entity can "
                                "reach",
                                filled, pockets));

    Level_StageBegin(run);
    std::vector<facestats_t> fstats(models.size());
    std::vector<const bbrush_t *> originals(map.brushes.size(), nullptr);
    for (const levelmodel_t &m : models) {
        for (const bbrush_t &b : m.brushes)
            originals[b.original] = &b;
    }
    for (size_t i = 0; i < models.size(); i++) {
        faceopts_t fo;
        fo.world = i == 0;
        fo.texinfos = &texinfos;
        fo.originals = &originals;
        fo.parallel_for = parallel;
        fstats[i] = Face_Build(*models[i].trees[0], fo);
    }
    facestats_t total;
    for (const facestats_t &f : fstats) {
        total.portal_faces += f.portal_faces;
        total.faces += f.faces;
        total.unseen += f.unseen;
        if (f.untextured && !total.untextured)
            total.untextured_at = f.untextured_at;
        total.untextured += f.untextured;
    }
    if (total.untextured)
        Diag_Warning(run.d, {opt.map_path, 0, 0},
                     "%d face piece%s near (%.0f %.0f %.0f) found no brush face to take a "
                     "texture from and %s left out",
                     total.untextured, total.untextured == 1 ? "" : "s", total.untextured_at[0],
                     total.untextured_at[1], total.untextured_at[2],
                     total.untextured == 1 ? "was" : "were");
    // Everything the file will hold but the rows is known now: a level that
    // breaks a limit of the format or the engine is refused before the long
    // visibility stage, by writing it once without rows.
    std::vector<bspmodel_t> out(models.size());
    for (size_t i = 0; i < models.size(); i++) {
        for (int h = 0; h < 3; h++) {
            Tree_MarkUniform(*models[i].trees[h], h == 0);
            out[i].hulls[h] = models[i].trees[h].get();
        }
        out[i].bounds = models[i].bounds;
        out[i].entity = models[i].entity;
    }
    Bsp_Build(map, textures, texinfos, out, run.d, result.stats);
    if (run.d.errors)
        return false;
    std::string facedetail =
        Level_Format("%d faces from %d portal pieces", total.faces, total.portal_faces);
    if (total.unseen)
        facedetail += Level_Format("; %d seen from nowhere left out", total.unseen);
    Level_StageEnd(run, "faces", facedetail);

    Level_StageBegin(run);
    visresult_t vis;
    Vis_Build(world, {opt.vis, run.threads, run.progress}, vis);
    Level_StageEnd(run, "vis", Vis_Describe(vis, opt.vis));
    Level_StageBegin(run);
    ambientstats_t ambient;
    Ambient_Build(vis, texinfos, textures, run.threads, ambient);
    Level_StageEnd(run, "ambient", Ambient_Describe(ambient));

    Level_StageBegin(run);
    out[0].visdata = &vis.lump;
    std::vector<uint8_t> file = Bsp_Build(map, textures, texinfos, out, run.d, result.stats);
    if (!run.d.errors && !Vis_NumberedAsWritten(vis))
        Diag_Error(run.d, {opt.map_path, 0, 0}, "internal error: leaves numbered apart from rows");
    if (run.d.errors)
        return false;
    if (opt.light.enabled) {
        // Lighting works on the finished file; it is timed as a stage of its own.
        auto write_start = run.stage_start;
        std::clock_t write_cpu_start = run.stage_cpu_start;
        Level_StageBegin(run);
        if (!Light_Level(file, lights, map.path, opt.light, run.threads, run.progress, run.d,
                         result.light))
            return false;
        Level_StageEnd(run, "light", Light_Summary(result.light, opt.light));
        result.stats.bytes = file.size();
        run.stage_start = write_start + (std::chrono::steady_clock::now() - run.stage_start);
        run.stage_cpu_start = write_cpu_start + (std::clock() - run.stage_cpu_start);
    }
    if (opt.write_file) {
        std::string err;
        if (!Tool_CreatePath(result.out_path, err) ||
            !Tool_WriteFileAtomic(result.out_path, file, err)) {
            Diag_Error(run.d, {result.out_path, 0, 0}, "cannot write the level: %s", err.c_str());
            return false;
        }
        // A point file from an earlier leaking compile no longer applies.
        std::string stale = Level_PointFilePath(result.out_path);
        unlink(stale.c_str());
    } else {
        result.file = std::move(file);
    }
    const bspstats_t &st = result.stats;
    Level_StageEnd(run, "write",
                   Level_Format("%s: %zu bytes; %d faces, %d leaves, %d clip nodes, %d "
                                "model%s, %d of %d lightmap blocks",
                                opt.write_file ? result.out_path.c_str() : "(memory)", st.bytes,
                                st.faces, st.leafs, st.clipnodes, st.models,
                                st.models == 1 ? "" : "s", st.lightmap_blocks,
                                MAX_LIGHTMAP_BLOCKS));
    return true;
}

bool Level_Compile(const leveloptions_t &opt, levelresult_t &result, FILE *progress) {
    result = levelresult_t();
    levelrun_t run(opt, result, progress);
    run.d.warnings_are_errors = opt.warnings_are_errors;
    run.d.quiet_warnings = opt.quiet_warnings;
    run.threads = opt.threads > 0
                      ? opt.threads
                      : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    run.budget = run.threads - 1;
    result.out_path = opt.out_path.empty() ? Level_DefaultOutput(opt.map_path) : opt.out_path;
    Plane_Reset();

    auto start = std::chrono::steady_clock::now();
    if (progress)
        std::fprintf(progress, "%s -> %s (%d thread%s)\n", opt.map_path.c_str(),
                     result.out_path.c_str(), run.threads, run.threads == 1 ? "" : "s");
    bool ok = Level_Run(run) && run.d.errors == 0;
    result.ok = ok;
    result.errors = run.d.errors;
    result.warnings = run.d.warnings;
    if (progress && ok) {
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(progress,
                     "%s"
                     "done in %.3f s, %d warning%s\n",
                     opt.light.enabled ? "" : "  lighting:   off; the level is full bright\n", s,
                     result.warnings, result.warnings == 1 ? "" : "s");
    }
    Plane_Reset();
    return ok;
}
