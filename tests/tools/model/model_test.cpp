// End-to-end runs of brask-model: inputs written into a temporary folder,
// compiled by the real binary, and the output read back by a reader of the
// test's own, so a fault in the compiler's writer cannot hide behind the same
// fault in a shared reader.
#include "../../support/sanitizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "anorms.h"
#include "modelfile.h"
#include "toolpalette.h"

namespace {

// Runs the model and sprite compiler as a separate process and checks the files, messages and exit
// statuses it leaves. Each test gets its own scratch folder, writes PNG, OBJ and description files
// there, and calls Run, which hands back the status and the captured output. Built files go
// through ReadMdl or ReadSpr, both working on a cursor_t, and are compared with numbers worked out
// from the inputs. The box fixture is shared by many tests, so a change to its corners, texture
// coordinates or faces also changes expected counts, texels and the line numbers in error
// messages.
const std::string tool = BRASK_BINARY_DIR "/bin/brask-model";

// ---------------------------------------------------------------------------
// Scratch folder, files and tool runs

struct ModelTest : ::testing::Test {
    // Absolute path without a trailing slash. It is placed inside single quotes in shell commands,
    // so it must not contain a quote itself.
    std::string dir;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/brask-model-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes the folder with everything the test and the tool wrote; a failing rm fails the test.
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string Path(const std::string &name) const { return dir + "/" + name; }

    // Writes text by its length, in binary mode, so palettes with zero bytes and patched model
    // files arrive byte for byte.
    void Write(const std::string &name, const std::string &text) const {
        std::ofstream f(Path(name), std::ios::binary);
        f << text;
    }

    bool Exists(const std::string &name) const {
        struct stat st;
        return stat(Path(name).c_str(), &st) == 0;
    }

