// The tests' level reader. It shares only the record layouts with the
// compiler; every rule is checked here from the loader's point of view.
#include "bspcheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

// Check_Load copies a level file into a bspview_t, and everything else reads from that view.
// Check_Problems goes over the records in dependency order, edges before faces and faces before
// the tree, and collects messages instead of stopping at the first. The leaf, hull and trace
// functions answer questions about points and lines by walking the same trees. They index the
// arrays directly, so they expect a view that loaded and whose indices are in range.
constexpr double TRACE_DIST_EPSILON = 0.03125; // how far before a plane a trace stops

// Copies one lump into a vector of records. The lump's range must already have been tested against
// the file size, which Check_Load does first. A length that is not a whole number of records is
// refused: 50 bytes of 20-byte records would leave 10 over.
template <typename T>
static bool Check_Lump(const bspview_t &b, int lump, std::vector<T> &out, std::string &err) {
    const lump_t &l = b.header.lumps[lump];
    if (l.filelen % static_cast<int>(sizeof(T)) != 0) {
        err = "funny lump size in lump " + std::to_string(lump);
        return false;
    }
    out.resize(l.filelen / sizeof(T));
    if (l.filelen)
        std::memcpy(out.data(), b.data.data() + l.fileofs, l.filelen);
    return true;
}

// Returns false with the reason in err at the first structural fault, leaving b partly filled.
// Only sizes and offsets are tested here; whether the indices inside the records make sense is
// left to Check_Problems. Pass a fresh view, because an absent texture's slot is skipped, not
// reset.
bool Check_Load(const std::string &path, bspview_t &b, std::string &err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = "cannot open " + path;
        return false;
    }
    b.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (b.data.size() < sizeof(dheader_t)) {
        err = "shorter than the header";
        return false;
    }
    std::memcpy(&b.header, b.data.data(), sizeof(dheader_t));
    if (b.header.version != BSPVERSION) {
        err = "wrong version " + std::to_string(b.header.version);
        return false;
    }
    // All ranges are tested before any lump is read. Negative values are refused before the casts,
    // which would turn them into huge sizes, and the sum is made in size_t so that two large ints
    // do not overflow. An offset of 100 with a length of 50 needs a file of at least 150 bytes.
    for (int i = 0; i < HEADER_LUMPS; i++) {
        const lump_t &l = b.header.lumps[i];
        if (l.fileofs < 0 || l.filelen < 0 ||
            static_cast<size_t>(l.fileofs) + static_cast<size_t>(l.filelen) > b.data.size()) {
            err = "lump " + std::to_string(i) + " lies outside the file";
            return false;
        }
    }
    std::vector<float> verts;
    if (!Check_Lump(b, LUMP_PLANES, b.planes, err) || !Check_Lump(b, LUMP_NODES, b.nodes, err) ||
        !Check_Lump(b, LUMP_TEXINFO, b.texinfo, err) || !Check_Lump(b, LUMP_FACES, b.faces, err) ||
        !Check_Lump(b, LUMP_CLIPNODES, b.clipnodes, err) ||
        !Check_Lump(b, LUMP_LEAFS, b.leafs, err) ||
        !Check_Lump(b, LUMP_MARKSURFACES, b.marksurfaces, err) ||
        !Check_Lump(b, LUMP_EDGES, b.edges, err) ||
        !Check_Lump(b, LUMP_SURFEDGES, b.surfedges, err) ||
        !Check_Lump(b, LUMP_MODELS, b.models, err))
        return false;
    const lump_t &vl = b.header.lumps[LUMP_VERTEXES];
    // A vertex is three 4-byte floats, copied straight into vec3f, which must therefore be exactly
    // that layout.
    if (vl.filelen % 12) {
        err = "funny lump size in the vertexes";
        return false;
    }
    b.vertexes.resize(vl.filelen / 12);
    std::memcpy(b.vertexes.data(), b.data.data() + vl.fileofs, vl.filelen);

    const lump_t &el = b.header.lumps[LUMP_ENTITIES];
    const char *text = reinterpret_cast<const char *>(b.data.data() + el.fileofs);
    // Kept as a flag because the string made below ends before the zero byte, and Check_Problems
    // still has to report a missing one.
    b.entities_terminated = el.filelen > 0 && text[el.filelen - 1] == '\0';
    b.entities.assign(text, el.filelen > 0 ? std::strlen(text) : 0);
    b.visibility_bytes = b.header.lumps[LUMP_VISIBILITY].filelen;
    b.lighting_bytes = b.header.lumps[LUMP_LIGHTING].filelen;

    const lump_t &tl = b.header.lumps[LUMP_TEXTURES];
    if (tl.filelen > 0) {
        const uint8_t *base = b.data.data() + tl.fileofs;
        // Reads an int at a byte offset within the texture lump. It copies the bytes because the
        // offset need not be aligned, and gives 0 when the four bytes would run past the end, so
        // an empty count reads as no textures.
        auto i32 = [&](size_t at) {
            int32_t v = 0;
            if (at + 4 <= static_cast<size_t>(tl.filelen))
                std::memcpy(&v, base + at, 4);
            return v;
        };
        // The lump opens with a count and that many 4-byte offsets, so three textures need at
        // least 16 bytes.
        int n = i32(0);
        if (n < 0 || 4 + static_cast<size_t>(n) * 4 > static_cast<size_t>(tl.filelen)) {
            err = "texture count out of range";
            return false;
        }
        b.textures.resize(n);
        for (int i = 0; i < n; i++) {
            int32_t ofs = i32(4 + i * 4);
            // An offset of -1 marks a texture that is not in the file. Its slot stays, with
            // present unset, so that texinfo indices still match.
            if (ofs == -1)
                continue;
            if (ofs < 0 ||
                static_cast<size_t>(ofs) + sizeof(miptex_t) > static_cast<size_t>(tl.filelen)) {
                err = "texture " + std::to_string(i) + " lies outside the lump";
                return false;
            }
            miptex_t mt;
            std::memcpy(&mt, base + ofs, sizeof(mt));
            bsptexture_t &t = b.textures[i];
            t.present = true;
            // A name that fills the whole field has no terminating zero, so the length is bounded
            // by the field.
            t.name.assign(mt.name, strnlen(mt.name, MIPTEX_NAME));
            t.width = mt.width;
            t.height = mt.height;
            for (int k = 0; k < MIPLEVELS; k++) {
                t.offsets[k] = mt.offsets[k];
                // Each level halves both sides: for a 64x32 texture, level 2 is 16x8, or 128
                // bytes. The level's offset counts from the texture's own header, so ofs is added
                // before comparing with the lump's length.
                size_t size = static_cast<size_t>(mt.width >> k) * (mt.height >> k);
                if (static_cast<size_t>(ofs) + mt.offsets[k] + size >
                    static_cast<size_t>(tl.filelen)) {
                    err = "mip level of " + t.name + " lies outside the lump";
                    return false;
                }
                t.mips[k].assign(base + ofs + mt.offsets[k], base + ofs + mt.offsets[k] + size);
            }
        }
    }
    return true;
}

