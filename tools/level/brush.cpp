// Brush geometry: building brushes from map planes, splitting them, and
// growing them into the collision hulls' shapes.
#include "brush.h"

#include <algorithm>
#include <cmath>

#include "bspfile.h"
#include "surfextents.h"
#include "tree.h"

// Works on convex brushes held as lists of sides, where each side names a plane facing outward and
// carries the polygon that the other planes leave of it. Brush_FromMap and Brush_Expand collect
// planes and let Brush_MakeWindings derive the polygons and bounds. Brush_Volume and Brush_Split
// read those polygons, so they need a brush whose windings have been made. Plane numbers come in
// pairs that differ in the lowest bit: planenum ^ 1 is the same plane facing the other way.
constexpr double BRUSH_RANGE = 32768;  // a polygon reaching beyond this is open
constexpr double SPLIT_EPSILON = 0.01; // brushes this close to a plane are not split
constexpr double MIN_VOLUME = 1.0;     // cubic units; a map brush smaller than this is broken
// A piece cut off a brush that reaches more than SPLIT_EPSILON past the plane
// is real, however thin; only pieces with next to no volume are numerical
// dust. Dropping more would leave holes where the brush's contents are lost.
constexpr double DUST_VOLUME = 0.01;

// Solid and clip tie at the top, so a comparison of ranks cannot tell them apart; a value not
// listed falls to 0.
int Brush_Priority(int contents) {
    switch (contents) {
    case CONTENTS_SOLID: return 6;
    case CONTENTS_CLIP: return 6;
    case CONTENTS_SKY: return 5;
    case CONTENTS_LAVA: return 4;
    case CONTENTS_SLIME: return 3;
    case CONTENTS_WATER: return 2;
    case CONTENTS_ILLUSIONARY: return 1;
    default: return 0; // empty, and hint brushes, which are open space
    }
}

// Starts each side as a large polygon on its plane and cuts it by the planes of the other sides. A
// side cut away completely is dropped, and the rest keep their order. Returns false when fewer
// than four sides are left, the least that can close a solid; b is changed even then.
bool Brush_MakeWindings(bbrush_t &b) {
    std::vector<bside_t> kept;
    kept.reserve(b.sides.size());
    for (size_t i = 0; i < b.sides.size(); i++) {
        winding_t w = Wind_Base(Plane_Get(b.sides[i].planenum));
        for (size_t j = 0; j < b.sides.size() && !w.empty(); j++) {
            if (j == i)
                continue;
            Wind_Clip(w, Plane_Get(b.sides[j].planenum), 0, false);
        }
        if (w.empty())
            continue;
        bside_t s = b.sides[i];
        s.w = std::move(w);
        kept.push_back(std::move(s));
    }
    b.sides = std::move(kept);
    b.bounds = bounds_t();
    for (const bside_t &s : b.sides)
        Wind_AddBounds(s.w, b.bounds);
    return b.sides.size() >= 4;
}

// Adds up pyramids from one corner of the brush to each side, height times area, and divides by
// three at the end. The corner lies on or behind each plane, hence the negated distance. In a cube
// of side 2, three faces pass through the corner and add 0, the other three add 2 * 4 each, and 24
// / 3 gives 8.
double Brush_Volume(const bbrush_t &b) {
    if (b.sides.empty() || b.sides[0].w.empty())
        return 0;
    vec3d_t corner = b.sides[0].w.p[0];
    double volume = 0;
    for (const bside_t &s : b.sides) {
        double d = -Plane_Dist(Plane_Get(s.planenum), corner);
        volume += d * Wind_Area(s.w);
    }
    return volume / 3;
}

