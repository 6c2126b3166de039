// World collision: the area tree of linked entities, box traces through the
// level's hulls and against entities, point contents, and the touching of
// triggers when an entity is linked.
#pragma once

#include "progs/progs.h"
#include "render/model.h"

constexpr int AREA_DEPTH = 4;
constexpr int AREA_NODES = 32;
static_assert((1 << (AREA_DEPTH + 1)) - 1 <= AREA_NODES);
// How far on the near side of a crossed plane a trace stops.
constexpr double DIST_EPSILON = 0.03125;

constexpr int MOVE_NORMAL = 0;
constexpr int MOVE_NOMONSTERS = 1; // only brush entities block
constexpr int MOVE_MISSILE = 2;    // monsters are hit with a 30-unit cube

struct plane_t {
    vec3_t normal;
    float dist;
};

struct trace_t {
    bool allsolid;   // the whole move lay inside solid
    bool startsolid; // the move started inside solid
    bool inopen, inwater;
    float fraction; // part of the move completed, 1 = nothing hit
    vec3_t endpos;
    plane_t plane; // surface hit, facing the side the box came from
    edict_t *ent;  // entity hit, or null
};

void ClearLink(link_t *l);
void RemoveLink(link_t *l);
void InsertLinkBefore(link_t *l, link_t *before);

void SV_ClearWorld();
void SV_UnlinkEdict(edict_t *ent);
void SV_LinkEdict(edict_t *ent, bool touch_triggers);
int SV_PointContents(const vec3_t p);
int SV_HullPointContents(hull_t *hull, int num, const vec3_t p);
bool SV_RecursiveHullCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1,
                           const vec3_t p2, trace_t *trace);
trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                int type, edict_t *passedict);
edict_t *SV_TestEntityPosition(edict_t *ent);
hull_t *SV_HullForEntity(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset);