// Each surfedge gives just its starting vertex, and the last edge leads back to the first point.
// The sign holds the direction: 7 starts at edges[7].v[0], while -7 runs the same edge backward
// from edges[7].v[1]. Nothing is range checked, so the face and its surfedges must be good.
std::vector<vec3f> Check_FaceVerts(const bspview_t &b, const dface_t &f) {
    std::vector<vec3f> v;
    for (int i = 0; i < f.numedges; i++) {
        int e = b.surfedges[f.firstedge + i];
        int vi = e >= 0 ? b.edges[e].v[0] : b.edges[-e].v[1];
        v.push_back(b.vertexes[vi]);
    }
    return v;
}

// Projects the face onto its two texture axes and widens the range outward to multiples of 16. A
// range of 5 to 40 becomes blocks 0 to 3, so mins is 0 and extents is 48. Using floor rather than
// a plain cast matters below zero: -5 must go to -16, not 0.
void Check_Extents(const bspview_t &b, const dface_t &f, int extents[2], int mins[2]) {
    const texinfo_t &ti = b.texinfo[f.texinfo];
    float lo[2] = {999999, 999999}, hi[2] = {-99999, -99999};
    for (const vec3f &v : Check_FaceVerts(b, f)) {
        for (int j = 0; j < 2; j++) {
            float val =
                v[0] * ti.vecs[j][0] + v[1] * ti.vecs[j][1] + v[2] * ti.vecs[j][2] + ti.vecs[j][3];
            lo[j] = std::min(lo[j], val);
            hi[j] = std::max(hi[j], val);
        }
    }
    for (int j = 0; j < 2; j++) {
        int bmin = static_cast<int>(std::floor(lo[j] / 16));
        int bmax = static_cast<int>(std::ceil(hi[j] / 16));
        mins[j] = bmin * 16;
        extents[j] = (bmax - bmin) * 16;
    }
}

// Null means the index is out of range or the texture is absent from the file. The pointer is into
// b.textures and lasts only as long as that vector is left unchanged.
const bsptexture_t *Check_FaceTexture(const bspview_t &b, const dface_t &f) {
    int m = b.texinfo[f.texinfo].miptex;
    if (m < 0 || m >= static_cast<int>(b.textures.size()) || !b.textures[m].present)
        return nullptr;
    return &b.textures[m];
}

// The contents constants count downward, so each range runs from its larger value to its smaller.
// Values between CONTENTS_SKY and CONTENTS_CURRENT_0 are refused.
static bool Check_ValidContents(int c) {
    return (c <= CONTENTS_EMPTY && c >= CONTENTS_SKY) ||
           (c <= CONTENTS_CURRENT_0 && c >= CONTENTS_CURRENT_DOWN);
}

