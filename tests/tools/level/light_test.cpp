// Lightmaps from brask-level: small lit maps are compiled by the real tool and
// their samples read back at known points of known faces, to check falloff,
// shadows, styles, the world's minimum and the display limit; the levels are
// also loaded through the engine's own loader, which must accept every face's
// samples where it expects them.
#include "../../support/sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "bspcheck.h"
#include "common/files.h"
#include "render/model.h"
#include "render/render.h"
#include "testsupport.h"

namespace fs = std::filesystem;

static const std::string light_tool = BRASK_BINARY_DIR "/bin/brask-level";
static const std::string light_data = BRASK_TEST_DATA "/level/";

constexpr int LIGHT_FULL = 128; // the sample the renderer shows as full brightness

struct lightrun_t {
    int status = -1;
    std::string out, err;
};

static std::string LightTest_ReadText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A box brush in the map format, planes clockwise seen from outside, with
// the texture's offsets, rotation and scales in `align`.
static std::string Box(float x1, float y1, float z1, float x2, float y2, float z2,
                       const char *tex = "wall1", const char *align = "0 0 0 1 1") {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "{\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s %s\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s %s\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s %s\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s %s\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s %s\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s %s\n"
                  "}\n",
                  x1, y1, z1, x1, y2, z1, x1, y1, z2, tex, align, //
                  x2, y1, z1, x2, y1, z2, x2, y2, z1, tex, align, //
                  x1, y1, z1, x1, y1, z2, x2, y1, z1, tex, align, //
                  x1, y2, z1, x2, y2, z1, x1, y2, z2, tex, align, //
                  x1, y1, z1, x2, y1, z1, x1, y2, z1, tex, align, //
                  x1, y1, z2, x1, y2, z2, x2, y1, z2, tex, align);
    return buf;
}

// A closed room whose inside is -s..s in x and y and 0..h in z.
static std::string Room(float s, float h, const char *floor_align = "0 0 0 1 1") {
    float t = 16;
    return Box(-s - t, -s - t, -t, s + t, s + t, 0, "floor1", floor_align) +
           Box(-s - t, -s - t, h, s + t, s + t, h + t) + Box(-s - t, -s, 0, -s, s, h) +
           Box(s, -s, 0, s + t, s, h) + Box(-s - t, -s - t, 0, s + t, -s, h) +
           Box(-s - t, s, 0, s + t, s + t, h);
}

static std::string Map(const std::string &worldkeys, const std::string &brushes,
                       const std::string &entities) {
    return "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + worldkeys + brushes +
           "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"-32 -32 24\"\n}\n" + entities;
}

// A point light entity; keys are extra "key" "value" lines.
static std::string Light(float x, float y, float z, const std::string &keys = "") {
    char buf[256];
    std::snprintf(buf, sizeof(buf), "{\n\"classname\" \"light\"\n\"origin\" \"%g %g %g\"\n", x, y,
                  z);
    return buf + keys + "}\n";
}

class LightTest : public ::testing::Test {
  protected:
    static std::string dir;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/brask-light-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(Run("--make-test-wad " + dir + "/test.wad").status, 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static lightrun_t Run(const std::string &args) {
        lightrun_t r;
        std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
        std::string cmd = light_tool + " " + args + " >" + out + " 2>" + err;
        int rc = std::system(cmd.c_str());
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = LightTest_ReadText(out);
        r.err = LightTest_ReadText(err);
        Test_CheckSanitizer(cmd, r.status, r.err + r.out);
        return r;
    }

    // Compiles map text (quietly, two threads unless extra says otherwise).
    static lightrun_t Compile(const std::string &name, const std::string &text, bspview_t &b,
                              const std::string &extra = "") {
        std::ofstream(dir + "/" + name + ".map") << text;
        std::string out = dir + "/" + name + ".bsp";
        lightrun_t r =
            Run("-q -j 2 -w " + dir + " " + extra + " " + dir + "/" + name + ".map " + out);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string err;
        if (r.status == 0) {
            EXPECT_TRUE(Check_Load(out, b, err)) << err;
        }
        return r;
    }
};

std::string LightTest::dir;

// ---------------------------------------------------------------------------
// Reading samples back

struct facemap_t {
    int face = -1;
    int smax = 0, tmax = 0;
    int mins[2] = {0, 0};
};

static int NumStyles(const dface_t &f) {
    int n = 0;
    while (n < MAXLIGHTMAPS && f.styles[n] != LIGHTSTYLE_NONE)
        n++;
    return n;
}

// Whether p, on the face's plane, lies at least `margin` inside its polygon
// (a negative margin lets it lie outside by as much).
static bool InsideFace(const bspview_t &b, const dface_t &f, const vec3f &p, const vec3f &n,
                       float margin) {
    std::vector<vec3f> v = Check_FaceVerts(b, f);
    for (size_t k = 0; k < v.size(); k++) {
        const vec3f &a = v[k], &c = v[(k + 1) % v.size()];
        vec3f e = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        vec3f q = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        // (e x q) . n / |e|: clockwise seen from the front keeps it negative inside.
        float cr = (e[1] * q[2] - e[2] * q[1]) * n[0] + (e[2] * q[0] - e[0] * q[2]) * n[1] +
                   (e[0] * q[1] - e[1] * q[0]) * n[2];
        if (cr / std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) > -margin)
            return false;
    }
    return true;
}

