// Convex brushes as the compiler works on them: a list of outward planes,
// each with the polygon the brush has on it. Map brushes are turned into
// these, expanded by a hull's box for the collision hulls, cut apart by the
// CSG stage and split again as the tree is built.
#pragma once

#include <vector>

#include "lmath.h"
#include "map.h"
#include "texture.h"
#include "tooldiag.h"
#include "winding.h"

struct bside_t {
    int planenum = -1; // outward plane
    // -1: nothing to draw (a cut, a bevel, a clip face); TEXINFO_SKIP: a face
    // the map says not to draw
    int texinfo = -1;
    winding_t w;         // the brush's polygon on the plane
    bool onnode = false; // already a split plane of a node above the brush
    bool hint = false;   // a hint brush's hint side: split on before anything else
    // The side bounds the brush against something else: it must become a
    // split plane before the brush's leaf is made. Sides made by cutting a
    // brush (CSG, splits) lie against more of the same or against a
    // stronger brush whose own side does the job, and need not.
    bool splits = false;
};

struct bbrush_t {
    std::vector<bside_t> sides;
    bounds_t bounds;
    int contents = 0;    // CONTENTS_* (or CONTENTS_CLIP before the hulls are made)
    int original = -1;   // map brush number, for messages and texture lookup order
    bool detail = false; // split on only after every structural brush
    bool wall = false;   // detail that leaves the faces of the brushes behind it whole
};

// How strongly a contents claims space where brushes overlap: solid wins
// over sky, sky over the liquids, lava over slime over water, water over
// illusionary detail; hint brushes claim nothing.
int Brush_Priority(int contents);

// Builds the brush of a map brush, checking that it is closed and has
// volume. Returns false (with an error reported) for a broken brush.
bool Brush_FromMap(const map_t &map, int brushnum, const texset_t &set, texinfos_t &tis,
                   bbrush_t &out, diag_t &d);

// Recomputes every side's polygon from the planes, drops sides that do not
// touch the brush, and updates the bounds. False when the brush is gone.
bool Brush_MakeWindings(bbrush_t &b);

double Brush_Volume(const bbrush_t &b);

// Splits the brush by the plane. Either part may come back empty (no
// sides); slivers too thin to matter are not split off. The new sides on
// the plane get onnode = cap_onnode.
void Brush_Split(const bbrush_t &b, int planenum, bool cap_onnode, bbrush_t &front, bbrush_t &back);

// Grows the brush by a box: where a point may be so that the box around it
// touches the brush. Adds the axial and edge bevel planes that make the
// result exact, so boxes do not catch on edges that are not there.
bool Brush_Expand(const bbrush_t &b, const vec3d_t &hullmins, const vec3d_t &hullmaxs,
                  bbrush_t &out);