// Groups textures named '+', a frame character and a common rest, then looks for gaps. Digits
// number the frames of one cycle and the letters A to J those of a second, in either case. With
// "+0fire" and "+2fire" the highest index is 2 and frame 1 is reported missing.
static void Check_Animations(const bspview_t &b, std::vector<std::string> &out) {
    std::vector<bool> done(b.textures.size(), false);
    for (size_t i = 0; i < b.textures.size(); i++) {
        const bsptexture_t &t = b.textures[i];
        if (!t.present || t.name.size() < 2 || t.name[0] != '+' || done[i])
            continue;
        bool have[2][10] = {};
        int maxidx[2] = {-1, -1};
        for (size_t j = i; j < b.textures.size(); j++) {
            const bsptexture_t &o = b.textures[j];
            // Comparing from the third character skips the '+' and the frame, leaving the name
            // that the group shares.
            if (!o.present || o.name.size() < 2 || o.name[0] != '+' ||
                o.name.compare(2, std::string::npos, t.name, 2, std::string::npos) != 0)
                continue;
            // Marks the texture as handled, so the outer loop does not report the same group again
            // from a later frame.
            done[j] = true;
            int key = std::toupper(static_cast<unsigned char>(o.name[1]));
            int cycle, idx;
            if (key >= '0' && key <= '9') {
                cycle = 0;
                idx = key - '0';
            } else if (key >= 'A' && key <= 'J') {
                cycle = 1;
                idx = key - 'A';
            } else {
                out.push_back("Bad animating texture " + t.name);
                break;
            }
            have[cycle][idx] = true;
            maxidx[cycle] = std::max(maxidx[cycle], idx);
        }
        for (int c = 0; c < 2; c++) {
            // The highest frame is known to exist, so the search stops before it. A cycle with no
            // frames has -1 here and is skipped.
            for (int k = 0; k < maxidx[c]; k++) {
                if (!have[c][k])
                    out.push_back("Missing frame " + std::to_string(k) + " of " + t.name);
            }
        }
    }
}

// A face's polygon in doubles, for cutting it down the tree.
using checkpoly_t = std::vector<std::array<double, 3>>;