static facemap_t FaceMap(const bspview_t &b, int face) {
    facemap_t m;
    m.face = face;
    int ext[2];
    Check_Extents(b, b.faces[face], ext, m.mins);
    m.smax = (ext[0] >> 4) + 1;
    m.tmax = (ext[1] >> 4) + 1;
    return m;
}

// Whether the face looks along n from the plane through p.
static bool FaceOnPlane(const bspview_t &b, const dface_t &f, const vec3f &p, const vec3f &n) {
    if (b.texinfo[f.texinfo].flags & TEX_SPECIAL)
        return false;
    const dplane_t &pl = b.planes[f.planenum];
    float sign = f.side ? -1.0f : 1.0f;
    float dot = 0, d = 0;
    for (int k = 0; k < 3; k++) {
        dot += pl.normal[k] * sign * n[k];
        d += pl.normal[k] * p[k];
    }
    return dot > 0.999f && std::fabs(d - pl.dist) < 0.01f;
}

// The lightmap face lying on the plane through p with normal n whose polygon
// holds p (on its edge counts).
static facemap_t FaceAt(const bspview_t &b, const vec3f &p, const vec3f &n) {
    for (size_t i = 0; i < b.faces.size(); i++) {
        if (FaceOnPlane(b, b.faces[i], p, n) && InsideFace(b, b.faces[i], p, n, -0.01f))
            return FaceMap(b, static_cast<int>(i));
    }
    return {};
}

static const vec3f up = {0, 0, 1};

// The sample of style slot `slot` nearest the point p of the face.
static int SampleAt(const bspview_t &b, const facemap_t &m, const vec3f &p, int slot = 0) {
    const dface_t &f = b.faces[m.face];
    if (slot >= NumStyles(f))
        return -1;
    const texinfo_t &ti = b.texinfo[f.texinfo];
    float st[2];
    for (int j = 0; j < 2; j++)
        st[j] = p[0] * ti.vecs[j][0] + p[1] * ti.vecs[j][1] + p[2] * ti.vecs[j][2] + ti.vecs[j][3];
    int s = static_cast<int>(std::lround((st[0] - m.mins[0]) / 16));
    int t = static_cast<int>(std::lround((st[1] - m.mins[1]) / 16));
    EXPECT_TRUE(s >= 0 && s < m.smax && t >= 0 && t < m.tmax);
    const lump_t &l = b.header.lumps[LUMP_LIGHTING];
    size_t at = static_cast<size_t>(l.fileofs) + f.lightofs +
                static_cast<size_t>(slot) * m.smax * m.tmax + t * m.smax + s;
    return b.data.at(at);
}

// The sample under a point of the floor (z = 0, facing up).
static int FloorSample(const bspview_t &b, float x, float y, int slot = 0) {
    vec3f p = {x, y, 0};
    facemap_t m = FaceAt(b, p, up);
    EXPECT_GE(m.face, 0) << "no floor face at " << x << " " << y;
    return m.face < 0 ? -1 : SampleAt(b, m, p, slot);
}