bool Brush_FromMap(const map_t &map, int brushnum, const texset_t &set, texinfos_t &tis,
                   bbrush_t &out, diag_t &d) {
    const mapbrush_t &mb = map.brushes[brushnum];
    out = bbrush_t();
    out.original = brushnum;
    if (mb.faces.size() < 4) {
        Diag_Error(d, mb.pos, "brush has %zu plane%s; a closed brush needs at least four",
                   mb.faces.size(), mb.faces.size() == 1 ? "" : "s");
        return false;
    }

    // The brush's contents: clip or hint, then sky, then the first liquid any
    // face names; faces with ordinary textures do not change it.
    int contents = CONTENTS_SOLID;
    int liquid = 0;
    bool clip = false, hint = false, sky = false, mixed = false;
    for (const mapface_t &f : mb.faces) {
        int c = Tex_ContentsForName(f.texture);
        if (c == CONTENTS_CLIP)
            clip = true;
        else if (c == CONTENTS_HINT)
            hint = true;
        else if (c == CONTENTS_SKY)
            sky = true;
        else if (c != CONTENTS_SOLID) {
            // The first liquid is kept: lava followed by water stays lava and sets mixed.
            if (liquid && liquid != c)
                mixed = true;
            if (!liquid)
                liquid = c;
        }
    }
    // The order of these tests decides: a brush with both clip and sky faces becomes clip.
    // Illusionary detail counts only when no face names special contents.
    if (hint)
        contents = CONTENTS_HINT;
    else if (clip)
        contents = CONTENTS_CLIP;
    else if (sky)
        contents = CONTENTS_SKY;
    else if (liquid)
        contents = liquid;
    else if (mb.detail == DETAIL_ILLUSIONARY)
        contents = CONTENTS_ILLUSIONARY;
    mixed |= (hint && (clip || sky || liquid)) || (clip && (sky || liquid)) || (sky && liquid);
    if (mixed)
        Diag_Warning(d, mb.pos, "brush mixes hint, clip, sky or liquid textures; it is taken as %s",
                     contents == CONTENTS_HINT    ? "hint"
                     : contents == CONTENTS_CLIP  ? "clip"
                     : contents == CONTENTS_SKY   ? "sky"
                     : contents == CONTENTS_LAVA  ? "lava"
                     : contents == CONTENTS_SLIME ? "slime"
                                                  : "water");
    out.contents = contents;
    // A hint brush divides the level for visibility: it is structural.
    out.detail = mb.detail != DETAIL_NONE && !hint;
    out.wall = mb.detail == DETAIL_WALL && contents == CONTENTS_SOLID;

    for (size_t i = 0; i < mb.faces.size(); i++) {
        const mapface_t &f = mb.faces[i];
        bool duplicate = false;
        for (const bside_t &s : out.sides) {
            if (s.planenum == f.planenum) {
                Diag_Warning(d, f.pos, "brush repeats a plane; the copy is ignored");
                duplicate = true;
                break;
            }
            if (s.planenum == (f.planenum ^ 1)) {
                Diag_Error(d, f.pos,
                           "degenerate brush: two of its planes face away from each other "
                           "in the same place, so it has no thickness");
                return false;
            }
        }
        if (duplicate)
            continue;
        bside_t s;
        s.planenum = f.planenum;
        s.splits = true;
        tooltex_t tool = Tex_ToolTexture(f.texture);
        if (contents == CONTENTS_HINT) {
            // Only the hint sides divide; the others just close the brush.
            s.hint = tool == TOOLTEX_HINT;
            s.splits = s.hint;
        } else if (contents == CONTENTS_CLIP || tool == TOOLTEX_CLIP) {
            s.texinfo = -1;
        } else if (tool != TOOLTEX_NONE) {
            s.texinfo = TEXINFO_SKIP; // skip, trigger, a stray hintskip or hint
        } else {
            s.texinfo = Tex_MakeTexinfo(tis, set, f, Plane_Get(f.planenum));
        }
        out.sides.push_back(std::move(s));
    }
    // Counted after copies were left out, so a lower number later means that Brush_MakeWindings
    // dropped a plane.
    size_t planes = out.sides.size();
    std::vector<int> planenums;
    for (const bside_t &s : out.sides)
        planenums.push_back(s.planenum);
    // The volume needs the polygons, so it is computed only once Brush_MakeWindings has succeeded.
    // Too few sides and less than 1 cubic unit lead to the same error.
    if (!Brush_MakeWindings(out) || Brush_Volume(out) < MIN_VOLUME) {
        Diag_Error(d, mb.pos,
                   "degenerate brush: its planes enclose no volume (are the points of "
                   "some plane given in the wrong order?)");
        return false;
    }
    for (int i = 0; i < 3; i++) {
        if (out.bounds.mins[i] < -BRUSH_RANGE || out.bounds.maxs[i] > BRUSH_RANGE) {
            Diag_Error(d, mb.pos, "open brush: its planes do not close it on every side");
            return false;
        }
    }
    // The texture grid must fit the loader's fields; a shift or a scale that
    // puts it out of reach is refused here, where the map can be named.
    for (const bside_t &s : out.sides) {
        if (s.texinfo < 0)
            continue;
        int extents[2], mins[2];
        // Face_Extents is true when the coordinates fit. It is given the clipped polygon, so this
        // check has to wait until the windings exist.
        if (Face_Extents(s.w, tis.infos[s.texinfo], extents, mins))
            continue;
        // The map face is found again by its plane number; the first match is the one the side was
        // made from, as later copies were ignored.
        for (const mapface_t &f : mb.faces) {
            if (f.planenum != s.planenum)
                continue;
            Diag_Error(d, f.pos,
                       "the texture alignment (offsets %g %g, scales %g %g) puts this face's "
                       "texture coordinates beyond what the level file holds (whole numbers "
                       "from %d to %d texels)",
                       f.shift[0], f.shift[1], f.scale[0], f.scale[1], SURF_COORD_MIN,
                       SURF_COORD_MAX);
            break;
        }
        return false;
    }
    if (out.sides.size() < planes) {
        // Name the planes that ended up outside the brush.
        for (size_t i = 0; i < mb.faces.size(); i++) {
            bool found = false;
            for (const bside_t &s : out.sides)
                found |= s.planenum == mb.faces[i].planenum;
            if (!found && std::count(planenums.begin(), planenums.end(), mb.faces[i].planenum))
                Diag_Warning(d, mb.faces[i].pos, "plane does not touch its brush; ignored");
        }
    }
    return true;
}

