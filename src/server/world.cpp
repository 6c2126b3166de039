// World collision. Entities hang in a small static tree over the level's
// space; traces of axis-aligned boxes become point traces through hulls that
// were expanded by the box (the level's clip hulls, or one six-plane hull
// standing in for an entity's box).
#include "server/world.h"

#include "common/common.h"
#include "console/console.h"
#include "server/server.h"
#include "sys/sys.h"

#include <cstring>

struct areanode_t {
    int axis; // -1 for a leaf node
    float dist;
    areanode_t *children[2]; // [0] above dist, [1] below
    link_t trigger_edicts;
    link_t solid_edicts;
};

static struct {
    areanode_t nodes[AREA_NODES];
    int numnodes;
    // The one box hull, valid until the next SV_HullForBox.
    hull_t box_hull;
    dclipnode_t box_clipnodes[6];
    mplane_t box_planes[6];
} world;

// An entity's area link is the first field after its free flag; from a link
// back to its entity.
static edict_t *EDICT_FROM_AREA(link_t *l) {
    return reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(edict_t, area));
}

void ClearLink(link_t *l) {
    l->prev = l->next = l;
}

void RemoveLink(link_t *l) {
    l->next->prev = l->prev;
    l->prev->next = l->next;
}

void InsertLinkBefore(link_t *l, link_t *before) {
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

//
// The box hull
//

static void SV_InitBoxHull() {
    hull_t &h = world.box_hull;
    h.clipnodes = world.box_clipnodes;
    h.planes = world.box_planes;
    h.firstclipnode = 0;
    h.lastclipnode = 5;
    for (int i = 0; i < 6; i++) {
        world.box_clipnodes[i].planenum = i;
        int side = i & 1;
        world.box_clipnodes[i].children[side] = CONTENTS_EMPTY;
        world.box_clipnodes[i].children[side ^ 1] =
            static_cast<int16_t>(i != 5 ? i + 1 : CONTENTS_SOLID);
        world.box_planes[i] = {};
        world.box_planes[i].type = static_cast<uint8_t>(i >> 1);
        world.box_planes[i].normal[i >> 1] = 1;
    }
}

// A hull for an entity's box: inside is solid, outside empty.
static hull_t *SV_HullForBox(const vec3_t mins, const vec3_t maxs) {
    world.box_planes[0].dist = maxs[0];
    world.box_planes[1].dist = mins[0];
    world.box_planes[2].dist = maxs[1];
    world.box_planes[3].dist = mins[1];
    world.box_planes[4].dist = maxs[2];
    world.box_planes[5].dist = mins[2];
    return &world.box_hull;
}

hull_t *SV_HullForEntity(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset) {
    if (ent->v.solid == SOLID_BSP) {
        if (ent->v.movetype != MOVETYPE_PUSH)
            Sys_Error("SOLID_BSP without MOVETYPE_PUSH");
        // The index is the program's number: checked as a float before it
        // becomes an int, and one naming no loaded model stops the program
        // rather than the engine.
        float index = ent->v.modelindex;
        model_t *model =
            index >= 0 && index < MAX_MODELS ? sv.models[static_cast<int>(index)] : nullptr;
        if (!model)
            PR_RunError("SV_HullForEntity: bad model index %g", static_cast<double>(index));
        if (model->type != mod_brush)
            Sys_Error("MOVETYPE_PUSH with a non bsp model");

        // Only the box's x size picks the hull.
        vec3_t size;
        VectorSubtract(maxs, mins, size);
        hull_t *hull;
        if (size[0] < 3)
            hull = &model->hulls[0];
        else if (size[0] <= 32)
            hull = &model->hulls[1];
        else
            hull = &model->hulls[2];

        VectorSubtract(hull->clip_mins, mins, offset);
        VectorAdd(offset, ent->v.origin, offset);
        return hull;
    }

    // The moving box shrinks to a point and the entity's box grows by it.
    vec3_t hullmins, hullmaxs;
    VectorSubtract(ent->v.mins, maxs, hullmins);
    VectorSubtract(ent->v.maxs, mins, hullmaxs);
    VectorCopy(ent->v.origin, offset);
    return SV_HullForBox(hullmins, hullmaxs);
}

//
// The area tree
//

static areanode_t *SV_CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs) {
    areanode_t *anode = &world.nodes[world.numnodes++];
    ClearLink(&anode->trigger_edicts);
    ClearLink(&anode->solid_edicts);

    if (depth == AREA_DEPTH) {
        anode->axis = -1;
        anode->children[0] = anode->children[1] = nullptr;
        return anode;
    }

    vec3_t size;
    VectorSubtract(maxs, mins, size);
    anode->axis = size[0] > size[1] ? 0 : 1;
    anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);

    vec3_t mins1, maxs1, mins2, maxs2;
    VectorCopy(mins, mins1);
    VectorCopy(mins, mins2);
    VectorCopy(maxs, maxs1);
    VectorCopy(maxs, maxs2);
    maxs1[anode->axis] = mins2[anode->axis] = anode->dist;

    anode->children[0] = SV_CreateAreaNode(depth + 1, mins2, maxs2);
    anode->children[1] = SV_CreateAreaNode(depth + 1, mins1, maxs1);
    return anode;
}