// Sums the cross products of the triangles fanned out from the first point; half the length of the
// sum is the area. A 4x4 square gives two vectors of length 16, adding to 32, so 16. Fewer than
// three points give 0.
static double Check_PolyArea(const checkpoly_t &w) {
    double n[3] = {0, 0, 0};
    for (size_t i = 2; i < w.size(); i++) {
        double a[3], c[3];
        for (int j = 0; j < 3; j++) {
            a[j] = w[i - 1][j] - w[0][j];
            c[j] = w[i][j] - w[0][j];
        }
        n[0] += a[1] * c[2] - a[2] * c[1];
        n[1] += a[2] * c[0] - a[0] * c[2];
        n[2] += a[0] * c[1] - a[1] * c[0];
    }
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// The part of w at least `inset` in front of the plane (or behind it), cut
// exactly there; a negative inset reaches that far past the plane.
static checkpoly_t Check_Clip(const checkpoly_t &w, const dplane_t &p, bool front, double inset) {
    checkpoly_t out;
    size_t n = w.size();
    std::vector<double> d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = (w[i][0] * p.normal[0] + w[i][1] * p.normal[1] + w[i][2] * p.normal[2] - p.dist) *
                   (front ? 1 : -1) -
               inset;
    // Walks the edges in order, keeping points in front of the cut and adding one where an edge
    // crosses it. The crossing test is strict on both ends, so a point exactly on the cut is kept
    // once and not added again as a crossing.
    for (size_t i = 0; i < n; i++) {
        size_t k = (i + 1) % n;
        if (d[i] >= 0)
            out.push_back(w[i]);
        if ((d[i] > 0 && d[k] < 0) || (d[i] < 0 && d[k] > 0)) {
            // With distances 3 and -1 the cut lies at 3 / 4 = 0.75 of the way to the next point.
            double t = d[i] / (d[i] - d[k]);
            std::array<double, 3> m;
            for (int j = 0; j < 3; j++)
                m[j] = w[i][j] + t * (w[k][j] - w[i][j]);
            out.push_back(m);
        }
    }
    // A remnant of one or two points has no area. Clearing it lets callers take an empty polygon
    // to mean nothing is left.
    if (out.size() < 3)
        out.clear();
    return out;
}

// Every open leaf below `num` that the polygon touches with more than
// min_area square units, each leaf shrunk by inset (grown, when negative).
static void Check_TouchedLeaves(const bspview_t &b, int num, const checkpoly_t &w, double inset,
                                double min_area, std::set<int> &out) {
    if (num < 0) {
        // Negative children stand for leaves: -1 is leaf 0, -2 is leaf 1, and so on.
        int leaf = -1 - num;
        int c = b.leafs[leaf].contents;
        if (c != CONTENTS_SOLID && c != CONTENTS_SKY)
            out.insert(leaf);
        return;
    }
    const dnode_t &n = b.nodes[num];
    for (int side = 0; side < 2; side++) {
        // Both sides are tried at every node. With a positive inset the two pieces leave a gap
        // along the plane, so a polygon lying in the plane goes down neither side; with a negative
        // one they overlap and it goes down both.
        checkpoly_t piece = Check_Clip(w, b.planes[n.planenum], side == 0, inset);
        if (!piece.empty() && Check_PolyArea(piece) > min_area)
            Check_TouchedLeaves(b, n.children[side], piece, inset, min_area, out);
    }
}

// Walks every leaf's boundary through its faces: a leaf that a face touches
// over a visible area must list it, or the face goes undrawn when only that
// leaf is in view (a hole); and a leaf that lists a face must touch it.
static void Check_LeafFaces(const bspview_t &b, std::vector<std::string> &out) {
    const dmodel_t &w = b.models[0];
    // Turns the leaves' surface lists around: for each face, the set of leaves that list it. Leaf
    // 0 is left out, because the world's visible leaves are numbered from 1.
    std::vector<std::set<int>> lists(b.faces.size());
    for (int l = 1; l <= w.visleafs && l < static_cast<int>(b.leafs.size()); l++) {
        const dleaf_t &lf = b.leafs[l];
        for (int k = 0; k < lf.nummarksurfaces; k++)
            lists[b.marksurfaces[lf.firstmarksurface + k]].insert(l);
    }
    std::vector<int> stack{w.headnode[0]};
    int reported = 0;
    while (!stack.empty() && reported < 10) {
        int num = stack.back();
        stack.pop_back();
        if (num < 0)
            continue;
        const dnode_t &n = b.nodes[num];
        stack.push_back(n.children[0]);
        stack.push_back(n.children[1]);
        for (int fi = n.firstface; fi < n.firstface + n.numfaces; fi++) {
            const dface_t &f = b.faces[fi];
            checkpoly_t poly;
            for (const vec3f &v : Check_FaceVerts(b, f))
                poly.push_back({v[0], v[1], v[2]});
            // The face lies in this node's own plane, so clipping against that plane would decide
            // nothing. The walk starts instead at the child on the side the face looks into.
            int child = n.children[f.side ? 1 : 0];
            std::set<int> must, may;
            // The two sets leave a margin for rounding. must holds leaves touched even when shrunk
            // by 0.01, over more than 0.5 square units; may holds those touched at all when grown
            // by 0.1. A leaf in may but not in must can list the face or not without a report.
            Check_TouchedLeaves(b, child, poly, 0.01, 0.5, must);
            Check_TouchedLeaves(b, child, poly, -0.1, 0, may);
            for (int l : must) {
                // The count goes up only on a real mismatch, because && stops before it otherwise.
                // Messages go straight into out, so this limit of ten is what keeps a badly broken
                // level readable.
                if (!lists[fi].count(l) && reported++ < 10)
                    out.push_back("leaf " + std::to_string(l) + " touches face " +
                                  std::to_string(fi) + " but does not list it");
            }
            for (int l : lists[fi]) {
                if (!may.count(l) && reported++ < 10)
                    out.push_back("leaf " + std::to_string(l) + " lists face " +
                                  std::to_string(fi) + ", which does not touch it");
            }
        }
    }
}

// An empty result means every check passed. Messages sent through the lambda stop once out holds
// 50, while Check_Animations and Check_LeafFaces add theirs directly.
std::vector<std::string> Check_Problems(const bspview_t &b) {
    std::vector<std::string> out;
    auto problem = [&](const std::string &s) {
        if (out.size() < 50)
            out.push_back(s);
    };
    int numplanes = static_cast<int>(b.planes.size());
    int numverts = static_cast<int>(b.vertexes.size());
    int numfaces = static_cast<int>(b.faces.size());
    int numleafs = static_cast<int>(b.leafs.size());
    int numnodes = static_cast<int>(b.nodes.size());
    int numclip = static_cast<int>(b.clipnodes.size());

    for (int i = 0; i < numplanes; i++) {
        const dplane_t &p = b.planes[i];
        double len = std::sqrt(p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1] +
                               p.normal[2] * p.normal[2]);
        if (std::fabs(len - 1) > 1e-4)
            problem("plane " + std::to_string(i) + " normal is not unit length");
        if (p.type < 0 || p.type > 5)
            problem("plane " + std::to_string(i) + " has type " + std::to_string(p.type));
        if (p.type < 3 && p.normal[p.type] != 1.0f)
            problem("plane " + std::to_string(i) + " is typed axial but its normal is not +1");
    }
    for (size_t i = 0; i < b.edges.size(); i++) {
        for (int k = 0; k < 2; k++) {
            if (b.edges[i].v[k] >= numverts)
                problem("edge " + std::to_string(i) + " has a bad vertex");
        }
    }
    for (size_t i = 0; i < b.surfedges.size(); i++) {
        // The sign of a surfedge gives its direction and 0 has no sign, so edge 0 cannot be used.
        int e = b.surfedges[i];
        if (e == 0 || std::abs(e) >= static_cast<int>(b.edges.size()))
            problem("surfedge " + std::to_string(i) + " has bad edge " + std::to_string(e));
    }
    if (!out.empty())
        return out; // faces cannot be walked safely
    for (const texinfo_t &ti : b.texinfo) {
        if (ti.miptex < 0 || ti.miptex >= static_cast<int>(b.textures.size()))
            problem("miptex >= loadmodel->numtextures");
        else if (b.textures[ti.miptex].present) {
            const std::string &n = b.textures[ti.miptex].name;
            // The special flag has to agree with the name both ways: set for names starting with
            // "sky" or '*', clear for the rest.
            bool special = n.compare(0, 3, "sky") == 0 || n[0] == '*';
            if (special != ((ti.flags & TEX_SPECIAL) != 0))
                problem("texinfo of " + n + " has the wrong special flag");
        }
    }
    for (const bsptexture_t &t : b.textures) {
        if (!t.present)
            continue;
        if (t.width % 16 || t.height % 16 || !t.width || !t.height)
            problem("Texture " + t.name + " is not 16 aligned");
        // The levels must be packed directly behind the header in order. For a 64x64 texture the
        // first takes 4096 bytes and the second 1024, so the second starts 4096 past the header's
        // end and the third 5120.
        uint32_t expect = sizeof(miptex_t);
        for (int k = 0; k < MIPLEVELS; k++) {
            if (t.offsets[k] != expect)
                problem("mip level " + std::to_string(k) + " of " + t.name +
                        " does not follow the header contiguously");
            expect += (t.width >> k) * (t.height >> k);
        }
        if (t.name.compare(0, 3, "sky") == 0 &&
            (t.width != SKY_TEXTURE_WIDTH || t.height != SKY_TEXTURE_HEIGHT))
            problem("sky texture " + t.name + " is not 256x128");
    }
    Check_Animations(b, out);

    for (int i = 0; i < numfaces; i++) {
        const dface_t &f = b.faces[i];
        std::string what = "face " + std::to_string(i);
        if (f.planenum < 0 || f.planenum >= numplanes || f.texinfo < 0 ||
            f.texinfo >= static_cast<int>(b.texinfo.size()) || f.numedges < 3 || f.firstedge < 0 ||
            f.firstedge + f.numedges > static_cast<int>(b.surfedges.size())) {
            problem(what + " has an index out of range");
            // The checks below follow these indices into other arrays, so a face with a bad one is
            // dropped here.
            continue;
        }
        // An offset of -1 means the face has no light data; any other value must fall inside the
        // lighting lump.
        if (f.lightofs != -1 && (f.lightofs < 0 || f.lightofs >= b.lighting_bytes))
            problem(what + " has a bad lightofs");
        const texinfo_t &ti = b.texinfo[f.texinfo];
        if (ti.flags & TEX_SPECIAL) {
            if (f.numedges > MAX_WARP_VERTS)
                problem(what + ": numverts = " + std::to_string(f.numedges));
        } else {
            int ext[2], mins[2];
            Check_Extents(b, f, ext, mins);
            if (ext[0] > MAX_LIGHTMAP_EXTENTS || ext[1] > MAX_LIGHTMAP_EXTENTS)
                problem(what + " extents " + std::to_string(ext[0]) + "x" + std::to_string(ext[1]) +
                        " exceed 256");
        }
        // The polygon lies on its plane and runs clockwise seen from the side it faces.
        const dplane_t &p = b.planes[f.planenum];
        std::vector<vec3f> v = Check_FaceVerts(b, f);
        double n[3] = {0, 0, 0};
        // Adds up the polygon's normal edge by edge, which uses all points and so copes with
        // collinear ones. The sum points toward a viewer who sees the points run counterclockwise:
        // a unit square in that order seen from +z gives z = 2, twice its area.
        for (size_t k = 0; k < v.size(); k++) {
            const vec3f &a = v[k], &c = v[(k + 1) % v.size()];
            n[0] += (a[1] - c[1]) * (a[2] + c[2]);
            n[1] += (a[2] - c[2]) * (a[0] + c[0]);
            n[2] += (a[0] - c[0]) * (a[1] + c[1]);
            double d = a[0] * p.normal[0] + a[1] * p.normal[1] + a[2] * p.normal[2] - p.dist;
            if (std::fabs(d) > 0.05)
                problem(what + " has a point off its plane");
        }
        double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A face with side set looks against its plane's normal, so the comparison is turned round
        // for it.
        double sign = f.side ? -1 : 1;
        double dot = -(n[0] * p.normal[0] + n[1] * p.normal[1] + n[2] * p.normal[2]) / len * sign;
        // The minus in dot makes a clockwise face come out near 1. Written as a negated test so
        // that a face without area, whose division by zero length gives NaN, is reported too.
        if (!(dot > 0.99))
            problem(what + " does not run clockwise toward the side it faces");
    }
    for (size_t i = 0; i < b.marksurfaces.size(); i++) {
        if (b.marksurfaces[i] >= numfaces)
            problem("Mod_ParseMarksurfaces: bad surface number");
    }
    if (numleafs == 0 || b.leafs[0].contents != CONTENTS_SOLID)
        problem("leaf 0 is not the solid leaf");
    for (int i = 0; i < numleafs; i++) {
        const dleaf_t &l = b.leafs[i];
        if (!Check_ValidContents(l.contents))
            problem("leaf " + std::to_string(i) + " has contents " + std::to_string(l.contents));
        if (l.firstmarksurface + l.nummarksurfaces > static_cast<int>(b.marksurfaces.size()))
            problem("leaf " + std::to_string(i) + " lists surfaces past the end");
        if (l.visofs != -1 && (l.visofs < 0 || l.visofs >= b.visibility_bytes))
            problem("leaf " + std::to_string(i) + " has a bad visofs");
    }
    for (int i = 0; i < numnodes; i++) {
        const dnode_t &n = b.nodes[i];
        std::string what = "node " + std::to_string(i);
        if (n.planenum < 0 || n.planenum >= numplanes)
            problem(what + " has a bad plane");
        for (int c : n.children) {
            // A child of 0 or more is a node index, and a negative one names a leaf, so -3 must
            // have a leaf 2 to point at.
            if (c >= 0 ? c >= numnodes : -1 - c >= numleafs)
                problem(what + " has a bad child " + std::to_string(c));
        }
        if (n.firstface + n.numfaces > numfaces) {
            problem(what + " lists faces past the end");
            continue;
        }
        for (int k = n.firstface; k < n.firstface + n.numfaces; k++) {
            // Check_LeafFaces relies on this: it starts below the node without clipping the face
            // to the node's plane.
            if (b.faces[k].planenum != n.planenum)
                problem(what + " holds a face on another plane");
            for (const vec3f &v : Check_FaceVerts(b, b.faces[k])) {
                for (int j = 0; j < 3; j++) {
                    // One unit of slack is allowed on each side: a point at 64 passes with a box
                    // that ends at 63.
                    if (v[j] < n.mins[j] - 1 || v[j] > n.maxs[j] + 1)
                        problem(what + "'s box does not hold its faces");
                }
            }
        }
    }
    for (int i = 0; i < numclip; i++) {
        const dclipnode_t &c = b.clipnodes[i];
        if (c.planenum < 0 || c.planenum >= numplanes)
            problem("clip node " + std::to_string(i) + " has a bad plane");
        for (int ch : c.children) {
            // Here a negative child is a contents value itself, not a leaf number as in the render
            // nodes.
            if (ch >= 0 ? ch >= numclip : !Check_ValidContents(ch))
                problem("clip node " + std::to_string(i) + " has a bad child");
        }
    }
    if (b.models.empty())
        problem("no models");
    for (size_t m = 0; m < b.models.size(); m++) {
        const dmodel_t &md = b.models[m];
        std::string what = "model " + std::to_string(m);
        if (md.headnode[0] < 0 || md.headnode[0] >= numnodes)
            problem(what + " has a bad render head node");
        for (int h = 1; h <= 2; h++) {
            // Only the upper end is tested. A negative head is allowed, and Check_HullPoint then
            // returns it at once as the contents of the whole hull.
            if (md.headnode[h] >= numclip)
                problem(what + " has a bad clip head node");
        }
        if (md.firstface < 0 || md.firstface + md.numfaces > numfaces)
            problem(what + " lists faces past the end");
    }
    if (!b.models.empty()) {
        const dmodel_t &w = b.models[0];
        // The count leaves out leaf 0, so a file with 10 leaves can have at most 9 visible ones.
        if (w.visleafs > MAX_MAP_LEAFS || w.visleafs >= numleafs)
            problem("bad world visleafs");
        std::set<int> listed;
        for (int l = 1; l <= w.visleafs && l < numleafs; l++) {
            const dleaf_t &lf = b.leafs[l];
            for (int k = 0; k < lf.nummarksurfaces; k++)
                listed.insert(b.marksurfaces[lf.firstmarksurface + k]);
        }
        for (int f = w.firstface; f < w.firstface + w.numfaces; f++) {
            if (!listed.count(f))
                problem("world face " + std::to_string(f) + " is listed by no leaf");
        }
    }
    // Runs only when nothing has been reported so far, because it follows node, leaf, face and
    // surface indices without testing them.
    if (out.empty() && !b.models.empty())
        Check_LeafFaces(b, out);
    if (!b.entities_terminated)
        problem("the entity lump does not end in a zero byte");
    auto ents = Check_Entities(b);
    if (ents.empty() || ents[0]["classname"] != "worldspawn")
        problem("the first entity is not the world");
    std::set<std::string> models;
    for (auto &e : ents) {
        // Inserting into the set fails for a name already there, which is how two entities sharing
        // one inline model are found.
        if (e.count("model") && e["model"][0] == '*' && !models.insert(e["model"]).second)
            problem("model " + e["model"] + " is used twice");
    }
    // Model 0 is the world and no '*' name stands for it, so three inline models named by entities
    // mean four in the file.
    if (models.size() + 1 != b.models.size())
        problem("the entities name " + std::to_string(models.size()) +
                " inline models, the file has " + std::to_string(b.models.size() - 1));
    return out;
}