// Cuts b in two along a plane, or gives the whole of b to one side and leaves the other empty when
// the cut would yield nothing real. The outputs are cleared before b is read, so neither may be b
// itself.
void Brush_Split(const bbrush_t &b, int planenum, bool cap_onnode, bbrush_t &front,
                 bbrush_t &back) {
    front = bbrush_t();
    back = bbrush_t();
    const plane_t &plane = Plane_Get(planenum);

    // Both start at 0, so dmin is at most 0 and dmax at least 0. A brush from -10 to 0.005 has
    // dmax under 0.01 and goes whole to the back, as does one within the margin on both sides,
    // because that test comes first.
    double dmin = 0, dmax = 0;
    for (const bside_t &s : b.sides) {
        for (const vec3d_t &p : s.w.p) {
            double d = Plane_Dist(plane, p);
            dmin = std::min(dmin, d);
            dmax = std::max(dmax, d);
        }
    }
    if (dmax < SPLIT_EPSILON) {
        back = b;
        return;
    }
    if (dmin > -SPLIT_EPSILON) {
        front = b;
        return;
    }

    // The brush's polygon on the split plane.
    winding_t mid = Wind_Base(plane);
    for (const bside_t &s : b.sides) {
        Wind_Clip(mid, Plane_Get(s.planenum), 0, false);
        if (mid.empty())
            break;
    }
    // With no usable polygon to close the pieces, the brush goes whole to the side it reaches
    // further into: dmax 3 and dmin -0.5 choose the front, a tie the back.
    if (mid.empty() || Wind_IsTiny(mid)) {
        (dmax > -dmin ? front : back) = b;
        return;
    }

    bbrush_t parts[2];
    for (const bside_t &s : b.sides) {
        winding_t fw, bw;
        Wind_Split(s.w, plane.normal, plane.dist, 0, fw, bw);
        if (!fw.empty()) {
            bside_t ns = s;
            ns.w = std::move(fw);
            parts[0].sides.push_back(std::move(ns));
        }
        if (!bw.empty()) {
            bside_t ns = s;
            ns.w = std::move(bw);
            parts[1].sides.push_back(std::move(ns));
        }
    }
    for (int i = 0; i < 2; i++) {
        bside_t cap;
        // For split plane 10 the front part is closed by plane 11 and the back part by plane 10;
        // the front's polygon is reversed to match the flipped plane.
        cap.planenum = i == 0 ? (planenum ^ 1) : planenum; // faces out of each part
        cap.w = i == 0 ? Wind_Reverse(mid) : mid;
        cap.onnode = cap_onnode;
        parts[i].sides.push_back(std::move(cap));
        parts[i].contents = b.contents;
        parts[i].original = b.original;
        parts[i].detail = b.detail;
        parts[i].wall = b.wall;
        for (const bside_t &s : parts[i].sides)
            Wind_AddBounds(s.w, parts[i].bounds);
    }
    bool ok[2];
    for (int i = 0; i < 2; i++)
        ok[i] = parts[i].sides.size() >= 4 && Brush_Volume(parts[i]) >= DUST_VOLUME;
    if (!ok[0] && !ok[1]) {
        (dmax > -dmin ? front : back) = b;
        return;
    }
    // A dust piece is not simply thrown away: the other side receives b uncut, so no volume is
    // lost and no cap is added.
    if (!ok[0]) {
        back = b;
        return;
    }
    if (!ok[1]) {
        front = b;
        return;
    }
    front = std::move(parts[0]);
    back = std::move(parts[1]);
}