void SV_ClearWorld() {
    SV_InitBoxHull();
    std::memset(world.nodes, 0, sizeof(world.nodes));
    world.numnodes = 0;
    SV_CreateAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs);
}

void SV_UnlinkEdict(edict_t *ent) {
    if (!ent->area.prev)
        return;
    RemoveLink(&ent->area);
    ent->area.prev = ent->area.next = nullptr;
}

// Runs a trigger's touch function with self = the trigger and other = the
// entity that reached it.
static void SV_RunTouch(edict_t *touch, edict_t *ent) {
    int old_self = pr_global_struct->self;
    int old_other = pr_global_struct->other;

    pr_global_struct->self = EDICT_TO_PROG(touch);
    pr_global_struct->other = EDICT_TO_PROG(ent);
    pr_global_struct->time = static_cast<float>(sv.time);
    PR_ExecuteProgram(touch->v.touch);

    pr_global_struct->self = old_self;
    pr_global_struct->other = old_other;
}

static bool SV_BoxesOverlap(const edict_t *a, const edict_t *b) {
    for (int i = 0; i < 3; i++)
        if (a->v.absmin[i] > b->v.absmax[i] || a->v.absmax[i] < b->v.absmin[i])
            return false;
    return true;
}

// Touch functions may unlink, relink or free any entity of the ring being
// walked, the next one included. The ring is copied first, and each trigger
// is checked again just before its turn, so the walk never follows a link
// that a touch function changed.
static void SV_TouchLinks(edict_t *ent, areanode_t *node) {
    edict_t *touched[MAX_EDICTS];
    int count = 0;
    for (link_t *l = node->trigger_edicts.next; l != &node->trigger_edicts && count < MAX_EDICTS;
         l = l->next)
        touched[count++] = EDICT_FROM_AREA(l);

    for (int i = 0; i < count; i++) {
        edict_t *touch = touched[i];
        if (touch == ent || !touch->area.prev || touch->free)
            continue;
        if (!touch->v.touch || touch->v.solid != SOLID_TRIGGER)
            continue;
        if (!SV_BoxesOverlap(ent, touch))
            continue;
        SV_RunTouch(touch, ent);
    }

    if (node->axis == -1)
        return;
    if (ent->v.absmax[node->axis] > node->dist)
        SV_TouchLinks(ent, node->children[0]);
    if (ent->v.absmin[node->axis] < node->dist)
        SV_TouchLinks(ent, node->children[1]);
}

static void SV_FindTouchedLeafs(edict_t *ent, mnode_t *node) {
    if (node->contents == CONTENTS_SOLID)
        return;

    if (node->contents < 0) {
        if (ent->num_leafs == MAX_ENT_LEAFS)
            return;
        mleaf_t *leaf = reinterpret_cast<mleaf_t *>(node);
        int leafnum = static_cast<int>(leaf - sv.worldmodel->leafs) - 1;
        ent->leafnums[ent->num_leafs++] = static_cast<short>(leafnum);
        return;
    }

    int sides = BOX_ON_PLANE_SIDE(ent->v.absmin, ent->v.absmax, node->plane);
    if (sides & 1)
        SV_FindTouchedLeafs(ent, node->children[0]);
    if (sides & 2)
        SV_FindTouchedLeafs(ent, node->children[1]);
}

void SV_LinkEdict(edict_t *ent, bool touch_triggers) {
    if (ent->area.prev)
        SV_UnlinkEdict(ent);
    if (ent == sv.edicts || ent->free)
        return;

    VectorAdd(ent->v.origin, ent->v.mins, ent->v.absmin);
    VectorAdd(ent->v.origin, ent->v.maxs, ent->v.absmax);

    // Items are easier to pick up when their box is a little larger.
    if (Q_ftol(ent->v.flags) & FL_ITEM) {
        for (int i = 0; i < 2; i++) {
            ent->v.absmin[i] -= 15;
            ent->v.absmax[i] += 15;
        }
    } else {
        for (int i = 0; i < 3; i++) {
            ent->v.absmin[i] -= 1;
            ent->v.absmax[i] += 1;
        }
    }

    ent->num_leafs = 0;
    if (ent->v.modelindex)
        SV_FindTouchedLeafs(ent, sv.worldmodel->nodes);

    if (ent->v.solid == SOLID_NOT)
        return;

    areanode_t *node = world.nodes;
    while (node->axis != -1) {
        if (ent->v.absmin[node->axis] > node->dist)
            node = node->children[0];
        else if (ent->v.absmax[node->axis] < node->dist)
            node = node->children[1];
        else
            break; // crosses the split
    }

    if (ent->v.solid == SOLID_TRIGGER)
        InsertLinkBefore(&ent->area, &node->trigger_edicts);
    else
        InsertLinkBefore(&ent->area, &node->solid_edicts);

    if (touch_triggers)
        SV_TouchLinks(ent, world.nodes);
}