// Goes down the render tree from the model's head node and returns a leaf index. A point exactly
// on a plane goes to the back child, the opposite of the hull functions below, so the two can
// disagree on a surface.
int Check_PointInLeaf(const bspview_t &b, int model, const vec3f &p) {
    int num = b.models[model].headnode[0];
    while (num >= 0) {
        const dnode_t &n = b.nodes[num];
        const dplane_t &pl = b.planes[n.planenum];
        float d = p[0] * pl.normal[0] + p[1] * pl.normal[1] + p[2] * pl.normal[2] - pl.dist;
        num = d > 0 ? n.children[0] : n.children[1];
    }
    return -1 - num;
}

int Check_LeafContents(const bspview_t &b, int model, const vec3f &p) {
    return b.leafs[Check_PointInLeaf(b, model, p)].contents;
}

// One form for all hulls, so that the point and trace code need not know which it walks. The
// planes, and the clip nodes of hulls other than 0, are borrowed from the bspview_t, which must
// outlive this. For hull 0 clipnodes points into own, so a copy of the struct would still point at
// the first one's nodes.
struct checkhull_t {
    std::vector<dclipnode_t> own; // hull 0, made from the render nodes
    const dclipnode_t *clipnodes = nullptr;
    const dplane_t *planes = nullptr;
    int first = 0, last = 0;
};