// Grows b so that a point tested against out stands for a box from hullmins to hullmaxs tested
// against b. Moving just the brush's own planes outward would leave spikes at sharp edges, where
// the box does not touch the brush, so bevel planes are added before all of them are moved. out
// must not be b, whose fields are still read after out is cleared.
bool Brush_Expand(const bbrush_t &b, const vec3d_t &hullmins, const vec3d_t &hullmaxs,
                  bbrush_t &out) {
    std::vector<vec3d_t> points;
    for (const bside_t &s : b.sides)
        points.insert(points.end(), s.w.p.begin(), s.w.p.end());

    struct cand_t {
        vec3d_t normal;
        double dist;
    };
    std::vector<cand_t> planes;
    // Comparing normals alone is enough, as a convex brush has one outermost plane per direction.
    auto have = [&](const vec3d_t &n) {
        for (const cand_t &c : planes) {
            if (std::fabs(c.normal[0] - n[0]) < NORMAL_EPSILON &&
                std::fabs(c.normal[1] - n[1]) < NORMAL_EPSILON &&
                std::fabs(c.normal[2] - n[2]) < NORMAL_EPSILON)
                return true;
        }
        return false;
    };
    for (const bside_t &s : b.sides) {
        const plane_t &p = Plane_Get(s.planenum);
        planes.push_back({p.normal, p.dist});
    }
    // Axial bevels: the box of the brush.
    for (int axis = 0; axis < 3; axis++) {
        for (int sign = -1; sign <= 1; sign += 2) {
            vec3d_t n{0, 0, 0};
            n[axis] = sign;
            if (have(n))
                continue;
            double dist = sign > 0 ? b.bounds.maxs[axis] : -b.bounds.mins[axis];
            planes.push_back({n, dist});
        }
    }
    // Edge bevels: planes through an edge, parallel to an axis, that touch
    // the brush only along that edge.
    for (const bside_t &s : b.sides) {
        for (int i = 0; i < s.w.size(); i++) {
            const vec3d_t &p1 = s.w.p[i];
            vec3d_t dir = s.w.p[(i + 1) % s.w.size()] - p1;
            // dir becomes a unit vector here and the length it had is tested, so edges under half
            // a unit yield no bevels.
            if (Vec_Normalize(dir) < 0.5)
                continue;
            for (int axis = 0; axis < 3; axis++) {
                // Both signs are tried because the cross product may point into the brush; the
                // supporting test below rejects a plane that has brush corners in front of it.
                for (int sign = -1; sign <= 1; sign += 2) {
                    vec3d_t a{0, 0, 0};
                    a[axis] = sign;
                    vec3d_t n = Vec_Cross(dir, a);
                    if (Vec_Normalize(n) < 0.01)
                        continue; // the edge runs along this axis
                    for (int j = 0; j < 3; j++) {
                        if (std::fabs(n[j]) < 1e-7)
                            n[j] = 0;
                    }
                    // Zeroing the tiny parts can change the length, and the distances below need a
                    // unit normal.
                    Vec_Normalize(n);
                    if (have(n))
                        continue;
                    double dist = Vec_Dot(p1, n);
                    bool supporting = true;
                    for (const vec3d_t &p : points) {
                        if (Vec_Dot(p, n) - dist > ON_EPSILON) {
                            supporting = false;
                            break;
                        }
                    }
                    if (supporting)
                        planes.push_back({n, dist});
                }
            }
        }
    }

    out = bbrush_t();
    out.contents = b.contents;
    out.original = b.original;
    out.detail = b.detail;
    out.wall = b.wall;
    for (const cand_t &c : planes) {
        // The box's corner that reaches furthest against the normal.
        double offset = 0;
        // With hullmins z -24 and hullmaxs z 32, a top plane moves up by 24 and a bottom plane
        // down by 32, since the box's origin stays 24 above its lower face and 32 below its upper
        // one.
        for (int j = 0; j < 3; j++)
            offset -= c.normal[j] * (c.normal[j] > 0 ? hullmins[j] : hullmaxs[j]);
        bside_t s;
        s.planenum = Plane_Find(c.normal, c.dist + offset);
        s.splits = true;
        bool dup = false;
        for (const bside_t &o : out.sides)
            dup |= o.planenum == s.planenum;
        if (!dup)
            out.sides.push_back(std::move(s));
    }
    // Bevels that do not touch the grown shape are dropped here.
    return Brush_MakeWindings(out);
}