//
// Point contents
//

int SV_HullPointContents(hull_t *hull, int num, const vec3_t p) {
    while (num >= 0) {
        if (num < hull->firstclipnode || num > hull->lastclipnode)
            Sys_Error("SV_HullPointContents: bad node number");
        dclipnode_t *node = hull->clipnodes + num;
        mplane_t *plane = hull->planes + node->planenum;
        float d = plane->type < 3 ? p[plane->type] - plane->dist
                                  : DotProduct(plane->normal, p) - plane->dist;
        num = d < 0 ? node->children[1] : node->children[0];
    }
    return num;
}

int SV_PointContents(const vec3_t p) {
    int cont = SV_HullPointContents(&sv.worldmodel->hulls[0], 0, p);
    if (cont <= CONTENTS_CURRENT_0 && cont >= CONTENTS_CURRENT_DOWN)
        cont = CONTENTS_WATER;
    return cont;
}

//
// Traces
//

bool SV_RecursiveHullCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1,
                           const vec3_t p2, trace_t *trace) {
    if (num < 0) {
        if (num != CONTENTS_SOLID) {
            trace->allsolid = false;
            if (num == CONTENTS_EMPTY)
                trace->inopen = true;
            else
                trace->inwater = true;
        } else {
            trace->startsolid = true;
        }
        return true;
    }

    if (num < hull->firstclipnode || num > hull->lastclipnode)
        Sys_Error("SV_RecursiveHullCheck: bad node number");

    dclipnode_t *node = hull->clipnodes + num;
    mplane_t *plane = hull->planes + node->planenum;
    float t1, t2;
    if (plane->type < 3) {
        t1 = p1[plane->type] - plane->dist;
        t2 = p2[plane->type] - plane->dist;
    } else {
        t1 = DotProduct(plane->normal, p1) - plane->dist;
        t2 = DotProduct(plane->normal, p2) - plane->dist;
    }

    if (t1 >= 0 && t2 >= 0)
        return SV_RecursiveHullCheck(hull, node->children[0], p1f, p2f, p1, p2, trace);
    if (t1 < 0 && t2 < 0)
        return SV_RecursiveHullCheck(hull, node->children[1], p1f, p2f, p1, p2, trace);

    // The segment crosses the plane: stop a little on the near side. Huge or
    // undefined distances (points far out, or from a damaged program) can
    // make the fraction not a number; it then counts as 0, so the backing
    // up below always ends.
    double frac = t1 < 0 ? (t1 + DIST_EPSILON) / (t1 - t2) : (t1 - DIST_EPSILON) / (t1 - t2);
    if (!(frac >= 0))
        frac = 0;
    if (frac > 1)
        frac = 1;

    float midf = static_cast<float>(p1f + (p2f - p1f) * frac);
    vec3_t mid;
    for (int i = 0; i < 3; i++)
        mid[i] = static_cast<float>(p1[i] + frac * (p2[i] - p1[i]));

    int side = t1 < 0;

    if (!SV_RecursiveHullCheck(hull, node->children[side], p1f, midf, p1, mid, trace))
        return false;

    if (SV_HullPointContents(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
        return SV_RecursiveHullCheck(hull, node->children[side ^ 1], midf, p2f, mid, p2, trace);

    if (trace->allsolid)
        return false; // never got out of the solid area

    // The far side is solid: this is the impact.
    if (!side) {
        VectorCopy(plane->normal, trace->plane.normal);
        trace->plane.dist = plane->dist;
    } else {
        for (int i = 0; i < 3; i++)
            trace->plane.normal[i] = -plane->normal[i];
        trace->plane.dist = -plane->dist;
    }

    // Back up until the middle point is out of solid, in case the epsilon
    // put it just inside. The fraction lies in 0 ... 1, so this takes at
    // most eleven steps.
    while (SV_HullPointContents(hull, hull->firstclipnode, mid) == CONTENTS_SOLID) {
        frac -= 0.1;
        if (frac < 0) {
            trace->fraction = midf;
            VectorCopy(mid, trace->endpos);
            Con_DPrintf("backup past 0\n");
            return false;
        }
        midf = static_cast<float>(p1f + (p2f - p1f) * frac);
        for (int i = 0; i < 3; i++)
            mid[i] = static_cast<float>(p1[i] + frac * (p2[i] - p1[i]));
    }

    trace->fraction = midf;
    VectorCopy(mid, trace->endpos);
    return false;
}

static trace_t SV_ClipMoveToEntity(edict_t *ent, const vec3_t start, const vec3_t mins,
                                   const vec3_t maxs, const vec3_t end) {
    trace_t trace = {};
    trace.fraction = 1;
    trace.allsolid = true;
    VectorCopy(end, trace.endpos);

    vec3_t offset;
    hull_t *hull = SV_HullForEntity(ent, mins, maxs, offset);

    vec3_t start_l, end_l;
    VectorSubtract(start, offset, start_l);
    VectorSubtract(end, offset, end_l);

    SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, start_l, end_l, &trace);

    if (trace.fraction != 1)
        VectorAdd(trace.endpos, offset, trace.endpos);
    if (trace.fraction < 1 || trace.startsolid)
        trace.ent = ent;
    return trace;
}

struct moveclip_t {
    vec3_t boxmins, boxmaxs; // the whole move's box, padded by 1
    const float *mins, *maxs;
    vec3_t mins2, maxs2; // the box used against monsters
    const float *start, *end;
    trace_t trace;
    int type;
    edict_t *passedict;
};

static void SV_ClipToLinks(areanode_t *node, moveclip_t *clip) {
    // Traces run no program code, so the ring cannot change under the walk.
    for (link_t *l = node->solid_edicts.next; l != &node->solid_edicts; l = l->next) {
        edict_t *touch = EDICT_FROM_AREA(l);
        if (touch->v.solid == SOLID_NOT || touch == clip->passedict)
            continue;
        if (touch->v.solid == SOLID_TRIGGER)
            Sys_Error("Trigger in clipping list");
        if (clip->type == MOVE_NOMONSTERS && touch->v.solid != SOLID_BSP)
            continue;

        bool apart = false;
        for (int i = 0; i < 3; i++)
            if (clip->boxmins[i] > touch->v.absmax[i] || clip->boxmaxs[i] < touch->v.absmin[i])
                apart = true;
        if (apart)
            continue;

        // Points never hit points.
        if (clip->passedict && clip->passedict->v.size[0] && !touch->v.size[0])
            continue;

        if (clip->trace.allsolid)
            return;
        if (clip->passedict) {
            if (PROG_TO_EDICT(touch->v.owner) == clip->passedict)
                continue; // no hitting what it owns
            if (PROG_TO_EDICT(clip->passedict->v.owner) == touch)
                continue; // nor what owns it
        }

        trace_t trace;
        if (Q_ftol(touch->v.flags) & FL_MONSTER)
            trace = SV_ClipMoveToEntity(touch, clip->start, clip->mins2, clip->maxs2, clip->end);
        else
            trace = SV_ClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end);

        if (trace.allsolid || trace.startsolid || trace.fraction < clip->trace.fraction) {
            trace.ent = touch;
            if (clip->trace.startsolid) {
                clip->trace = trace;
                clip->trace.startsolid = true;
            } else {
                clip->trace = trace;
            }
        }
    }

    if (node->axis == -1)
        return;
    if (clip->boxmaxs[node->axis] > node->dist)
        SV_ClipToLinks(node->children[0], clip);
    if (clip->boxmins[node->axis] < node->dist)
        SV_ClipToLinks(node->children[1], clip);
}