    // A file that cannot be opened reads as empty. ReadMdl and ReadSpr then refuse it for being
    // shorter than a header, so a missing output shows up as a failed read.
    std::vector<uint8_t> Read(const std::string &name) const {
        std::ifstream f(Path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    struct run_t {
        // Exit status: the tests expect 0 for success, 1 for a refused input and 2 for a
        // command-line mistake.
        int status;
        std::string out, err;
    };

    // Runs the tool in the scratch folder with the given arguments.
    run_t Run(const std::string &args) const {
        std::string cmd = "cd '" + dir + "' && '" + tool + "' " + args + " >'" + dir +
                          "/.out' 2>'" + dir + "/.err'";
        int rc = std::system(cmd.c_str());
        run_t r;
        // rc describes the shell, whose exit status is that of the tool or of a failed cd. If the
        // shell did not exit normally the status becomes -1, which equals none of the statuses the
        // tests expect.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        std::vector<uint8_t> o = Read(".out"), e = Read(".err");
        r.out.assign(o.begin(), o.end());
        r.err.assign(e.begin(), e.end());
        // A sanitizer report also ends the run with status 1; never let it
        // pass for a refused input.
        Test_CheckSanitizer(cmd, r.status, r.err + r.out);
        return r;
    }

    // An indexed PNG: pixels are palette indices, in the game's palette or,
    // with grey, in a grey ramp.
    void WriteIndexedPng(const std::string &name, int w, int h, const std::vector<uint8_t> &pixels,
                         bool grey = false) const {
        // The grey type is only a marker passed to WritePng; the file on disk is a palette PNG in
        // both cases.
        WritePng(name, w, h, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE, pixels);
    }
    void WriteRgbaPng(const std::string &name, int w, int h,
                      const std::vector<uint8_t> &rgba) const {
        // Takes four bytes a pixel, in the order red, green, blue, alpha.
        WritePng(name, w, h, PNG_COLOR_TYPE_RGBA, rgba);
    }

    // PNG_COLOR_TYPE_GRAY stands for indices in a grey ramp.
    void WritePng(const std::string &name, int w, int h, int type,
                  const std::vector<uint8_t> &pixels) const {
        // Builds the 256 colours first and then picks the PNG type to store. For RGBA pictures the
        // colours are built as well but go unused, since WritePngFile stores a palette only for
        // the palette type.
        const bool grey = type == PNG_COLOR_TYPE_GRAY;
        std::vector<png_color> pal(256);
        const uint8_t *game = Palette_Game();
        for (int i = 0; i < 256; i++)
            pal[size_t(i)] = grey ? png_color{png_byte(i), png_byte(i), png_byte(i)}
                                  : png_color{game[i * 3], game[i * 3 + 1], game[i * 3 + 2]};
        // Grey becomes a palette type here, so the tool meets an indexed picture whose colour i is
        // (i, i, i), not a grey-scale PNG.
        WritePngFile(name, w, h, grey ? PNG_COLOR_TYPE_PALETTE : type, pal.data(), pixels);
    }

    // Writes 8-bit rows without interlacing. The pixels must hold w * h bytes for the palette type
    // and w * h * 4 for RGBA, and pal must have 256 entries when the type is palette.
    void WritePngFile(const std::string &name, int w, int h, int pngtype, const png_color *pal,
                      const std::vector<uint8_t> &pixels) const {
        FILE *f = std::fopen(Path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports an error by jumping back to this point. The branch then releases the
        // structures and the file before it fails the test; f, png and info are set before setjmp,
        // so they are still valid here. FAIL returns from this helper only, and the calling test
        // goes on.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            FAIL() << "libpng could not write " << name;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, pngtype, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (pngtype == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE(png, info, const_cast<png_color *>(pal), 256);
        png_write_info(png, info);
        // Bytes per pixel, used to step from row to row: a 64 x 32 indexed picture has rows of 64
        // bytes, an 8 x 2 RGBA picture rows of 32.
        size_t bpp = pngtype == PNG_COLOR_TYPE_PALETTE ? 1 : 4;
        for (int y = 0; y < h; y++)
            png_write_row(png, pixels.data() + size_t(y) * size_t(w) * bpp);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }

    // A skin of the given size whose pixel (x, y) is (x + 3y) & 0x7F.
    std::vector<uint8_t> SkinPixels(int w, int h) const {
        // Stored row by row from the top. Pixel (1, 2) is 1 + 6 = 7; a step right adds 1 and a
        // step down adds 3, so a picture shifted by one column or one row no longer compares
        // equal. The mask keeps the indices below 128.
        std::vector<uint8_t> px(size_t(w) * size_t(h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                px[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x + 3 * y) & 0x7F);
        return px;
    }
};

// ---------------------------------------------------------------------------
// The test's own reader of both formats

struct cursor_t {
    // Held by reference, so the buffer must outlive the cursor. The readers take it as a
    // parameter, which keeps a temporary from Read alive for the whole call.
    const std::vector<uint8_t> &b;
    size_t pos = 0;
    // Set by a read that would pass the end and never cleared. Such a read returns zeros or an
    // empty vector and leaves pos where it was, so callers can read on and test this once at the
    // end.
    bool bad = false;
    int32_t i32() {
        if (pos + 4 > b.size()) {
            bad = true;
            return 0;
        }
        int32_t v;
        // Copied and not cast, because pos need not be a multiple of 4. In the two-entry sprite
        // test the 21 pixels of the 3 x 7 picture end at byte 129, where the next frame's integers
        // begin.
        std::memcpy(&v, &b[pos], 4);
        pos += 4;
        return v;
    }
    // Takes the same four bytes as i32 and reinterprets their bits; past the end the zero bits
    // give 0.0.
    float f32() {
        int32_t i = i32();
        float f;
        std::memcpy(&f, &i, 4);
        return f;
    }
    // A packed vertex takes four bytes: three coordinates of one byte each and a normal index.
    // Bounding box corners are stored in the same form.
    trivertx_t vert() {
        trivertx_t t{};
        if (pos + 4 > b.size()) {
            bad = true;
            return t;
        }
        std::memcpy(&t, &b[pos], 4);
        pos += 4;
        return t;
    }
    // Returns n bytes or nothing at all, so a short picture shows as an empty vector as well as
    // through bad.
    std::vector<uint8_t> bytes(size_t n) {
        if (pos + n > b.size()) {
            bad = true;
            return {};
        }
        std::vector<uint8_t> v(b.begin() + long(pos), b.begin() + long(pos + n));
        pos += n;
        return v;
    }
};

struct mdlpose_t {
    // Corners of this pose's own bounding box, in packed units; scale and origin of the model turn
    // them into positions.
    trivertx_t lo, hi;
    std::string name;
    // One entry per model vertex, in the same order as mdl_t::st, so a triangle's index serves
    // both.
    std::vector<trivertx_t> v;
};
struct mdlframe_t {
    // Zero means a single pose: poses then has one entry, intervals is empty and lo and hi stay
    // zero. Other values mean a group, which fills all of them.
    int type;
    trivertx_t lo{}, hi{};
    // End times counted from the start of the group, not durations: three poses of 0.1 seconds are
    // stored as 0.1, 0.2, 0.3.
    std::vector<float> intervals;
    std::vector<mdlpose_t> poses;
};
struct mdlskin_t {
    int type;
    std::vector<float> intervals;
    // One picture for a single skin, several for a group, each of skinwidth * skinheight palette
    // indices.
    std::vector<std::vector<uint8_t>> pixels;
};
struct mdl_t {
    // Four characters without a terminating zero, so comparisons must pass the length.
    char ident[4];
    int version;
    float scale[3], origin[3], radius, eye[3];
    int numskins, skinwidth, skinheight, numverts, numtris, numframes, synctype, flags;
    float size;
    std::vector<mdlskin_t> skins;
    std::vector<stvert_t> st;
    std::vector<dtriangle_t> tris;
    std::vector<mdlframe_t> frames;

    // Unpacked position of vertex i in a pose.
    void Unpack(const mdlpose_t &p, int i, float out[3]) const {
        // A packed byte counts steps of scale from origin. With z running from 0 to 28 a step is
        // 28 / 255, about 0.11, so height 24 is stored as 219 and comes back as about 24.05.
        for (int k = 0; k < 3; k++)
            out[k] = p.v[size_t(i)].v[k] * scale[k] + origin[k];
    }
};

// Fills m in file order: header, skins, texture coordinates, triangles, frames. The lists are
// appended to, so m must be a fresh object. The result is true only if no read ran past the end
// and no byte is left over.
bool ReadMdl(const std::vector<uint8_t> &b, mdl_t &m) {
    cursor_t c{b};
    // The header takes 84 bytes: 4 of identifier, 4 of version, 40 for the ten floats from scale
    // to eye, 32 for eight integers and 4 for size. Checking that first lets the header be read
    // without testing each field.
    if (b.size() < 84)
        return false;
    std::memcpy(m.ident, b.data(), 4);
    c.pos = 4;
    m.version = c.i32();
    for (float &f : m.scale)
        f = c.f32();
    for (float &f : m.origin)
        f = c.f32();
    m.radius = c.f32();
    for (float &f : m.eye)
        f = c.f32();
    m.numskins = c.i32();
    m.skinwidth = c.i32();
    m.skinheight = c.i32();
    m.numverts = c.i32();
    m.numtris = c.i32();
    m.numframes = c.i32();
    m.synctype = c.i32();
    m.flags = c.i32();
    m.size = c.f32();
    // The counts come from the file and drive the loops below. The loops over vertices and
    // triangles do not look at c.bad, so these limits are what bounds them when a count is wrong.
    if (m.numskins < 0 || m.numskins > 32 || m.numverts < 0 || m.numverts > 4096 || m.numtris < 0 ||
        m.numtris > 4096 || m.numframes < 0 || m.numframes > 1024)
        return false;
    size_t skin = size_t(m.skinwidth) * size_t(m.skinheight);
    for (int i = 0; i < m.numskins && !c.bad; i++) {
        mdlskin_t s;
        // A single skin has its picture directly after the type. A group has a count, then the end
        // times of its pictures together, then the pictures.
        s.type = c.i32();
        int n = 1;
        if (s.type != 0) {
            n = c.i32();
            if (n < 1 || n > 64)
                return false;
            for (int j = 0; j < n; j++)
                s.intervals.push_back(c.f32());
        }
        for (int j = 0; j < n; j++)
            s.pixels.push_back(c.bytes(skin));
        m.skins.push_back(s);
    }
    for (int i = 0; i < m.numverts; i++) {
        stvert_t s;
        s.onseam = c.i32();
        s.s = c.i32();
        s.t = c.i32();
        m.st.push_back(s);
    }
    for (int i = 0; i < m.numtris; i++) {
        // The indices are kept as read, without a comparison with numverts; the seam test asserts
        // the range itself before it uses one.
        dtriangle_t t;
        t.facesfront = c.i32();
        for (int &v : t.vertindex)
            v = c.i32();
        m.tris.push_back(t);
    }
    // Reads one pose: box, name, then numverts packed vertices. Single frames and the members of a
    // group share this layout, so both branches below call it.
    auto pose = [&]() {
        mdlpose_t p;
        p.lo = c.vert();
        p.hi = c.vert();
        std::vector<uint8_t> name = c.bytes(16);
        // The name field is 16 bytes and is not relied on to end in a zero; the added one stops
        // the conversion to a string. It also makes a failed read, which returns no bytes, an
        // empty name.
        name.push_back(0);
        p.name = reinterpret_cast<const char *>(name.data());
        for (int i = 0; i < m.numverts; i++)
            p.v.push_back(c.vert());
        return p;
    };
    for (int i = 0; i < m.numframes && !c.bad; i++) {
        mdlframe_t f;
        f.type = c.i32();
        // A single frame is just a pose. A group stores its count, a box around the whole group,
        // the end times and then the poses, so the three steps in the other branch must keep this
        // order.
        if (f.type == 0) {
            f.poses.push_back(pose());
        } else {
            int n = c.i32();
            if (n < 1 || n > 256)
                return false;
            f.lo = c.vert();
            f.hi = c.vert();
            for (int j = 0; j < n; j++)
                f.intervals.push_back(c.f32());
            for (int j = 0; j < n; j++)
                f.poses.push_back(pose());
        }
        m.frames.push_back(f);
    }
    // Requiring the exact end catches a writer that emits too much, or counts in the header that
    // are too low, as well as a file cut short.
    return !c.bad && c.pos == b.size();
}

struct sprframe_t {
    // The origin is the position of the picture's left and top edges relative to the sprite's own
    // point, with y upwards: (-2, 2) puts the left edge 2 to the left and the top edge 2 above.
    int origin[2], width, height;
    std::vector<uint8_t> pixels;
};
struct sprentry_t {
    // Zero for a single picture, anything else for a group with one end time per picture.
    int type;
    std::vector<float> intervals;
    std::vector<sprframe_t> frames;
};
struct spr_t {
    char ident[4];
    int version, type;
    float radius;
    // The width and height here are the largest over the pictures; each sprframe_t carries its own
    // size.
    int width, height, numframes;
    float beamlength;
    int synctype;
    std::vector<sprentry_t> entries;
};

// Same contract as ReadMdl: a fresh object goes in, and true means the file was used up exactly.
// Unlike skins, the pictures have a size each, so every frame reads its own before its pixels.
bool ReadSpr(const std::vector<uint8_t> &b, spr_t &s) {
    cursor_t c{b};
    // Nine fields of four bytes make the 36-byte header.
    if (b.size() < 36)
        return false;
    std::memcpy(s.ident, b.data(), 4);
    c.pos = 4;
    s.version = c.i32();
    s.type = c.i32();
    s.radius = c.f32();
    s.width = c.i32();
    s.height = c.i32();
    s.numframes = c.i32();
    s.beamlength = c.f32();
    s.synctype = c.i32();
    if (s.numframes < 0 || s.numframes > 1024)
        return false;
    auto frame = [&]() {
        sprframe_t f;
        f.origin[0] = c.i32();
        f.origin[1] = c.i32();
        f.width = c.i32();
        f.height = c.i32();
        // Checked before the multiplication, because a negative size would turn into a huge
        // unsigned count. An empty picture counts as a fault too, and setting bad ends the loop
        // over the entries.
        if (f.width > 0 && f.height > 0 && f.width < 4096 && f.height < 4096)
            f.pixels = c.bytes(size_t(f.width) * size_t(f.height));
        else
            c.bad = true;
        return f;
    };
    for (int i = 0; i < s.numframes && !c.bad; i++) {
        sprentry_t e;
        e.type = c.i32();
        int n = 1;
        if (e.type != 0) {
            n = c.i32();
            if (n < 1 || n > 256)
                return false;
            for (int j = 0; j < n; j++)
                e.intervals.push_back(c.f32());
        }
        for (int j = 0; j < n; j++)
            e.frames.push_back(frame());
        s.entries.push_back(e);
    }
    return !c.bad && c.pos == b.size();
}

// ---------------------------------------------------------------------------
// Fixtures

// A box from (-8, -4, 0) to (8, 4, 24), the model origin at its bottom centre.
// Its skin is laid out front and back: the side looking along -y and the
// bottom map into the left half of the skin, the other sides and the top into
// the right half. The -x and +x sides meet the -y side at texels exactly half
// a skin to the right of the -y side's, so the four corners of those two
// vertical edges lie on the seam.
const char box_corners[] = "v -8 -4 0\n"
                           "v 8 -4 0\n"
                           "v 8 4 0\n"
                           "v -8 4 0\n"
                           "v -8 -4 24\n"
                           "v 8 -4 24\n"
                           "v 8 4 24\n"
                           "v -8 4 24\n";

// The numbers at the right are what the faces refer to after the slash, counted from 1. Moving a
// coordinate also means updating the texel tables below and, for the seam corners, keeping the
// distance of exactly 0.5 in u.
const char box_uvs[] = "vt 0 0\n"        // 1  -y side
                       "vt 0.25 0\n"     // 2
                       "vt 0.25 1\n"     // 3
                       "vt 0 1\n"        // 4
                       "vt 0.75 0\n"     // 5  +x side, from 2 moved by half the skin
                       "vt 0.875 0\n"    // 6
                       "vt 0.875 1\n"    // 7
                       "vt 0.75 1\n"     // 8  from 3 moved
                       "vt 0.5 0\n"      // 9  -x side, from 1 moved
                       "vt 0.625 0\n"    // 10
                       "vt 0.625 1\n"    // 11
                       "vt 0.5 1\n"      // 12 from 4 moved
                       "vt 0.9 0.5\n"    // 13 top
                       "vt 0.125 0.5\n"; // 14 bottom

// Texels of the uvs above on a 64 x 32 skin (t runs down from the top row).
const int box_texel_s[14] = {0, 16, 16, 0, 48, 56, 56, 48, 32, 40, 40, 32, 57, 8};
// Entry i belongs to uv i + 1. The row is (1 - v) * 32, so 0.5 gives 16, and v = 0 would give 32,
// one past the last row, and is held at 31. In s, 0.9 * 64 = 57.6 is cut down to 57.
const int box_texel_t[14] = {31, 31, 0, 0, 31, 31, 0, 0, 31, 31, 0, 0, 16, 16};

// Faces wound counter-clockwise seen from outside.
const char box_faces[] = "f 1/1 2/2 6/3 5/4\n"      // -y: front
                         "f 2/5 3/6 7/7 6/8\n"      // +x: back, seam at 2 and 6
                         "f 4/10 1/9 5/12 8/11\n"   // -x: back, seam at 1 and 5
                         "f 3/6 4/10 8/11 7/7\n"    // +y: back
                         "f 5/13 6/13 7/13 8/13\n"  // top: back
                         "f 1/14 4/14 3/14 2/14\n"; // bottom: front

// Returns the eight corners as OBJ text, raised by lift, without texture coordinates or faces.
// With a name, an object line comes first; without one the mesh has no object name and the tool
// falls back on the file's.
std::string BoxObj(float lift = 0, const std::string &name = "") {
    std::ostringstream s;
    if (!name.empty())
        s << "o " << name << "\n";
    std::istringstream corners(box_corners);
    std::string line;
    while (std::getline(corners, line)) {
        float x, y, z;
        std::sscanf(line.c_str(), "v %f %f %f", &x, &y, &z);
        s << "v " << x << " " << y << " " << z + lift << "\n";
    }
    return s.str();
}

// Four objects in one file, of which only the first has faces. OBJ numbers vertices through the
// whole file, so the faces' 1 to 8 mean the corners of 'stand'; the other three supply moved
// corners in the same order and take the faces over from it.
std::string BoxAnimation() {
    return BoxObj(0, "stand") + box_uvs + box_faces + BoxObj(2, "bob1") + BoxObj(4, "bob2") +
           BoxObj(2, "bob3");
}

// Gives (b - a) x (c - a), which points to the side from which a, b, c run counter-clockwise. It
// is not normalised; the caller uses only the sign of a dot product with it.
void Cross(const float a[3], const float b[3], const float c[3], float n[3]) {
    float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
}

// ---------------------------------------------------------------------------
// Alias models

TEST_F(ModelTest, BoxWithFramesAndGroupReadsBack) {
    WriteIndexedPng("box.png", 64, 32, SkinPixels(64, 32));
    Write("box.obj", BoxAnimation());
    Write("box.txt", "alias\n"
                     "flags rotate gib\n"
                     "sync random\n"
                     "eye 0 0 20\n"
                     "skin box.png\n"
                     "frame box.obj stand\n"
                     "group 0.1\n"
                     "  frame box.obj bob1\n"
                     "  frame box.obj bob2\n"
                     "  frame box.obj bob3\n"
                     "end\n");
    // The test makes no progs folder, so reading the result back also shows that the tool creates
    // missing folders of the output path.
    run_t r = Run("-o progs/box.mdl box.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("progs/box.mdl"), std::string::npos);

    mdl_t m;
    ASSERT_TRUE(ReadMdl(Read("progs/box.mdl"), m));
    EXPECT_EQ(std::string(m.ident, 4), "ZUPO");
    EXPECT_EQ(m.version, 6);
    EXPECT_EQ(m.numskins, 1);
    EXPECT_EQ(m.skinwidth, 64);
    EXPECT_EQ(m.skinheight, 32);
    // Six four-sided faces, each split into two triangles.
    EXPECT_EQ(m.numtris, 12);
    // A group counts as one frame, so four poses make two frames here.
    EXPECT_EQ(m.numframes, 2);
    EXPECT_EQ(m.synctype, ST_RAND);
    EXPECT_EQ(m.flags, MF_ROTATE | MF_GIB);
    EXPECT_FLOAT_EQ(m.eye[2], 20);
    EXPECT_EQ(m.skins[0].type, 0);
    EXPECT_EQ(m.skins[0].pixels[0], SkinPixels(64, 32));

    // Frames: one single, one group of three with end times 0.1, 0.2, 0.3.
    ASSERT_EQ(m.frames.size(), 2u);
    EXPECT_EQ(m.frames[0].type, 0);
    EXPECT_EQ(m.frames[0].poses[0].name, "stand");
    ASSERT_NE(m.frames[1].type, 0);
    ASSERT_EQ(m.frames[1].poses.size(), 3u);
    EXPECT_EQ(m.frames[1].poses[0].name, "bob1");
    EXPECT_EQ(m.frames[1].poses[2].name, "bob3");
    ASSERT_EQ(m.frames[1].intervals.size(), 3u);
    EXPECT_FLOAT_EQ(m.frames[1].intervals[0], 0.1f);
    EXPECT_FLOAT_EQ(m.frames[1].intervals[2], 0.3f);

    // The box of all poses spans z from 0 to 28; every pose comes back within
    // half a packing step of its source.
    EXPECT_NEAR(m.origin[0], -8, 1e-4);
    EXPECT_NEAR(m.origin[2], 0, 1e-4);
    // 255 is the largest packed value, so origin + 255 * scale is the top of the range: the 24
    // units of the box plus the 4 that 'bob2' is raised.
    EXPECT_NEAR(m.origin[2] + 255 * m.scale[2], 28, 1e-3);
    // The farthest point from the model origin is a top corner of 'bob2' at (8, 4, 28), which is
    // sqrt(864), about 29.4, away.
    EXPECT_NEAR(m.radius, std::sqrt(8 * 8 + 4 * 4 + 28 * 28), 0.2);
    // Height of the box in each pose, in the order of the pointers below: 'stand', 'bob1', 'bob2',
    // 'bob3'.
    const float lift[4] = {0, 2, 4, 2};
    const mdlpose_t *poses[4] = {&m.frames[0].poses[0], &m.frames[1].poses[0],
                                 &m.frames[1].poses[1], &m.frames[1].poses[2]};
    for (int p = 0; p < 4; p++) {
        // Starts inside out, so the first vertex sets both ends.
        float lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        for (int i = 0; i < m.numverts; i++) {
            float v[3];
            m.Unpack(*poses[p], i, v);
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
            // Each vertex is a box corner, and its normal points away from the
            // box's centre.
            float c[3] = {v[0], v[1], v[2] - 12 - lift[p]};
            // With c measured from the box's centre, each corner has the same absolute
            // coordinates. The tolerance is one packing step of that axis: 16 / 255, about 0.06,
            // in x and 28 / 255, about 0.11, in z.
            EXPECT_NEAR(std::fabs(c[0]), 8, m.scale[0]);
            EXPECT_NEAR(std::fabs(c[1]), 4, m.scale[1]);
            EXPECT_NEAR(std::fabs(c[2]), 12, m.scale[2]);
            const float *n = r_avertexnormals[poses[p]->v[size_t(i)].lightnormalindex];
            // A positive dot product only asks for a normal within 90 degrees of the corner's
            // direction, which leaves room for rounding to a table entry and for how faces are
            // averaged.
            EXPECT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * c[2], 0) << "vertex " << i;
        }
        EXPECT_NEAR(lo[2], lift[p], m.scale[2]);
        EXPECT_NEAR(hi[2], 24 + lift[p], m.scale[2]);
        // The pose's own box, in packed units.
        EXPECT_NEAR(poses[p]->lo.v[2] * m.scale[2] + m.origin[2], lift[p], m.scale[2]);
        EXPECT_NEAR(poses[p]->hi.v[2] * m.scale[2] + m.origin[2], 24 + lift[p], m.scale[2]);
    }
    // The group's box holds all three of its poses.
    EXPECT_NEAR(m.frames[1].lo.v[2] * m.scale[2] + m.origin[2], 2, m.scale[2]);
    // 'stand' at height 0 is not in the group, so the group's box begins at 2, from 'bob1' and
    // 'bob3', and ends at 24 + 4 = 28, from 'bob2'.
    EXPECT_NEAR(m.frames[1].hi.v[2] * m.scale[2] + m.origin[2], 28, m.scale[2]);

    // Triangles are stored clockwise seen from outside: their normal points in.
    for (const dtriangle_t &t : m.tris) {
        float a[3], b[3], c[3], n[3];
        m.Unpack(m.frames[0].poses[0], t.vertindex[0], a);
        m.Unpack(m.frames[0].poses[0], t.vertindex[1], b);
        m.Unpack(m.frames[0].poses[0], t.vertindex[2], c);
        Cross(a, b, c, n);
        // Centre of the triangle measured from the box's centre, which is at height 12 in 'stand'.
        // This vector points outwards on every side of the box, so a negative dot product means
        // the normal points inwards.
        float mid[3] = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3,
                        (a[2] + b[2] + c[2]) / 3 - 12};
        EXPECT_LT(n[0] * mid[0] + n[1] * mid[1] + n[2] * mid[2], 0);
    }
}

// The seam rule, end to end: the texel each triangle corner ends up with
// after the engine's rule (back-facing triangles move seam vertices by half
// the skin) is the one its OBJ texture coordinate names, and the vertices
// shared across the seam are stored once.
TEST_F(ModelTest, SeamVerticesAreSharedAndMapBackFacesToTheBackHalf) {
    WriteIndexedPng("box.png", 64, 32, SkinPixels(64, 32));
    Write("box.obj", BoxObj() + box_uvs + box_faces);
    run_t r = Run("-o box.mdl --skin box.png box.obj");
    ASSERT_EQ(r.status, 0) << r.err;
    mdl_t m;
    ASSERT_TRUE(ReadMdl(Read("box.mdl"), m));
    // The mesh has no object line, so the frame is named after box.obj.
    EXPECT_EQ(m.frames[0].poses[0].name, "box");

    // Every stored corner, with its effective texel, must be one of the OBJ
    // corners at the same box position.
    std::vector<std::pair<int, int>> objcorners; // position, uv (1-based)
    std::istringstream faces(box_faces);
    for (std::string line; std::getline(faces, line);) {
        // Skips the leading "f ". A word such as "6/3" then gives position 6 and uv 3, since stoi
        // stops at the slash.
        std::istringstream words(line.substr(2));
        for (std::string w; words >> w;)
            objcorners.push_back({std::stoi(w), std::stoi(w.substr(w.find('/') + 1))});
    }
    // Indexed by the OBJ's vertex numbers, which start at 1; row 0 is not used.
    float corner[9][3];
    std::istringstream cs(box_corners);
    for (int i = 1; i <= 8; i++) {
        std::string line;
        std::getline(cs, line);
        std::sscanf(line.c_str(), "v %f %f %f", &corner[i][0], &corner[i][1], &corner[i][2]);
    }
    // How many triangle corners use each stored vertex. Only its size matters below: it equals
    // numverts when no stored vertex goes unused.
    std::map<int, int> seen;
    int half = m.skinwidth / 2;
    for (const dtriangle_t &t : m.tris)
        for (int k = 0; k < 3; k++) {
            int vi = t.vertindex[k];
            ASSERT_TRUE(vi >= 0 && vi < m.numverts);
            const stvert_t &st = m.st[size_t(vi)];
            // Position 2 shows the rule: the front side names texel 16 there and the +x side texel
            // 48. One vertex with s = 16 is stored and marked as on the seam, and a back-facing
            // triangle reads it as 16 + 32 = 48.
            int s = st.s + (!t.facesfront && st.onseam ? half : 0);
            float p[3];
            m.Unpack(m.frames[0].poses[0], vi, p);
            bool found = false;
            for (auto [pos, uv] : objcorners) {
                const float *c = corner[pos];
                // A packing step is at most 24 / 255, about 0.09, so a tolerance of 0.1 absorbs
                // the rounding while the corners, at least 8 apart, cannot be confused.
                bool same = std::fabs(c[0] - p[0]) < 0.1f && std::fabs(c[1] - p[1]) < 0.1f &&
                            std::fabs(c[2] - p[2]) < 0.1f;
                // Position and texel must match the same OBJ corner. Position 2 occurs with uvs 2,
                // 5 and 14, so checking the two separately would let a wrong pairing through.
                found = found || (same && s == box_texel_s[uv - 1] && st.t == box_texel_t[uv - 1]);
            }
            EXPECT_TRUE(found) << "vertex " << vi << " texel " << s << "," << st.t;
            seen[vi]++;
        }
    // Position and texel pairs: 8 in the front half, 12 in the back half, of
    // which the seam folds 4 onto front vertices.
    int onseam = 0;
    for (const stvert_t &st : m.st)
        onseam += st.onseam != 0;
    // The corners at positions 1, 2, 5 and 6, the ends of the two vertical edges of the -y side.
    // That leaves 8 + 12 - 4 = 16 vertices.
    EXPECT_EQ(onseam, 4);
    EXPECT_EQ(m.numverts, 16);
    EXPECT_EQ(int(seen.size()), m.numverts); // no vertex is stored unused
    int front = 0;
    for (const dtriangle_t &t : m.tris)
        front += t.facesfront != 0;
    // Two triangles each for the -y side and the bottom, the two faces laid out in the left half.
    EXPECT_EQ(front, 4);
}

// Three mesh files become three poses of one group. Each file holds one unnamed mesh, so the poses
// are named after the files, and --up y has to turn the meshes back to the engine's axes.
TEST_F(ModelTest, FramesFromSeveralFilesOnTheCommandLine) {
    WriteIndexedPng("skin.png", 64, 32, SkinPixels(64, 32));
    // y-up meshes facing -z: the same box stood on the x-z plane.
    std::string uvfaces = std::string(box_uvs) + box_faces;
    // Writes the box in the mesh's axes: the engine's corner (8, -4, 24) comes out as (4, 24, -8).
    // The lift goes into the mesh's y, which is the engine's z once turned.
    auto yup = [&](float lift) {
        std::ostringstream s;
        // (x, y, z) in the engine's axes is (-y, z, -x) in the mesh's.
        const float c[8][3] = {{-8, -4, 0},  {8, -4, 0},  {8, 4, 0},  {-8, 4, 0},
                               {-8, -4, 24}, {8, -4, 24}, {8, 4, 24}, {-8, 4, 24}};
        for (auto &v : c)
            s << "v " << -v[1] << " " << v[2] + lift << " " << -v[0] << "\n";
        return s.str();
    };
    Write("a.obj", yup(0) + uvfaces);
    Write("b.obj", yup(6)); // later frames may leave out the faces
    Write("c.obj", yup(3) + uvfaces);
    // The files are raised by 0, 6 and 3, so b.obj in the middle sets the top of the packed range.
    run_t r = Run("-o m.mdl --skin skin.png --up y --group 0.25 a.obj b.obj c.obj");
    ASSERT_EQ(r.status, 0) << r.err;
    mdl_t m;
    ASSERT_TRUE(ReadMdl(Read("m.mdl"), m));
    ASSERT_EQ(m.numframes, 1);
    ASSERT_EQ(m.frames[0].poses.size(), 3u);
    EXPECT_EQ(m.frames[0].poses[1].name, "b");
    // The second of three end times, 2 * 0.25.
    EXPECT_FLOAT_EQ(m.frames[0].intervals[1], 0.5f);
    EXPECT_NEAR(m.origin[0], -8, 1e-3);
    EXPECT_NEAR(m.origin[1], -4, 1e-3);
    // The height 24 plus the largest lift, 6. The origin checks above would fail if the axes were
    // swapped or mirrored, since the box is 16 by 8 and stands with its base at 0.
    EXPECT_NEAR(m.origin[2] + 255 * m.scale[2], 30, 1e-3);
    EXPECT_NEAR(m.frames[0].poses[1].lo.v[2] * m.scale[2] + m.origin[2], 6, m.scale[2]);
}

// Each picture colour is slightly off a palette entry, so the tool has to search for the nearest
// one and cannot rely on an exact match.
TEST_F(ModelTest, TrueColourSkinTakesNearestPaletteColour) {
    // Palette: index i is (i, 255 - i, 0); index 255 is never chosen.
    std::string pal;
    for (int i = 0; i < 256; i++)
        pal += {char(i), char(255 - i), char(0)};
    Write("pal.lmp", pal);
    std::vector<uint8_t> rgba;
    const int want[4] = {0, 10, 200, 254};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 8; x++) {
            // The pattern moves by one from row to row, so swapped rows would be noticed: (1, 0)
            // is index 10 and (1, 1) is index 200.
            int i = want[(x + y) & 3];
            // Off by a little from the palette colour.
            rgba.insert(rgba.end(), {uint8_t(i), uint8_t(255 - i), 3, 255});
        }
    // The squared distance to index i is (255 - i)^2 + i^2 + 9. It is smallest at 127 and 128,
    // where both give 32522.
    rgba[0] = 255; // pixel 0 becomes (255, 255, 3): as far from 127 as from 128
    WriteRgbaPng("skin.png", 8, 2, rgba);
    Write("box.obj", BoxObj() + box_uvs + box_faces);
    run_t r = Run("-o box.mdl --palette pal.lmp --skin skin.png box.obj");
    ASSERT_EQ(r.status, 0) << r.err;
    mdl_t m;
    ASSERT_TRUE(ReadMdl(Read("box.mdl"), m));
    const std::vector<uint8_t> &px = m.skins[0].pixels[0];
    ASSERT_EQ(px.size(), 16u);
    EXPECT_EQ(px[0], 127); // of equally near colours, the lowest index
    // Starts at 1 because pixel 0 was replaced above; i % 8 and i / 8 recover x and y.
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(px[size_t(i)], want[(i % 8 + i / 8) & 3]) << i;
}

TEST_F(ModelTest, SkinsAreInTheGamesPaletteByDefault) {
    // True colour: the game's own colours map to their indices, with no
    // palette given.
    const uint8_t *game = Palette_Game();
    const int want[4] = {0, 37, 200, 254};
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16; i++) {
        const int c = want[i % 4];
        rgba.insert(rgba.end(), {game[c * 3], game[c * 3 + 1], game[c * 3 + 2], 255});
    }
    WriteRgbaPng("skin.png", 8, 2, rgba);
    Write("box.obj", BoxObj() + box_uvs + box_faces);
    // With --werror a warning would fail the run, so status 0 also shows that these colours caused
    // none.
    run_t r = Run("--werror -o box.mdl --skin skin.png box.obj");
    ASSERT_EQ(r.status, 0) << r.err;
    mdl_t m;
    ASSERT_TRUE(ReadMdl(Read("box.mdl"), m));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m.skins[0].pixels[0][size_t(i)], want[i % 4]) << i;