// Calls fn(point, sample) for every sample of slot 0 of the floor (z = 0)
// whose centre lies at least `margin` inside its face; faces without maps
// give -1.
template <typename F>
static void ForEachFloorSample(const bspview_t &b, float margin, F fn) {
    for (size_t i = 0; i < b.faces.size(); i++) {
        const dface_t &f = b.faces[i];
        if (!FaceOnPlane(b, f, {0, 0, 0}, up))
            continue;
        facemap_t m = FaceMap(b, static_cast<int>(i));
        const texinfo_t &ti = b.texinfo[f.texinfo];
        // The floor point at texture coordinates (u, v).
        double a0 = ti.vecs[0][0], a1 = ti.vecs[0][1], b0 = ti.vecs[1][0], b1 = ti.vecs[1][1];
        double det = a0 * b1 - a1 * b0;
        for (int t = 0; t < m.tmax; t++) {
            for (int s = 0; s < m.smax; s++) {
                double u = m.mins[0] + 16.0 * s - ti.vecs[0][3];
                double v = m.mins[1] + 16.0 * t - ti.vecs[1][3];
                vec3f p = {static_cast<float>((u * b1 - v * a1) / det),
                           static_cast<float>((v * a0 - u * b0) / det), 0};
                if (InsideFace(b, f, p, up, margin))
                    fn(p, SampleAt(b, m, p));
            }
        }
    }
}

static std::vector<uint8_t> LightingLump(const bspview_t &b) {
    const lump_t &l = b.header.lumps[LUMP_LIGHTING];
    return std::vector<uint8_t>(b.data.begin() + l.fileofs, b.data.begin() + l.fileofs + l.filelen);
}

// The documented light model: brightness minus distance times the falloff,
// half of it always and half by the cosine of incidence.
static double Expected(double level, double wait, const vec3f &light, const vec3f &p,
                       const vec3f &n = up) {
    double dx = light[0] - p[0], dy = light[1] - p[1], dz = light[2] - p[2];
    double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    double cosine = (dx * n[0] + dy * n[1] + dz * n[2]) / dist;
    double v = std::max(0.0, level - dist * wait) * (0.5 + 0.5 * cosine);
    return std::min(v, double{LIGHT_FULL});
}

// ---------------------------------------------------------------------------

TEST_F(LightTest, OneLightFallsOffWithDistanceAndCastsShadows) {
    // A pillar from floor to ceiling stands east of the light; the floor's
    // texture may be shifted, turned and scaled, which moves its sample grid.
    struct lightcase_t {
        const char *keys;
        double level, wait;
        const char *floor_align;
    } cases[] = {
        {"", 300, 1, "0 0 0 1 1"},
        {"\"light\" \"200\"\n", 200, 1, "0 0 0 1 1"},
        {"\"light\" \"240\"\n\"wait\" \"1.5\"\n", 240, 1.5, "0 0 0 1 1"},
        {"\"light\" \"200\"\n", 200, 1, "13 -5 30 1.5 0.75"},
    };
    const vec3f light = {0, 0, 128};
    for (const lightcase_t &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << c.floor_align);
        bspview_t b;
        std::string brushes = Room(256, 256, c.floor_align) + Box(64, -16, 0, 96, 16, 256);
        Compile("falloff", Map("", brushes, Light(0, 0, 128, c.keys)), b, "--light-aa 1");
        // Every floor sample west of the pillar follows the light model; a
        // face no light reaches has no map (-1), which is dark. Behind the
        // pillar, seen from the light, the floor is dark.
        int checked = 0, shadowed = 0, wrong = 0;
        ForEachFloorSample(b, 2, [&](const vec3f &p, int sample) {
            double want = Expected(c.level, c.wait, light, p);
            bool behind = p[0] > 98 && std::fabs(p[1]) < 14 * p[0] / 96;
            if (p[0] < 56) {
                checked++;
                if (std::fabs(std::max(0, sample) - want) > 1.0 && wrong++ < 5)
                    ADD_FAILURE() << "at " << p[0] << " " << p[1] << ": " << sample << ", not "
                                  << want;
            } else if (behind && want > 5) {
                shadowed++;
                if (sample > 0 && wrong++ < 5)
                    ADD_FAILURE() << "lit in the shadow at " << p[0] << " " << p[1];
            }
        });
        EXPECT_GT(checked, 300);
        if (c.level == 300) {
            EXPECT_GT(shadowed, 10);
        }
        // Walls, whose textures run along other axes.
        for (const auto &[p, n] : {std::pair<vec3f, vec3f>{{-256, 0, 128}, {1, 0, 0}},
                                   {{0, 256, 64}, {0, -1, 0}},
                                   {{-96, -256, 96}, {0, 1, 0}}}) {
            SCOPED_TRACE(testing::Message() << "wall at " << p[0] << " " << p[1] << " " << p[2]);
            facemap_t m = FaceAt(b, p, n);
            ASSERT_GE(m.face, 0);
            EXPECT_NEAR(std::max(0, SampleAt(b, m, p)), Expected(c.level, c.wait, light, p, n),
                        1.0);
        }
        for (const std::string &p : Check_Problems(b))
            ADD_FAILURE() << p;
    }
}