static void SV_MoveBounds(const vec3_t start, const vec3_t mins, const vec3_t maxs,
                          const vec3_t end, vec3_t boxmins, vec3_t boxmaxs) {
    for (int i = 0; i < 3; i++) {
        if (end[i] > start[i]) {
            boxmins[i] = start[i] + mins[i] - 1;
            boxmaxs[i] = end[i] + maxs[i] + 1;
        } else {
            boxmins[i] = end[i] + mins[i] - 1;
            boxmaxs[i] = start[i] + maxs[i] + 1;
        }
    }
}

trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                int type, edict_t *passedict) {
    moveclip_t clip = {};
    clip.trace = SV_ClipMoveToEntity(sv.edicts, start, mins, maxs, end);

    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.type = type;
    clip.passedict = passedict;

    if (type == MOVE_MISSILE) {
        for (int i = 0; i < 3; i++) {
            clip.mins2[i] = -15;
            clip.maxs2[i] = 15;
        }
    } else {
        VectorCopy(mins, clip.mins2);
        VectorCopy(maxs, clip.maxs2);
    }

    SV_MoveBounds(start, clip.mins2, clip.maxs2, end, clip.boxmins, clip.boxmaxs);
    SV_ClipToLinks(world.nodes, &clip);
    return clip.trace;
}

edict_t *SV_TestEntityPosition(edict_t *ent) {
    trace_t trace =
        SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, ent->v.origin, MOVE_NORMAL, ent);
    return trace.startsolid ? sv.edicts : nullptr;
}