static void Check_MakeHull(const bspview_t &b, int model, int hull, checkhull_t &h) {
    h.planes = b.planes.data();
    if (hull == 0) {
        // Every render node is converted, in order, so node indices stay the same. A child that is
        // a leaf is replaced by that leaf's contents, since that is what a clip node's negative
        // child holds.
        for (const dnode_t &n : b.nodes) {
            dclipnode_t c;
            c.planenum = n.planenum;
            for (int k = 0; k < 2; k++)
                c.children[k] = static_cast<int16_t>(
                    n.children[k] >= 0 ? n.children[k] : b.leafs[-1 - n.children[k]].contents);
            h.own.push_back(c);
        }
        // Taken after the loop, because push_back may move the array while it grows.
        h.clipnodes = h.own.data();
        h.first = b.models[model].headnode[0];
        h.last = static_cast<int>(b.nodes.size()) - 1;
    } else {
        h.clipnodes = b.clipnodes.data();
        h.first = b.models[model].headnode[hull];
        h.last = static_cast<int>(b.clipnodes.size()) - 1;
    }
}

// Types 0 to 2 are planes across one axis with a normal of +1, so the distance is a single
// subtraction: type 2 at dist 64 puts a point of height 70 at 6. Check_Problems refuses an axial
// type with any other normal, which would give a wrong side here.
static float Check_PlaneDist(const dplane_t &p, const vec3f &v) {
    if (p.type < 3)
        return v[p.type] - p.dist;
    return p.normal[0] * v[0] + p.normal[1] * v[1] + p.normal[2] * v[2] - p.dist;
}