TEST_F(LightTest, SpotlightsLightOnlyTheirCone) {
    // Aimed straight down from 128 with a 60 degree cone: radius 73.9 on the floor.
    std::string ents =
        Light(0, 0, 128, "\"target\" \"spot\"\n\"angle\" \"60\"\n\"light\" \"250\"\n") +
        "{\n\"classname\" \"info_null\"\n\"targetname\" \"spot\"\n"
        "\"origin\" \"0 0 16\"\n}\n";
    bspview_t b;
    Compile("spot", Map("", Room(256, 256), ents), b, "--light-aa 1");
    const vec3f light = {0, 0, 128};
    EXPECT_NEAR(FloorSample(b, 0, 0), Expected(250, 1, light, {0, 0, 0}), 1.0);
    EXPECT_NEAR(FloorSample(b, 64, 0), Expected(250, 1, light, {64, 0, 0}), 1.0);
    EXPECT_LE(FloorSample(b, 96, 0), 0);
    EXPECT_LE(FloorSample(b, 0, -128), 0);
}

TEST_F(LightTest, ShadowEdgesAreSmoothed) {
    // A light high above a thin shelf whose edge, seen from the light, falls
    // on the floor at x = 64 (a sample's centre): with 2 x 2 points that
    // sample is half lit, with one point it is all or nothing.
    std::string brushes = Room(256, 640) + Box(32, -256, 256, 256, 256, 264);
    std::string ents = Light(0, 0, 512, "\"light\" \"1000\"\n\"wait\" \"1.75\"\n");
    bspview_t smooth, hard;
    Compile("edge2", Map("", brushes, ents), smooth, "--light-aa 2");
    Compile("edge1", Map("", brushes, ents), hard, "--light-aa 1");
    double lit = FloorSample(smooth, 48, 0);
    ASSERT_GT(lit, 20);
    EXPECT_LE(FloorSample(smooth, 80, 0), 0);
    EXPECT_NEAR(FloorSample(smooth, 64, 0), lit / 2, lit * 0.2);
    int h = FloorSample(hard, 64, 0);
    EXPECT_TRUE(h == 0 || h > lit * 0.8) << h;
}

TEST_F(LightTest, NoLightComesThroughAThinWall) {
    // A wall 8 units thick off the sample grid: the first samples of the far
    // floor's grid lie on the lit side, and must not take its light. Sky
    // stops light as a solid wall does.
    for (const char *tex : {"wall1", "sky1"}) {
        SCOPED_TRACE(tex);
        std::string brushes = Room(256, 256) + Box(4, -256, 0, 12, 256, 256, tex);
        // Someone stands on the far side, or it would be a sealed pocket and filled.
        std::string far_side = "{\n\"classname\" \"info_null\"\n\"origin\" \"128 0 32\"\n}\n";
        bspview_t b;
        Compile("thinwall", Map("", brushes, Light(-16, 0, 32) + far_side), b);
        EXPECT_GT(FloorSample(b, -16, 0), 100);
        // Every sample of the far floor and of the far face of the wall is dark.
        std::vector<uint8_t> lump = LightingLump(b);
        std::vector<std::pair<vec3f, vec3f>> far = {{{16, 0, 0}, up}};
        if (std::string(tex) == "wall1")
            far.push_back({{12, 0, 32}, {1, 0, 0}});
        for (const auto &[p, n] : far) {
            facemap_t m = FaceAt(b, p, n);
            ASSERT_GE(m.face, 0);
            const dface_t &f = b.faces[m.face];
            for (int i = 0; i < NumStyles(f) * m.smax * m.tmax; i++)
                ASSERT_EQ(lump.at(f.lightofs + i), 0) << "sample " << i;
        }
    }
}