    // Indexed in another palette: the indices are kept, with a warning
    // naming the first colour that differs.
    WriteIndexedPng("grey.png", 8, 2, std::vector<uint8_t>(16, 9), true);
    r = Run("-o grey.mdl --skin grey.png box.obj");
    ASSERT_EQ(r.status, 0) << r.err;
    // The picture uses index 9 only, so the count is 1 although the two palettes differ in far
    // more places.
    EXPECT_NE(r.err.find("grey.png: warning: its palette differs from the game's in 1 of the "
                         "colours it uses (index 9 is 9 9 9 there"),
              std::string::npos)
        << r.err;
    mdl_t grey;
    ASSERT_TRUE(ReadMdl(Read("grey.mdl"), grey));
    EXPECT_EQ(grey.skins[0].pixels[0], std::vector<uint8_t>(16, 9));
    // The same picture with warnings as errors: status 1, and no output is left.
    EXPECT_EQ(Run("--werror -o grey2.mdl --skin grey.png box.obj").status, 1);
    EXPECT_FALSE(Exists("grey2.mdl"));
}

TEST_F(ModelTest, SkinGroupsAndDeterministicOutput) {
    WriteIndexedPng("a.png", 64, 32, SkinPixels(64, 32));
    std::vector<uint8_t> other(64 * 32, 7);
    WriteIndexedPng("b.png", 64, 32, other);
    Write("box.obj", BoxObj() + box_uvs + box_faces);
    Write("m.txt", "alias\nskin a.png\nskingroup 0.2 a.png b.png\nframes box.obj\n");
    ASSERT_EQ(Run("-o one.mdl m.txt").status, 0);
    // The second run differs by -q alone; the comparison that follows needs the same bytes, so the
    // quiet option must not reach the file and nothing in it may vary between runs.
    ASSERT_EQ(Run("-q -o two.mdl m.txt").status, 0);
    EXPECT_EQ(Read("one.mdl"), Read("two.mdl"));
    mdl_t m;
    ASSERT_TRUE(ReadMdl(Read("one.mdl"), m));
    ASSERT_EQ(m.numskins, 2);
    EXPECT_EQ(m.skins[0].type, 0);
    EXPECT_NE(m.skins[1].type, 0);
    ASSERT_EQ(m.skins[1].pixels.size(), 2u);
    EXPECT_EQ(m.skins[1].pixels[1], other);
    // Each picture of the group lasts 0.2 seconds, so the second ends at 0.4.
    EXPECT_FLOAT_EQ(m.skins[1].intervals[1], 0.4f);
}

// ---------------------------------------------------------------------------
// Sprites

TEST_F(ModelTest, TwoFrameSpriteWithGroupAndOrigins) {
    // Colour i of this palette is (i, i, i), so a grey value in a picture maps to the index of the
    // same number.
    std::string pal;
    for (int i = 0; i < 256; i++)
        pal += {char(i), char(i), char(i)};
    Write("pal.lmp", pal);
    // A 5 x 4 true-colour picture: clear pixels on the diagonal.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            rgba.insert(rgba.end(), {uint8_t(40 * x), uint8_t(40 * x), uint8_t(40 * x),
                                     uint8_t(x == y ? 0 : 255)});
    WriteRgbaPng("a.png", 5, 4, rgba);
    // All 9 except the first pixel, which is 255, the index the sprite gives clear pixels.
    // Comparing with this vector later shows that an indexed picture is copied without a colour
    // search.
    std::vector<uint8_t> idx(3 * 7, 9);
    idx[0] = 255;
    WriteIndexedPng("b.png", 3, 7, idx);
    Write("s.txt", "sprite\n"
                   "orientation oriented\n"
                   "palette pal.lmp\n"
                   "beamlength 12\n"
                   "frame a.png\n"
                   "group 0.1\n"
                   "  frame b.png origin -1 6\n"
                   "  frame a.png duration 0.3\n"
                   "end\n");
    run_t r = Run("-o s.spr s.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    spr_t s;
    ASSERT_TRUE(ReadSpr(Read("s.spr"), s));
    EXPECT_EQ(std::string(s.ident, 4), "ZUSP");
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.type, SPR_ORIENTED);
    // Width and height are maxima taken separately: 5 from a.png, which is 5 x 4, and 7 from
    // b.png, which is 3 x 7.
    EXPECT_EQ(s.width, 5);
    EXPECT_EQ(s.height, 7);
    EXPECT_EQ(s.numframes, 2);
    EXPECT_FLOAT_EQ(s.beamlength, 12);
    // b.png's origin (-1, 6) reaches 2 right and 6 up: the farthest corner.
    EXPECT_NEAR(s.radius, std::sqrt(2.0f * 2 + 6 * 6), 1e-4);

    const sprframe_t &a = s.entries[0].frames[0];
    EXPECT_EQ(s.entries[0].type, 0);
    // Half of 5 is cut to 2, so the picture runs from -2 to 3 across, and from 2 down to -2.
    EXPECT_EQ(a.origin[0], -2); // centred by default
    EXPECT_EQ(a.origin[1], 2);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(a.pixels[size_t(y * 5 + x)], x == y ? 255 : 40 * x);
    const sprentry_t &g = s.entries[1];
    EXPECT_NE(g.type, 0);
    ASSERT_EQ(g.frames.size(), 2u);
    EXPECT_EQ(g.frames[0].origin[0], -1);
    EXPECT_EQ(g.frames[0].origin[1], 6);
    EXPECT_EQ(g.frames[0].pixels, idx); // indexed pictures keep their indices
    ASSERT_EQ(g.intervals.size(), 2u);
    EXPECT_FLOAT_EQ(g.intervals[0], 0.1f);
    // The frame's own duration of 0.3 replaces the group's 0.1, and the end time is the sum 0.1 +
    // 0.3.
    EXPECT_FLOAT_EQ(g.intervals[1], 0.4f);
}