// Walks from num to a negative child and returns it as the contents. A point on a plane counts as
// in front. The value -99 is outside the valid contents, so a bad node cannot be taken for a real
// answer; comparisons with CONTENTS_SOLID treat it as not solid.
static int Check_HullPoint(const checkhull_t &h, int num, const vec3f &p) {
    while (num >= 0) {
        if (num < h.first || num > h.last)
            return -99; // "bad node number"
        const dclipnode_t &c = h.clipnodes[num];
        float d = Check_PlaneDist(h.planes[c.planenum], p);
        num = d < 0 ? c.children[1] : c.children[0];
    }
    return num;
}

// For hull 0 the render nodes are walked directly, without building the converted copy, but with
// the hull rule that a point on a plane is in front.
int Check_HullContents(const bspview_t &b, int model, int hull, const vec3f &p) {
    if (hull == 0) {
        // The render nodes, classified as the collision code classifies them.
        int num = b.models[model].headnode[0];
        while (num >= 0) {
            const dnode_t &n = b.nodes[num];
            num = Check_PlaneDist(b.planes[n.planenum], p) < 0 ? n.children[1] : n.children[0];
        }
        return b.leafs[-1 - num].contents;
    }
    checkhull_t h;
    Check_MakeHull(b, model, hull, h);
    return Check_HullPoint(h, h.first, p);
}