TEST_F(LightTest, StylesFillSlotsInStyleOrder) {
    std::string brushes = Room(512, 256);
    {
        // Style 9 from the west, style 2 from the east: two maps, 2 first.
        bspview_t b;
        Compile("styles",
                Map("", brushes,
                    Light(-128, 0, 64, "\"style\" \"9\"\n\"light\" \"200\"\n") +
                        Light(128, 0, 64, "\"style\" \"2\"\n\"light\" \"200\"\n")),
                b);
        facemap_t m = FaceAt(b, {0, 0, 0}, up);
        ASSERT_GE(m.face, 0);
        const dface_t &f = b.faces[m.face];
        EXPECT_EQ(f.styles[0], 2);
        EXPECT_EQ(f.styles[1], 9);
        EXPECT_EQ(f.styles[2], LIGHTSTYLE_NONE);
        EXPECT_EQ(f.styles[3], LIGHTSTYLE_NONE);
        EXPECT_GT(SampleAt(b, m, {16, 0, 0}, 0), SampleAt(b, m, {-16, 0, 0}, 0)) << "style 2";
        EXPECT_LT(SampleAt(b, m, {16, 0, 0}, 1), SampleAt(b, m, {-16, 0, 0}, 1)) << "style 9";
        // Far to the west only style 9 arrives.
        facemap_t west = FaceAt(b, {-480, 0, 0}, up);
        ASSERT_GE(west.face, 0);
        EXPECT_EQ(b.faces[west.face].styles[0], 9);
        EXPECT_EQ(b.faces[west.face].styles[1], LIGHTSTYLE_NONE);
    }
    {
        // Five styles on one face: the weakest is left out, with a warning.
        std::string ents;
        const int styles[] = {7, 1, 30, 4, 12};
        const char *levels[] = {"200", "190", "120", "180", "170"};
        for (int i = 0; i < 5; i++) {
            float a = static_cast<float>(i) * 2 * static_cast<float>(M_PI) / 5;
            ents += Light(48 * std::cos(a), 48 * std::sin(a), 64,
                          "\"style\" \"" + std::to_string(styles[i]) + "\"\n\"light\" \"" +
                              levels[i] + "\"\n");
        }
        bspview_t b;
        lightrun_t r = Compile("crowded", Map("", brushes, ents), b, "--light-aa 1");
        EXPECT_NE(r.err.find("more than 4 light styles"), std::string::npos) << r.err;
        facemap_t m = FaceAt(b, {0, 0, 0}, up);
        ASSERT_GE(m.face, 0);
        const uint8_t *st = b.faces[m.face].styles;
        EXPECT_EQ(std::vector<int>(st, st + 4), (std::vector<int>{1, 4, 7, 12}));
        // With warnings as errors that fails the compile, and nothing is written.
        fs::remove(dir + "/crowded.bsp");
        r = Run("-q --werror -w " + dir + " " + dir + "/crowded.map");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(dir + "/crowded.bsp"));
    }
}

TEST_F(LightTest, TheWorldMinimumLightsEveryFace) {
    // Only a style-5 light: the minimum gives every face a steady map of its own.
    bspview_t b;
    Compile("minimum",
            Map("\"light\" \"20\"\n", Room(256, 256),
                Light(-200, -200, 32, "\"style\" \"5\"\n\"light\" \"150\"\n")),
            b);
    std::vector<uint8_t> lump = LightingLump(b);
    int lightable = 0, two = 0;
    for (const dface_t &f : b.faces) {
        if (b.texinfo[f.texinfo].flags & TEX_SPECIAL)
            continue;
        lightable++;
        ASSERT_GE(NumStyles(f), 1);
        ASSERT_EQ(f.styles[0], 0);
        int ext[2], mins[2];
        Check_Extents(b, f, ext, mins);
        int size = ((ext[0] >> 4) + 1) * ((ext[1] >> 4) + 1);
        for (int i = 0; i < size; i++)
            ASSERT_EQ(lump.at(f.lightofs + i), 20) << "the steady map is the minimum alone";
        if (NumStyles(f) == 2) {
            two++;
            EXPECT_EQ(f.styles[1], 5);
        }
    }
    EXPECT_GT(lightable, 0);
    EXPECT_GT(two, 0) << "faces near the light carry its style as well";
    EXPECT_GT(FloorSample(b, -200, -200, 1), 60);
    EXPECT_EQ(FloorSample(b, 200, 200, 1), -1) << "beyond the light's reach: the minimum only";
}