TEST_F(ModelTest, DumpListsModelsAndRefusesBrokenFiles) {
    WriteIndexedPng("box.png", 64, 32, SkinPixels(64, 32));
    Write("box.obj", BoxAnimation());
    ASSERT_EQ(Run("-o box.mdl --skin box.png --flags rotate box.obj").status, 0);
    WriteIndexedPng("p.png", 4, 4, std::vector<uint8_t>(16, 1));
    // The same picture given twice makes a sprite of two frames, 4 x 4 with the centred origin
    // (-2, 2).
    ASSERT_EQ(Run("-o p.spr p.png p.png").status, 0);

    run_t r = Run("--dump box.mdl p.spr");
    ASSERT_EQ(r.status, 0) << r.err;
    // Without a group the four objects become four single frames, hence 4 frames with 4 poses.
    for (const char *want :
         {"alias model, version 6", "rotate", "12 (4 facing front, 8 back)", "4 (4 poses)", "stand",
          "bob3", "sprite, version 1", "4 x 4, origin -2 2"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;

    // Cut short, a vertex index beyond the vertices, a foreign file.
    std::vector<uint8_t> mdl = Read("box.mdl");
    // The file ends with the last pose's 16 vertices of four bytes, 64 in all, so dropping 10
    // bytes cuts into that pose and leaves everything before it whole.
    Write("short.mdl", std::string(mdl.begin(), mdl.begin() + long(mdl.size()) - 10));
    mdl_t m;
    ASSERT_TRUE(ReadMdl(mdl, m));
    std::vector<uint8_t> bad = mdl;
    // Header, skin type, picture and three integers per vertex: 84 + 4 + 2048 + 16 * 12 = 2328.
    size_t tri0 = 84 + 4 + 64 * 32 + size_t(m.numverts) * 12; // after the skin and texcoords
    // The first four bytes of a triangle are its facing flag, so this is the lowest byte of its
    // first vertex index. The stored index is below 16, its other bytes are zero, and the result
    // is exactly 200.
    bad[tri0 + 4] = 200;
    Write("badindex.mdl", std::string(bad.begin(), bad.end()));
    Write("text.mdl", "hello, world");
    struct {
        const char *file, *message;
    } cases[] = {
        {"short.mdl", "short.mdl: error: the file ends inside a frame"},
        {"badindex.mdl", "badindex.mdl: error: triangle 0 uses vertex 200 of 16"},
        {"text.mdl", "text.mdl: error: neither an alias model nor a sprite"},
    };
    for (auto &c : cases) {
        run_t d = Run(std::string("--dump ") + c.file);
        EXPECT_EQ(d.status, 1) << c.file;
        EXPECT_NE(d.err.find(c.message), std::string::npos) << d.err;
    }
}

// ---------------------------------------------------------------------------
// Refused inputs: a clear message, a failing status, and no output

struct badcase_t {
    const char *what;
    std::map<std::string, std::string> files; // name -> text
    const char *args;
    // Text that must occur somewhere in the error output. Places are given as file:line:column,
    // both counted from 1: in "f 1/1 2/1 3/1" the 3 stands in column 11.
    const char *message;
};

TEST_F(ModelTest, MalformedInputsAreRefusedWithoutOutput) {
    std::string box = BoxObj() + box_uvs + box_faces;
    std::string many; // 1100 vertices in a strip of 1098 triangles
    for (int i = 0; i < 1100; i++)
        many += "v " + std::to_string(i) + " " + std::to_string(i % 2) + " 0\nvt 0.1 0.1\n";
    // Faces i, i + 1, i + 2 for i from 1 to 1098. Together they use all 1100 vertices, so none can
    // be left out of the count.
    for (int i = 1; i + 2 <= 1100; i++)
        many += "f " + std::to_string(i) + "/1 " + std::to_string(i + 1) + "/1 " +
                std::to_string(i + 2) + "/1\n";
    // The box itself is one pose and each of the 256 named objects adds another, 257 in all, one
    // over the limit.
    std::string poses = box;
    for (int i = 0; i < 256; i++)
        poses += "o p" + std::to_string(i) + "\n" + BoxObj();
    const badcase_t cases[] = {
        {"face names a missing vertex",
         {{"m.obj", "v 0 0 0\nv 1 0 0\nvt 0 0\nf 1/1 2/1 3/1\n"}},
         "-o out.mdl --skin skin.png m.obj",
         "m.obj:4:11: error: '3' names no vertex (2 defined so far)"},
        {"texture coordinate far outside the skin",
         {{"m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 0 18000000\nvt 1 0\nf 1/1 2/2 3/3\n"}},
         "-o out.mdl --skin skin.png m.obj",
         "m.obj:5:6: error: texture coordinate 1.8e+07 is far outside the skin (0 to 1)"},
        {"face without texture coordinates",
         {{"m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}},
         "-o out.mdl --skin skin.png m.obj",
         "m.obj:4:1: error: face has no texture coordinates"},
        {"frames with other vertex counts",
         {{"a.obj", box}, {"b.obj", "v 0 0 0\n"}},
         "-o out.mdl --skin skin.png a.obj b.obj",
         "frame 'b' has 1 vertices but frame 'a' has 8"},
        {"frames with other faces",
         {{"a.obj", box}, {"b.obj", BoxObj() + box_uvs + "f 1/1 2/2 3/3\n"}},
         "-o out.mdl --skin skin.png a.obj b.obj",
         "b.obj:23:1: error: frame 'b' has other faces than frame 'a'"},
        {"skins of two sizes",
         {{"m.obj", box}},
         "-o out.mdl --skin skin.png --skin small.png m.obj",
         "small.png: error: skin is 4 x 4 but the first skin is 64 x 32"},
        {"skin too tall",
         {{"m.obj", box}},
         "-o out.mdl --skin tall.png m.obj",
         "tall.png: error: skin is 4 x 481; skins are at most 640 x 480"},
        {"skin pixel count",
         {{"m.obj", box}},
         "-o out.mdl --skin odd.png m.obj",
         "odd.png: error: skin is 3 x 5; its pixel count must be a multiple of 4"},
        {"palette of the wrong size",
         {{"m.obj", box}, {"pal.lmp", "short"}},
         "-o out.mdl --palette pal.lmp --skin rgb.png m.obj",
         "pal.lmp: error: a palette is 768 bytes"},
        {"skin that is no PNG",
         {{"m.obj", box}, {"fake.png", "GIF89a"}},
         "-o out.mdl --skin fake.png m.obj",
         "fake.png: error: not a PNG file"},
        {"no skin",
         {{"m.obj", box}},
         "-o out.mdl m.obj",
         "error: an alias model needs at least one skin"},
        {"too many vertices",
         {{"m.obj", many}},
         "-o out.mdl --skin skin.png m.obj",
         "the model needs 1100 vertices"},
        {"too many poses",
         {{"m.obj", poses}},
         "-o out.mdl --skin skin.png m.obj",
         "the frames hold 257 poses; a model has at most 256"},
        {"frame name too long",
         {{"m.obj", "o a_very_long_frame_name\n" + box}},
         "-o out.mdl --skin skin.png m.obj",
         "m.obj:1:1: error: frame name 'a_very_long_frame_name' is longer than 15 characters"},
        {"description without a kind",
         {{"d.txt", "skin skin.png\n"}},
         "-o out.mdl d.txt",
         "d.txt:1:1: error: a description starts with 'alias' or 'sprite'"},
        {"unknown statement",
         {{"d.txt", "alias\nskin skin.png\n  colour red\n"}},
         "-o out.mdl d.txt",
         "d.txt:3:3: error: unknown statement 'colour'"},
        {"group interval zero",
         {{"d.txt", "alias\nskin skin.png\ngroup 0\nframes m.obj\nend\n"}, {"m.obj", box}},
         "-o out.mdl d.txt",
         "d.txt:3:7: error: the interval must be a number of seconds above 0"},
        {"group left open",
         {{"d.txt", "alias\nskin skin.png\ngroup 0.1\nframes m.obj\n"}, {"m.obj", box}},
         "-o out.mdl d.txt",
         "d.txt:3:1: error: the group is not closed with 'end'"},
        {"missing object",
         {{"d.txt", "alias\nskin skin.png\nframe m.obj walk\n"}, {"m.obj", "o stand\n" + box}},
         "-o out.mdl d.txt",
         "d.txt:3:1: error: m.obj has no object 'walk' (stand)"},
        {"missing mesh file", {}, "-o out.mdl --skin skin.png gone.obj", "gone.obj: error:"},
        {"sprite frame of an unreadable picture",
         {{"fake.png", "not a picture"}},
         "-o out.spr fake.png",
         "fake.png: error: not a PNG file"},
        {"duration outside a group",
         {{"d.txt", "sprite\nframe skin.png duration 1\n"}},
         "-o out.spr d.txt",
         "d.txt:2:16: error: only frames of a group have a duration"},
        {"warning as error",
         {{"m.obj", box + "l 1 2\n"}},
         "--werror -o out.mdl --skin skin.png m.obj",
         "m.obj:29:1: error: lines and points are not part of a model"},
    };
    // The cases share one folder, so each starts by emptying it; a leftover mesh or output would
    // otherwise decide the next case.
    for (const badcase_t &c : cases) {
        SCOPED_TRACE(c.what);
        // The star stands outside the quotes so that the shell expands it.
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'/*").c_str()), 0);
        WriteIndexedPng("skin.png", 64, 32, SkinPixels(64, 32));
        WriteIndexedPng("small.png", 4, 4, std::vector<uint8_t>(16, 0));
        // One row over the limit of 480. The 3 x 5 picture below has 15 pixels, which is no
        // multiple of 4, and the true-colour one makes the tool need the palette file.
        WriteIndexedPng("tall.png", 4, 481, std::vector<uint8_t>(4 * 481, 0));
        WriteIndexedPng("odd.png", 3, 5, std::vector<uint8_t>(15, 0));
        WriteRgbaPng("rgb.png", 4, 4, std::vector<uint8_t>(64, 200));
        for (auto &[name, text] : c.files)
            Write(name, text);
        run_t r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Both names are checked because the cases build models as well as sprites.
        EXPECT_FALSE(Exists("out.mdl") || Exists("out.spr"));
    }
}

// A file already at the output path must survive a failed build unchanged, so that a mistake in
// the sources does not cost the last good result.
TEST_F(ModelTest, FailedBuildLeavesAnOldOutputAlone) {
    Write("out.mdl", "old contents");
    Write("m.obj", "v 0 0 0\n");
    // This cannot succeed: none.png does not exist, and the mesh is a lone vertex without faces.
    run_t r = Run("-o out.mdl --skin none.png m.obj");
    EXPECT_EQ(r.status, 1);
    std::vector<uint8_t> old = Read("out.mdl");
    EXPECT_EQ(std::string(old.begin(), old.end()), "old contents");
    // Nor is a temporary file left behind.
    EXPECT_EQ(Run("-q --dump out.mdl").status, 1);
    // Succeeds only if no name in the folder contains "tmp". ls -A lists dot files as well, and it
    // prints bare names, so the /tmp in the folder's own path does not count.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "' | grep tmp)\"").c_str()), 0);
}

TEST_F(ModelTest, CommandLineMistakesExitWithUsage) {
    // The mistakes are in the arguments themselves: nothing at all, an unknown option, a missing
    // value, an unknown flag name, no output, a mesh mixed with a picture, and a sprite option for
    // a model.
    const char *cases[] = {"",
                           "--frobnicate x.obj",
                           "-o",
                           "--flags bogus -o a.mdl x.obj",
                           "x.obj",
                           "-o a.mdl a.obj b.png",
                           "--orientation oriented -o a.mdl x.obj"};
    for (const char *args : cases) {
        run_t r = Run(args);
        // Status 2 separates a wrong command line from a refused input, which ends with 1. None of
        // the named files exist, so a tool that opened them before checking its arguments could
        // end with the wrong status.
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("brask-model --help"), std::string::npos) << args << ": " << r.err;
    }
    // Help that was asked for is a success and goes to standard output, while the hint after a
    // mistake goes to standard error.
    run_t help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: brask-model"), std::string::npos);
}

} // namespace