// Follows the segment p1 to p2 through the subtree at num; p1f and p2f are where those ends lie on
// the whole trace, from 0 to 1. True means the segment ran through and the caller may go on. False
// ends the trace at every level above, with the result already in tr.
static bool Check_Recursive(const checkhull_t &h, int num, float p1f, float p2f, const vec3f &p1,
                            const vec3f &p2, checktrace_t &tr) {
    if (num < 0) {
        if (num != CONTENTS_SOLID) {
            tr.allsolid = false;
            if (num == CONTENTS_EMPTY)
                tr.inopen = true;
            else
                tr.inwater = true;
        } else {
            // The far part of a split is entered only if its first point is not solid, so reaching
            // a solid leaf points to the trace's start.
            tr.startsolid = true;
        }
        return true;
    }
    if (num < h.first || num > h.last) {
        tr.fraction = -1; // "bad node number"
        return false;
    }
    const dclipnode_t &node = h.clipnodes[num];
    const dplane_t &plane = h.planes[node.planenum];
    float t1 = Check_PlaneDist(plane, p1), t2 = Check_PlaneDist(plane, p2);
    if (t1 >= 0 && t2 >= 0)
        return Check_Recursive(h, node.children[0], p1f, p2f, p1, p2, tr);
    if (t1 < 0 && t2 < 0)
        return Check_Recursive(h, node.children[1], p1f, p2f, p1, p2, tr);
    // The split is put 0.03125 before the plane, on the side the segment comes from. Distances of
    // 10 and -10 give 9.96875 / 20 = 0.4984. A start closer than that, such as 0.01, gives a
    // negative fraction, which the clamp turns into 0.
    double frac =
        t1 < 0 ? (t1 + TRACE_DIST_EPSILON) / (t1 - t2) : (t1 - TRACE_DIST_EPSILON) / (t1 - t2);
    frac = std::clamp(frac, 0.0, 1.0);
    float midf = static_cast<float>(p1f + (p2f - p1f) * frac);
    vec3f mid;
    for (int i = 0; i < 3; i++)
        mid[i] = static_cast<float>(p1[i] + frac * (p2[i] - p1[i]));
    // 1 when the start is behind the plane, so children[side] is the near child and children[side
    // ^ 1] the far one.
    int side = t1 < 0;
    // The near part goes first, so an impact there ends the trace before the far part is looked
    // at.
    if (!Check_Recursive(h, node.children[side], p1f, midf, p1, mid, tr))
        return false;
    if (Check_HullPoint(h, node.children[side ^ 1], mid) != CONTENTS_SOLID)
        return Check_Recursive(h, node.children[side ^ 1], midf, p2f, mid, p2, tr);
    // The trace has not left solid yet, so there is no surface to report, and it ends without a
    // normal.
    if (tr.allsolid)
        return false;
    // The normal is turned to face the side the trace came from.
    for (int i = 0; i < 3; i++)
        tr.normal[i] = side ? -plane.normal[i] : plane.normal[i];
    // Rounding can leave the split point inside solid when tested against the whole hull. It is
    // moved back by a tenth of this segment at a time, say from 0.45 to 0.35, until it is out. If
    // the start of the segment is passed first, the last point tried is used.
    while (Check_HullPoint(h, h.first, mid) == CONTENTS_SOLID) {
        frac -= 0.1;
        if (frac < 0) {
            tr.fraction = midf;
            tr.endpos = mid;
            return false;
        }
        midf = static_cast<float>(p1f + (p2f - p1f) * frac);
        for (int i = 0; i < 3; i++)
            mid[i] = static_cast<float>(p1[i] + frac * (p2[i] - p1[i]));
    }
    tr.fraction = midf;
    tr.endpos = mid;
    return false;
}

checktrace_t Check_Trace(const bspview_t &b, int model, int hull, const vec3f &start,
                         const vec3f &end) {
    checkhull_t h;
    Check_MakeHull(b, model, hull, h);
    checktrace_t tr;
    // Set beforehand because a trace that meets nothing returns without writing an end point or a
    // fraction.
    tr.endpos = end;
    Check_Recursive(h, h.first, 0, 1, start, end, tr);
    return tr;
}

// Reads the entity text as braces around key and value pairs, giving one map per entity in file
// order. A repeated key keeps its last value. Reading stops at the first token that is not an
// opening brace, and an entity cut short by the end of the text is still returned with what it
// had.
std::vector<std::map<std::string, std::string>> Check_Entities(const bspview_t &b) {
    std::vector<std::map<std::string, std::string>> out;
    const std::string &s = b.entities;
    size_t i = 0;
    auto token = [&](std::string &t) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            i++;
        if (i >= s.size())
            return false;
        if (s[i] == '"') {
            size_t end = s.find('"', i + 1);
            if (end == std::string::npos)
                return false;
            t = s.substr(i + 1, end - i - 1);
            i = end + 1;
            return true;
        }
        // An unquoted token runs up to the next white space, so a brace must stand apart from its
        // neighbours to be recognised. A quoted one may be empty or hold spaces, and a quote left
        // open ends the reading.
        size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
            i++;
        t = s.substr(start, i - start);
        return true;
    };
    std::string t;
    while (token(t)) {
        if (t != "{")
            break;
        std::map<std::string, std::string> e;
        std::string k, v;
        while (token(k) && k != "}") {
            if (!token(v))
                break;
            e[k] = v;
        }
        out.push_back(std::move(e));
    }
    return out;
}