TEST_F(LightTest, NoSampleExceedsFullBrightness) {
    bspview_t b;
    Compile("bright",
            Map("", Room(64, 128),
                Light(0, 0, 64, "\"light\" \"900\"\n") + Light(32, 32, 32, "\"light\" \"900\"\n")),
            b);
    std::vector<uint8_t> lump = LightingLump(b);
    ASSERT_FALSE(lump.empty());
    EXPECT_EQ(*std::max_element(lump.begin(), lump.end()), LIGHT_FULL);
}

TEST_F(LightTest, SkyLiquidAndSwitchedOffLevelsCarryNoSamples) {
    bspview_t b;
    Compile("pool", LightTest_ReadText(light_data + "pool.map") + Light(0, 0, 96), b, "-j 1");
    int special = 0, lit = 0;
    for (const dface_t &f : b.faces) {
        if (b.texinfo[f.texinfo].flags & TEX_SPECIAL) {
            special++;
            EXPECT_EQ(f.lightofs, -1);
            EXPECT_EQ(NumStyles(f), 0);
        } else {
            lit += f.lightofs >= 0;
        }
    }
    EXPECT_GT(special, 0);
    EXPECT_GT(lit, 0);

    // --no-light, and a map without lights, leave the level full bright.
    bspview_t off, none;
    lightrun_t r = Compile("pooloff", LightTest_ReadText(light_data + "pool.map") + Light(0, 0, 96),
                           off, "--no-light");
    Compile("box", LightTest_ReadText(light_data + "box.map"), none);
    for (const bspview_t *v : {&off, &none}) {
        EXPECT_EQ(v->lighting_bytes, 0);
        for (const dface_t &f : v->faces) {
            EXPECT_EQ(f.lightofs, -1);
            EXPECT_EQ(NumStyles(f), 0);
        }
    }
}

TEST_F(LightTest, TheSameOnAnyThreadCount) {
    std::string text = LightTest_ReadText(light_data + "lit.map");
    bspview_t one, many;
    Compile("lit1", text, one, "-j 1");
    Compile("lit7", text, many, "-j 7");
    EXPECT_GT(one.lighting_bytes, 0);
    EXPECT_EQ(one.data, many.data);
}

TEST_F(LightTest, BadLightKeysAreErrorsAtTheEntity) {
    struct badcase_t {
        const char *keys, *message;
    } cases[] = {
        {"\"light\" \"bright\"\n", "\"light\" must be a number, not \"bright\""},
        {"\"style\" \"64\"\n", "\"style\" must be a whole number from 0 to 63, not \"64\""},
        {"\"style\" \"2.5\"\n", "\"style\" must be a whole number from 0 to 63, not \"2.5\""},
        {"\"wait\" \"-1\"\n", "\"wait\" must be a number above 0, not \"-1\""},
        {"\"target\" \"t\"\n\"angle\" \"-10\"\n",
         "\"angle\" must be a cone of more than 0 and at most 360 degrees, not \"-10\""},
        {"\"target\" \"t\"\n\"angle\" \"400\"\n", "\"angle\" must be a cone"},
    };
    for (const badcase_t &c : cases) {
        SCOPED_TRACE(c.keys);
        std::string text = Map("", Room(64, 128), "") +
                           "{\n\"classname\" \"info_null\"\n\"targetname\" \"t\"\n\"origin\" "
                           "\"0 0 0\"\n}\n";
        int line = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
        text += Light(0, 0, 64, c.keys);
        std::ofstream(dir + "/bad.map") << text;
        fs::remove(dir + "/bad.bsp");
        lightrun_t r = Run("-q -w " + dir + " " + dir + "/bad.map");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("bad.map:" + std::to_string(line) + ":"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/bad.bsp"));
    }
    // A spotlight whose target is missing shines all around, with a warning.
    bspview_t b;
    lightrun_t r =
        Compile("notarget", Map("", Room(64, 64), Light(0, 0, 32, "\"target\" \"x\"\n")), b);
    EXPECT_NE(r.err.find("warning: light aims at \"x\""), std::string::npos) << r.err;
    EXPECT_GT(b.lighting_bytes, 1);
}

TEST_F(LightTest, LightKeysAsEditorsWriteThemMeanTheDefault) {
    // "wait" "0" and a spotlight "angle" of "0" or "-0" are what editors
    // leave in a field nobody set: each lights exactly as the key left out,
    // with a warning.
    std::string target = "{\n\"classname\" \"info_null\"\n\"targetname\" \"t\"\n\"origin\" "
                         "\"0 0 0\"\n}\n";
    struct {
        const char *keys, *same_as, *warning;
    } cases[] = {
        {"\"wait\" \"0\"\n", "", "\"wait\" \"0\" would never fade"},
        {"\"target\" \"t\"\n\"angle\" \"-0\"\n", "\"target\" \"t\"\n", "lights nothing"},
        {"\"target\" \"t\"\n\"angle\" \"0\"\n", "\"target\" \"t\"\n", "lights nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        bspview_t odd, plain;
        lightrun_t r =
            Compile("oddkeys", Map("", Room(128, 128), Light(0, 0, 96, c.keys) + target), odd);
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        Compile("plainkeys", Map("", Room(128, 128), Light(0, 0, 96, c.same_as) + target), plain);
        EXPECT_EQ(LightingLump(odd), LightingLump(plain));
    }
    // A cone wider than half the sphere lights the walls beside a light that
    // aims at the floor; a narrow one does not.
    std::vector<uint8_t> lumps[2];
    for (int wide = 0; wide < 2; wide++) {
        bspview_t b;
        std::string keys =
            std::string("\"target\" \"t\"\n\"angle\" \"") + (wide ? "300" : "30") + "\"\n";
        lightrun_t r = Compile("cone", Map("", Room(128, 128), Light(0, 0, 96, keys) + target), b);
        EXPECT_EQ(r.err, "");
        facemap_t m = FaceAt(b, {128, 0, 96}, {-1, 0, 0});
        ASSERT_GE(m.face, 0);
        const dface_t &f = b.faces[m.face];
        int sum = 0;
        std::vector<uint8_t> lump = LightingLump(b);
        for (int i = 0; f.lightofs >= 0 && i < m.smax * m.tmax; i++)
            sum += lump.at(f.lightofs + i);
        if (wide) {
            EXPECT_GT(sum, 0) << "a 300-degree cone reaches the wall";
        } else {
            EXPECT_EQ(sum, 0) << "a 30-degree cone does not";
        }
    }
}

// The engine's loader finds every face's maps exactly where the compiler put
// them: back to back, each as long as the loader's own extents make it.
TEST(LightEngine, LevelsLoadWithEverySampleInPlace) {
    tempdir_t base;
    for (const char *name : {"lit", "tworooms"}) {
        SCOPED_TRACE(name);
        std::string bsp = base / (std::string("zu1/maps/") + name + ".bsp");
        ASSERT_TRUE(Test_CompileLevel(light_data + name + ".map", bsp));
        Test_StartEngine({"-basedir", base.path});
        COM_Init(".");
        R_InitTextures();
        Mod_Init();
        testing::internal::CaptureStderr();
        model_t *m = Mod_ForName((std::string("maps/") + name + ".bsp").c_str(), true);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(m, nullptr);
        ASSERT_GT(m->lightdatasize, 0);
        std::vector<std::pair<long, long>> spans;
        for (int i = 0; i < m->numsurfaces; i++) {
            const msurface_t &s = m->surfaces[i];
            if (s.flags & SURF_DRAWTILED) {
                EXPECT_EQ(s.samples, nullptr);
                continue;
            }
            int styles = 0;
            while (styles < MAXLIGHTMAPS && s.styles[styles] != LIGHTSTYLE_NONE)
                styles++;
            if (!s.samples) {
                EXPECT_EQ(styles, 0);
                continue;
            }
            long size = ((s.extents[0] >> 4) + 1) * ((s.extents[1] >> 4) + 1);
            spans.push_back({s.samples - m->lightdata, styles * size});
        }
        ASSERT_FALSE(spans.empty());
        std::sort(spans.begin(), spans.end());
        long at = 0;
        for (const auto &[ofs, len] : spans) {
            EXPECT_EQ(ofs, at) << "a gap or an overlap before offset " << ofs;
            at = ofs + len;
        }
        EXPECT_EQ(at, m->lightdatasize);
    }
}
