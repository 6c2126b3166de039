// The builtin functions: everything the game program asks of the engine,
// from placing entities and tracing lines to printing, console variables and
// hand-written messages. Entry n of the table is the program's builtin #n.
//
// The program is outside input, so every value it hands over is checked
// before it reaches an engine table (entity values, field offsets, model and
// sound slots, light styles, message destinations): a bad one stops the
// program with a run-time error that names the builtin.
#include "progs/progs.h"

#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "host/host.h"
#include "render/model.h"
#include "server/server.h"
#include "server/sv_move.h"
#include "server/world.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

constexpr float DAMAGE_AIM = 2; // take_damage value of what aim may pick

constexpr int MSG_BROADCAST = 0; // the frame's unreliable datagram to everyone
constexpr int MSG_ONE = 1;       // the reliable message of the client in msg_entity
constexpr int MSG_ALL = 2;       // the frame's reliable data to everyone
constexpr int MSG_INIT = 3;      // the level's sign-on data

// Text handed back to the program lives in these buffers until the next call
// that fills them; writes are bounded, longer text is cut.
constexpr int PF_TEMPSTRING_SIZE = 256; // a number or a vector: at most 130 characters
// Joined arguments: as long as the longest string a client keeps (2047
// characters), so nothing the program prints is cut on its way out.
constexpr int PF_JOINED_SIZE = 2048;

static struct {
    char tempstring[PF_TEMPSTRING_SIZE];
    char joined[PF_JOINED_SIZE];
    // The visibility row of the client checkclient picked last.
    uint8_t checkpvs[MAX_VIS_ROW];
} pf;

//
// Arguments, results and checks
//

static float PF_Float(int parm) {
    return G_FLOAT(OFS_PARM0 + 3 * parm);
}
static float *PF_Vector(int parm) {
    return G_VECTOR(OFS_PARM0 + 3 * parm);
}
static const char *PF_String(int parm) {
    return G_STRING(OFS_PARM0 + 3 * parm);
}
static void PF_ReturnFloat(float f) {
    pr_globals[OFS_RETURN] = f;
}
static void PF_ReturnVector(const vec3_t v) {
    VectorCopy(v, G_VECTOR(OFS_RETURN));
}

static bool PF_ValidEdict(int value) {
    return sv.edicts && pr_edict_size > 0 && value >= 0 && value % pr_edict_size == 0 &&
           value / pr_edict_size < sv.num_edicts;
}

edict_t *PF_CheckEdict(int value, const char *who) {
    if (!PF_ValidEdict(value))
        PR_RunError("%s: bad entity %i", who, value);
    return PROG_TO_EDICT(value);
}

static edict_t *PF_EdictParm(int parm, const char *who) {
    return PF_CheckEdict(G_INT(OFS_PARM0 + 3 * parm), who);
}

static edict_t *PF_Self(const char *who) {
    return PF_CheckEdict(pr_global_struct->self, who);
}

// The number of an entity that passed PF_CheckEdict.
static int PF_EdictNum(const edict_t *e) {
    return EDICT_TO_PROG(e) / pr_edict_size;
}

// The client slot of an entity, or null when it is not one of the players.
static client_t *PF_Client(const edict_t *e) {
    int n = PF_EdictNum(e);
    if (n < 1 || n > svs.maxclients)
        return nullptr;
    return &svs.clients[n - 1];
}

// A program float used as a whole number, truncated toward zero as a C cast
// does; false for NaN and for values outside lo...hi.
static bool PF_Whole(float f, int lo, int hi, int &out) {
    if (std::isnan(f))
        return false;
    out = Q_ftol(f);
    return out >= lo && out <= hi;
}

// A number refused by PF_Whole, for the error message: the whole number it
// was cut to, or "nan".
static const char *PF_WholeText(float f) {
    return std::isnan(f) ? "nan" : va("%i", Q_ftol(f));
}

static int PF_Flags(const edict_t *e) {
    return Q_ftol(e->v.flags);
}

static void PF_CheckString(const char *s) {
    // Empty text, spaces, control characters and bytes 128-255 (negative as
    // signed characters) cannot start a name.
    if (static_cast<signed char>(s[0]) <= 32)
        PR_RunError("Bad string");
}

// The string arguments from first on, joined into the shared buffer.
static const char *PF_JoinArgs(int first) {
    size_t len = 0;
    for (int i = first; i < pr_argc && i < MAX_PARMS; i++) {
        const char *s = PF_String(i);
        size_t n = std::strlen(s);
        size_t room = sizeof(pf.joined) - 1 - len;
        if (n > room)
            n = room;
        std::memcpy(pf.joined + len, s, n);
        len += n;
    }
    pf.joined[len] = 0;
    return pf.joined;
}

// The slot of a name in a precache list: at most the whole list, ending at
// the first empty slot; -1 when it is not there.
static int PF_FindPrecache(const char *const *list, int size, const char *name) {
    for (int i = 0; i < size && list[i]; i++)
        if (!std::strcmp(list[i], name))
            return i;
    return -1;
}

// The buffer a write builtin's first argument names, with room for length
// more bytes; null when it goes to a client slot that was never connected,
// which has nothing to deliver to.
static sizebuf_t *PF_WriteDest(int length, const char *who) {
    int dest;
    if (!PF_Whole(PF_Float(0), MSG_BROADCAST, MSG_INIT, dest))
        PR_RunError("WriteDest: bad destination");
    sizebuf_t *buf = nullptr;
    switch (dest) {
    case MSG_BROADCAST: buf = &sv.datagram; break;
    case MSG_ONE: {
        int value = pr_global_struct->msg_entity;
        client_t *cl = PF_ValidEdict(value) ? PF_Client(PROG_TO_EDICT(value)) : nullptr;
        if (!cl)
            PR_RunError("WriteDest: not a client");
        buf = &cl->message;
        break;
    }
    case MSG_ALL: buf = &sv.reliable_datagram; break;
    default: buf = &sv.signon; break;
    }
    if (!buf->data)
        return nullptr;
    // The shared buffers may not overflow; running out of room is the
    // program's doing, so it ends the game rather than the engine.
    if (!buf->allowoverflow && length > buf->maxsize - buf->cursize)
        PR_RunError("%s: the message buffer is full (%i bytes)", who, buf->maxsize);
    return buf;
}

// The level's sign-on buffer with room for length more bytes.
static sizebuf_t *PF_Signon(int length, const char *who) {
    if (!sv.signon.allowoverflow && length > sv.signon.maxsize - sv.signon.cursize)
        PR_RunError("%s: the sign-on buffer is full (%i bytes)", who, sv.signon.maxsize);
    return &sv.signon;
}

static void PF_SetMinMaxSize(edict_t *e, const vec3_t min, const vec3_t max) {
    for (int i = 0; i < 3; i++)
        if (!(min[i] <= max[i])) // NaN bounds count as backwards too
            PR_RunError("backwards mins/maxs");
    VectorCopy(min, e->v.mins);
    VectorCopy(max, e->v.maxs);
    VectorSubtract(max, min, e->v.size);
    SV_LinkEdict(e, false);
}

//
// Entities and placement
//

static void PF_unimplemented() {
    PR_RunError("unimplemented bulitin");
}

static void PF_makevectors() {
    AngleVectors(PF_Vector(0), pr_global_struct->v_forward, pr_global_struct->v_right,
                 pr_global_struct->v_up);
}

static void PF_setorigin() {
    edict_t *e = PF_EdictParm(0, "PF_setorigin");
    VectorCopy(PF_Vector(1), e->v.origin);
    SV_LinkEdict(e, false);
}

static void PF_setmodel() {
    edict_t *e = PF_EdictParm(0, "PF_setmodel");
    string_t value = G_INT(OFS_PARM1);
    const char *name = PR_GetString(value);
    int i = PF_FindPrecache(sv.model_precache, MAX_MODELS, name);
    if (i < 0)
        PR_RunError("no precache: %s\n", name);

    e->v.model = value;
    e->v.modelindex = static_cast<float>(i);
    const model_t *mod = sv.models[i];
    if (mod)
        PF_SetMinMaxSize(e, mod->mins, mod->maxs);
    else
        PF_SetMinMaxSize(e, vec3_origin, vec3_origin);
}

static void PF_setsize() {
    edict_t *e = PF_EdictParm(0, "PF_setsize");
    PF_SetMinMaxSize(e, PF_Vector(1), PF_Vector(2));
}

static void PF_spawn() {
    RETURN_EDICT(ED_Alloc());
}

static void PF_remove() {
    edict_t *e = PF_EdictParm(0, "PF_remove");
    // The world holds the level itself; freeing it would take the level's
    // collision away from every later trace.
    if (e == sv.edicts)
        PR_RunError("PF_remove: the world cannot be removed");
    ED_Free(e);
}

static void PF_Find() {
    edict_t *start = PF_EdictParm(0, "PF_Find");
    int field = G_INT(OFS_PARM1);
    if (field < 0 || field >= progs->entityfields)
        PR_RunError("PF_Find: bad field offset %i", field);
    const char *text = PF_String(2);

    for (int e = PF_EdictNum(start) + 1; e < sv.num_edicts; e++) {
        edict_t *ed = EDICT_NUM(e);
        if (ed->free)
            continue;
        string_t s = reinterpret_cast<const int32_t *>(&ed->v)[field];
        if (!std::strcmp(PR_GetString(s), text)) {
            RETURN_EDICT(ed);
            return;
        }
    }
    RETURN_EDICT(sv.edicts);
}

static void PF_find_radius() {
    vec3_t org;
    VectorCopy(PF_Vector(0), org);
    float radius = PF_Float(1);

    // Each entity found points at the one found before it.
    edict_t *chain = sv.edicts;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict_t *ent = EDICT_NUM(i);
        if (ent->free || ent->v.solid == SOLID_NOT)
            continue;
        vec3_t eorg;
        for (int j = 0; j < 3; j++)
            eorg[j] = org[j] - (ent->v.origin[j] + (ent->v.mins[j] + ent->v.maxs[j]) * 0.5f);
        if (Length(eorg) > radius)
            continue;
        ent->v.chain = EDICT_TO_PROG(chain);
        chain = ent;
    }
    RETURN_EDICT(chain);
}

static void PF_next_entity() {
    edict_t *e = PF_EdictParm(0, "PF_next_entity");
    for (int i = PF_EdictNum(e) + 1; i < sv.num_edicts; i++) {
        edict_t *next = EDICT_NUM(i);
        if (!next->free) {
            RETURN_EDICT(next);
            return;
        }
    }
    RETURN_EDICT(sv.edicts);
}

static void PF_make_static() {
    edict_t *ent = PF_EdictParm(0, "PF_make_static");
    if (ent == sv.edicts)
        PR_RunError("PF_make_static: the world cannot be made static");
    const char *model = PR_GetString(ent->v.model);
    int index = model[0] ? PF_FindPrecache(sv.model_precache, MAX_MODELS, model) : 0;
    if (index < 0)
        PR_RunError("PF_make_static: model %s is not precached", model);

    sizebuf_t *buf = PF_Signon(5 + 3 * 3, "PF_make_static");
    MSG_WriteByte(buf, svc_spawnstatic);
    MSG_WriteByte(buf, index);
    MSG_WriteByte(buf, Q_ftol(ent->v.frame));
    MSG_WriteByte(buf, Q_ftol(ent->v.colormap));
    MSG_WriteByte(buf, Q_ftol(ent->v.skin));
    for (int i = 0; i < 3; i++) {
        MSG_WriteCoord(buf, ent->v.origin[i]);
        MSG_WriteAngle(buf, ent->v.angles[i]);
    }
    // Clients draw it from the sign-on data; the server is done with it.
    ED_Free(ent);
}

static void PF_drop_to_floor() {
    edict_t *ent = PF_Self("PF_drop_to_floor");
    vec3_t end;
    VectorCopy(ent->v.origin, end);
    end[2] -= 256;

    trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
    if (trace.fraction == 1 || trace.allsolid) {
        PF_ReturnFloat(0);
        return;
    }
    VectorCopy(trace.endpos, ent->v.origin);
    SV_LinkEdict(ent, false);
    ent->v.flags = static_cast<float>(PF_Flags(ent) | FL_ONGROUND);
    ent->v.ground_entity = EDICT_TO_PROG(trace.ent ? trace.ent : sv.edicts);
    PF_ReturnFloat(1);
}

static void PF_walk_move() {
    edict_t *ent = PF_Self("PF_walk_move");
    float yaw = PF_Float(0);
    float dist = PF_Float(1);
    if (!(PF_Flags(ent) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        PF_ReturnFloat(0);
        return;
    }
    double rad = yaw * M_PI_D * 2 / 360;
    vec3_t move = {static_cast<float>(std::cos(rad) * dist),
                   static_cast<float>(std::sin(rad) * dist), 0};

    // Touch functions run while the monster is relinked; the caller goes on
    // with its own function and self afterwards.
    progs_function_t *oldf = pr_xfunction;
    int oldself = pr_global_struct->self;
    bool moved = SV_MoveStep(ent, move, true);
    pr_xfunction = oldf;
    pr_global_struct->self = oldself;
    PF_ReturnFloat(moved ? 1 : 0);
}

static void PF_check_bottom() {
    PF_ReturnFloat(SV_CheckBottom(PF_EdictParm(0, "PF_check_bottom")) ? 1 : 0);
}

static void PF_point_contents() {
    PF_ReturnFloat(static_cast<float>(SV_PointContents(PF_Vector(0))));
}

static void PF_change_yaw() {
    SV_ChangeYaw(PF_Self("PF_change_yaw"));
}

static void PF_move_to_goal() {
    SV_MoveToGoal();
}

static void PF_set_spawn_parms() {
    client_t *cl = PF_Client(PF_EdictParm(0, "PF_set_spawn_parms"));
    if (!cl)
        PR_RunError("Entity is not a client");
    constexpr int parm1 = offsetof(globalvars_t, parm1) / 4;
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        pr_globals[parm1 + i] = cl->spawn_parms[i];
}

//
// Traces and visibility
//

static void PF_traceline() {
    vec3_t start, end;
    VectorCopy(PF_Vector(0), start);
    VectorCopy(PF_Vector(1), end);
    int nomonsters = Q_ftol(PF_Float(2));
    edict_t *pass = PF_EdictParm(3, "PF_traceline");

    trace_t trace = SV_Move(start, vec3_origin, vec3_origin, end, nomonsters, pass);

    globalvars_t *g = pr_global_struct;
    g->trace_allsolid = trace.allsolid;
    g->trace_startsolid = trace.startsolid;
    g->trace_fraction = trace.fraction;
    g->trace_inwater = trace.inwater;
    g->trace_inopen = trace.inopen;
    VectorCopy(trace.endpos, g->trace_endpos);
    VectorCopy(trace.plane.normal, g->trace_plane_normal);
    g->trace_plane_dist = trace.plane.dist;
    g->trace_ent = EDICT_TO_PROG(trace.ent ? trace.ent : sv.edicts);
}

// Picks the next living client after check (wrapping round), or check itself
// when there is no other, and keeps the visibility row of its eyes.
static int PF_new_check_client(int check) {
    if (check < 1)
        check = 1;
    if (check > svs.maxclients)
        check = svs.maxclients;

    int i = check == svs.maxclients ? 1 : check + 1;
    edict_t *ent;
    for (;; i++) {
        if (i == svs.maxclients + 1)
            i = 1;
        ent = EDICT_NUM(i);
        if (i == check)
            break; // nobody else: the old one, whatever its state
        if (ent->free || ent->v.health <= 0 || (PF_Flags(ent) & FL_NOTARGET))
            continue;
        break;
    }

    vec3_t org;
    VectorAdd(ent->v.origin, ent->v.view_offset, org);
    mleaf_t *leaf = Mod_PointInLeaf(org, sv.worldmodel);
    const uint8_t *pvs = Mod_LeafPVS(leaf, sv.worldmodel);
    size_t rowbytes = static_cast<size_t>(sv.worldmodel->numleafs + 7) / 8;
    if (rowbytes > sizeof(pf.checkpvs))
        rowbytes = sizeof(pf.checkpvs);
    std::memcpy(pf.checkpvs, pvs, rowbytes);
    return i;
}

// One client at a time is "seen", changing at most every 0.1 s, so monsters
// spread their interest over the players.
static void PF_checkclient() {
    if (sv.time - sv.lastchecktime >= 0.1) {
        sv.lastcheck = PF_new_check_client(sv.lastcheck);
        sv.lastchecktime = sv.time;
    }

    edict_t *ent = EDICT_NUM(sv.lastcheck);
    if (ent->free || ent->v.health <= 0) {
        RETURN_EDICT(sv.edicts);
        return;
    }

    edict_t *self = PF_Self("PF_checkclient");
    vec3_t view;
    VectorAdd(self->v.origin, self->v.view_offset, view);
    mleaf_t *leaf = Mod_PointInLeaf(view, sv.worldmodel);
    int l = static_cast<int>(leaf - sv.worldmodel->leafs) - 1;
    if (l < 0 || l >= 8 * MAX_VIS_ROW || !(pf.checkpvs[l >> 3] & (1 << (l & 7)))) {
        RETURN_EDICT(sv.edicts);
        return;
    }
    RETURN_EDICT(ent);
}

static void PF_aim() {
    edict_t *ent = PF_EdictParm(0, "PF_aim");
    vec3_t forward, start, end, dir;
    VectorCopy(pr_global_struct->v_forward, forward);
    VectorCopy(ent->v.origin, start);
    start[2] += 20;

    // Something to hit straight ahead is taken as it is.
    VectorMA(start, 2048, forward, end);
    trace_t tr = SV_Move(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, ent);
    if (tr.ent && tr.ent->v.take_damage == DAMAGE_AIM &&
        (!teamplay.value || ent->v.team <= 0 || ent->v.team != tr.ent->v.team)) {
        PF_ReturnVector(forward);
        return;
    }

    // Otherwise the visible target closest to the line of fire, within the
    // cone sv_aim allows.
    float bestdist = sv_aim.value;
    edict_t *bestent = nullptr;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict_t *check = EDICT_NUM(i);
        if (check->v.take_damage != DAMAGE_AIM || check == ent)
            continue;
        if (teamplay.value && ent->v.team > 0 && ent->v.team == check->v.team)
            continue; // a team mate
        for (int j = 0; j < 3; j++)
            end[j] = check->v.origin[j] + 0.5f * (check->v.mins[j] + check->v.maxs[j]);
        VectorSubtract(end, start, dir);
        VectorNormalize(dir);
        float dist = DotProduct(dir, forward);
        if (dist < bestdist)
            continue;
        tr = SV_Move(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, ent);
        if (tr.ent == check) {
            bestdist = dist;
            bestent = check;
        }
    }

    if (!bestent) {
        PF_ReturnVector(forward);
        return;
    }
    // Aim up or down at the target, keeping the shooter's heading.
    VectorSubtract(bestent->v.origin, ent->v.origin, dir);
    float along = DotProduct(dir, forward);
    VectorScale(forward, along, end);
    end[2] = dir[2];
    VectorNormalize(end);
    PF_ReturnVector(end);
}

//
// Sound and effects
//

static void PF_sound() {
    edict_t *entity = PF_EdictParm(0, "PF_sound");
    float channel_value = PF_Float(1);
    const char *sample = PF_String(2);
    float volume_value = PF_Float(3) * 255;
    float attenuation = PF_Float(4);

    // The server's own limits, met here first: a bad number from the program
    // ends its game, not the engine.
    int volume, channel;
    if (!PF_Whole(volume_value, 0, 255, volume))
        PR_RunError("SV_StartSound: volume = %s", PF_WholeText(volume_value));
    if (!(attenuation >= 0 && attenuation <= 4))
        PR_RunError("SV_StartSound: attenuation = %f", static_cast<double>(attenuation));
    if (!PF_Whole(channel_value, 0, 7, channel))
        PR_RunError("SV_StartSound: channel = %s", PF_WholeText(channel_value));

    SV_StartSound(entity, channel, sample, volume, attenuation);
}

static void PF_ambient_sound() {
    vec3_t pos;
    VectorCopy(PF_Vector(0), pos);
    const char *sample = PF_String(1);
    float volume = PF_Float(2);
    float attenuation = PF_Float(3);

    int soundnum = PF_FindPrecache(sv.sound_precache, MAX_SOUNDS, sample);
    if (soundnum < 0) {
        Con_Printf("no precache: %s\n", sample);
        return;
    }

    sizebuf_t *buf = PF_Signon(1 + 3 * 2 + 3, "PF_ambient_sound");
    MSG_WriteByte(buf, svc_spawnstaticsound);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(buf, pos[i]);
    MSG_WriteByte(buf, soundnum);
    MSG_WriteByte(buf, Q_ftol(volume * 255));
    MSG_WriteByte(buf, Q_ftol(attenuation * 64));
}

static void PF_particle() {
    SV_StartParticle(PF_Vector(0), PF_Vector(1), Q_ftol(PF_Float(2)), Q_ftol(PF_Float(3)));
}

static void PF_light_style() {
    int style;
    if (!PF_Whole(PF_Float(0), 0, MAX_LIGHTSTYLES - 1, style))
        PR_RunError("PF_light_style: style %s is not one of 0 to %i", PF_WholeText(PF_Float(0)),
                    MAX_LIGHTSTYLES - 1);
    const char *pattern = PF_String(1);

    sv.lightstyles[style] = pattern;
    // While the level loads the styles travel with the sign-on data.
    if (sv.state != ss_active)
        return;
    for (int i = 0; i < svs.maxclients; i++) {
        client_t *cl = &svs.clients[i];
        if ((cl->active || cl->spawned) && cl->message.data) {
            MSG_WriteChar(&cl->message, svc_lightstyle);
            MSG_WriteChar(&cl->message, style);
            MSG_WriteString(&cl->message, pattern);
        }
    }
}

//
// Precaching
//

static void PF_CheckLoading() {
    if (sv.state != ss_loading)
        PR_RunError("PF_Precache_*: Precache can only be done in spawn functions");
}

static void PF_precache_sound() {
    PF_CheckLoading();
    const char *s = PF_String(0);
    G_INT(OFS_RETURN) = G_INT(OFS_PARM0);
    PF_CheckString(s);

    for (int i = 0; i < MAX_SOUNDS; i++) {
        if (!sv.sound_precache[i]) {
            sv.sound_precache[i] = s;
            return;
        }
        if (!std::strcmp(sv.sound_precache[i], s))
            return;
    }
    PR_RunError("PF_precache_sound: overflow");
}

static void PF_precache_model() {
    PF_CheckLoading();
    const char *s = PF_String(0);
    G_INT(OFS_RETURN) = G_INT(OFS_PARM0);
    PF_CheckString(s);

    for (int i = 0; i < MAX_MODELS; i++) {
        if (!sv.model_precache[i]) {
            // A level whose program names a model the game does not have
            // stops with a message naming both, not the whole engine.
            model_t *mod = Mod_ForName(s, false);
            if (!mod)
                PR_RunError("PF_precache_model: %s not found (level %s)", s, sv.name);
            sv.model_precache[i] = s;
            sv.models[i] = mod;
            return;
        }
        if (!std::strcmp(sv.model_precache[i], s))
            return;
    }
    PR_RunError("PF_precache_model: overflow");
}

// Names files for the tools that pack a game; the engine has nothing to do.
static void PF_precache_file() {
    G_INT(OFS_RETURN) = G_INT(OFS_PARM0);
}

//
// Printing and commands
//

static void PF_PrintSelf() {
    if (PF_ValidEdict(pr_global_struct->self))
        ED_Print(PROG_TO_EDICT(pr_global_struct->self));
}

static const char *PF_FunctionName() {
    return pr_xfunction ? PR_GetString(pr_xfunction->s_name) : "";
}

void PR_PrintSpawnContext() {
    if (sv.state == ss_loading && sv.name[0])
        Con_Printf("while spawning level %s\n", sv.name);
}

static void PF_error() {
    Con_Printf("======SERVER ERROR in %s:\n%s\n", PF_FunctionName(), PF_JoinArgs(0));
    PF_PrintSelf();
    PR_PrintSpawnContext();
    // The game ends here; the next call of the program starts on empty stacks.
    PR_ResetStacks();
    Host_Error("Program error");
}

static void PF_object_error() {
    Con_Printf("======OBJECT ERROR in %s:\n%s\n", PF_FunctionName(), PF_JoinArgs(0));
    PF_PrintSelf();
    PR_PrintSpawnContext();
    if (PF_ValidEdict(pr_global_struct->self) && pr_global_struct->self != 0)
        ED_Free(PROG_TO_EDICT(pr_global_struct->self));
    PR_ResetStacks();
    Host_Error("Program error");
}

static void PF_broadcast_print() {
    SV_BroadcastPrintf("%s", PF_JoinArgs(0));
}

// Text for one client's reliable message, from argument 1 on.
static void PF_ClientText(int svc, const char *who) {
    client_t *cl = PF_Client(PF_EdictParm(0, who));
    const char *text = PF_JoinArgs(1);
    if (!cl) {
        Con_Printf("tried to sprint to a non-client\n");
        return;
    }
    if (!cl->message.data)
        return; // the slot was never connected: nobody to tell
    MSG_WriteChar(&cl->message, svc);
    MSG_WriteString(&cl->message, text);
}

static void PF_client_print() {
    PF_ClientText(svc_print, "PF_client_print");
}

static void PF_center_print() {
    PF_ClientText(svc_centerprint, "PF_center_print");
}

static void PF_developer_print() {
    Con_DPrintf("%s", PF_JoinArgs(0));
}

static void PF_client_command() {
    client_t *cl = PF_Client(PF_EdictParm(0, "PF_client_command"));
    if (!cl)
        PR_RunError("Parm 0 not a client");
    const char *text = PF_String(1);
    if (!cl->message.data)
        return;
    client_t *old = host_client;
    host_client = cl;
    Host_ClientCommands("%s", text);
    host_client = old;
}

static void PF_local_command() {
    Cbuf_AddText(PF_String(0));
}

// A level name that makes "changelevel NAME" exactly one harmless command:
// no separators, quotes or line breaks that would start another, and short
// enough for the server's level name.
static bool PF_LevelNameIsSafe(const char *name) {
    size_t len = std::strlen(name);
    if (len == 0 || len >= sizeof(sv.name))
        return false;
    for (const char *c = name; *c; c++) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                  (*c >= '0' && *c <= '9') || *c == '_' || *c == '-' || *c == '/';
        if (!ok)
            return false;
    }
    return true;
}

static void PF_change_level() {
    // Several triggers may fire in one frame; only the first one counts.
    if (svs.changelevel_issued)
        return;
    const char *name = PF_String(0);
    if (!PF_LevelNameIsSafe(name))
        PR_RunError("PF_change_level: \"%s\" is not a level name (letters, digits, _ - / only, "
                    "at most %i)",
                    name, static_cast<int>(sizeof(sv.name)) - 1);
    svs.changelevel_issued = true;
    Cbuf_AddText(va("changelevel %s\n", name));
}

static void PF_cvar() {
    PF_ReturnFloat(Cvar_VariableValue(PF_String(0)));
}

static void PF_cvar_set() {
    Cvar_Set(PF_String(0), PF_String(1));
}

static void PF_print_all_entities() {
    ED_PrintEdicts();
}

static void PF_print_entity() {
    ED_Print(PF_EdictParm(0, "PF_print_entity"));
}

static void PF_trace_on() {
    pr_trace = true;
}

static void PF_trace_off() {
    pr_trace = false;
}

// A debugger stops after this line; without one the program goes on.
static void PF_break() {
    Con_Printf("break statement\n");
}

//
// Message writing
//

static void PF_write_byte() {
    if (sizebuf_t *buf = PF_WriteDest(1, "PF_write_byte"))
        MSG_WriteByte(buf, Q_ftol(PF_Float(1)));
}

static void PF_write_char() {
    if (sizebuf_t *buf = PF_WriteDest(1, "PF_write_char"))
        MSG_WriteChar(buf, Q_ftol(PF_Float(1)));
}

static void PF_write_short() {
    if (sizebuf_t *buf = PF_WriteDest(2, "PF_write_short"))
        MSG_WriteShort(buf, Q_ftol(PF_Float(1)));
}

static void PF_write_long() {
    if (sizebuf_t *buf = PF_WriteDest(4, "PF_write_long"))
        MSG_WriteLong(buf, Q_ftol(PF_Float(1)));
}

static void PF_write_coord() {
    if (sizebuf_t *buf = PF_WriteDest(2, "PF_write_coord"))
        MSG_WriteCoord(buf, PF_Float(1));
}

static void PF_write_angle() {
    if (sizebuf_t *buf = PF_WriteDest(1, "PF_write_angle"))
        MSG_WriteAngle(buf, PF_Float(1));
}

static void PF_write_string() {
    const char *s = PF_String(1);
    if (sizebuf_t *buf = PF_WriteDest(static_cast<int>(std::strlen(s)) + 1, "PF_write_string"))
        MSG_WriteString(buf, s);
}

static void PF_write_entity() {
    edict_t *e = PF_EdictParm(1, "PF_write_entity");
    if (sizebuf_t *buf = PF_WriteDest(2, "PF_write_entity"))
        MSG_WriteShort(buf, PF_EdictNum(e));
}

//
// Numbers and vectors
//

static void PF_random() {
    PF_ReturnFloat(static_cast<float>((std::rand() & 0x7fff) / 32767.0));
}

static double PF_Length(const float *v) {
    return std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                     static_cast<double>(v[2]) * v[2]);
}

static void PF_normalize() {
    const float *v = PF_Vector(0);
    double len = PF_Length(v);
    vec3_t out = {0, 0, 0};
    if (len != 0) {
        double scale = 1 / len;
        for (int i = 0; i < 3; i++)
            out[i] = static_cast<float>(v[i] * scale);
    }
    PF_ReturnVector(out);
}

static void PF_vector_length() {
    PF_ReturnFloat(static_cast<float>(PF_Length(PF_Vector(0))));
}

// Whole degrees from 0 to 359 of a direction in the plane.
static float PF_Yaw(float x, float y) {
    if (x == 0 && y == 0)
        return 0;
    float yaw = static_cast<float>(
        Q_ftol(std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180 / M_PI_D));
    if (yaw < 0)
        yaw += 360;
    return yaw;
}

static void PF_vector_to_yaw() {
    const float *v = PF_Vector(0);
    PF_ReturnFloat(PF_Yaw(v[0], v[1]));
}

static void PF_vector_to_angles() {
    const float *v = PF_Vector(0);
    float yaw, pitch;
    if (v[0] == 0 && v[1] == 0) {
        yaw = 0;
        pitch = v[2] > 0 ? 90 : 270;
    } else {
        yaw = PF_Yaw(v[0], v[1]);
        float forward = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        pitch = static_cast<float>(Q_ftol(
            std::atan2(static_cast<double>(v[2]), static_cast<double>(forward)) * 180 / M_PI_D));
        if (pitch < 0)
            pitch += 360;
    }
    const vec3_t out = {pitch, yaw, 0};
    PF_ReturnVector(out);
}

static void PF_float_to_string() {
    float v = PF_Float(0);
    // Saturated, so a whole number beyond the int range compares unequal and
    // is written out in full instead of as a wrapped int.
    int i = Q_ftol(v);
    if (static_cast<double>(v) == static_cast<double>(i))
        snprintf(pf.tempstring, sizeof(pf.tempstring), "%d", i);
    else
        snprintf(pf.tempstring, sizeof(pf.tempstring), "%5.1f", static_cast<double>(v));
    G_INT(OFS_RETURN) = PR_SetString(pf.tempstring);
}

static void PF_vector_to_string() {
    const float *v = PF_Vector(0);
    snprintf(pf.tempstring, sizeof(pf.tempstring), "'%5.1f %5.1f %5.1f'", static_cast<double>(v[0]),
             static_cast<double>(v[1]), static_cast<double>(v[2]));
    G_INT(OFS_RETURN) = PR_SetString(pf.tempstring);
}

static void PF_round() {
    float f = PF_Float(0);
    // Halves go away from zero; beyond the int range the result saturates.
    PF_ReturnFloat(static_cast<float>(f > 0 ? Q_ftol(f + 0.5) : Q_ftol(f - 0.5)));
}

static void PF_floor() {
    PF_ReturnFloat(static_cast<float>(std::floor(static_cast<double>(PF_Float(0)))));
}

static void PF_ceil() {
    PF_ReturnFloat(static_cast<float>(std::ceil(static_cast<double>(PF_Float(0)))));
}

static void PF_fabs() {
    PF_ReturnFloat(std::fabs(PF_Float(0)));
}

//
// The table
//

struct pf_entry_t {
    int number;
    builtin_t function;
};

// ORDER: entry n is builtin #n; the numbers with no function stop the program.
static constexpr pf_entry_t pf_entries[] = {
    {0, PF_unimplemented},
    {1, PF_makevectors},
    {2, PF_setorigin},
    {3, PF_setmodel},
    {4, PF_setsize},
    {5, PF_unimplemented},
    {6, PF_break},
    {7, PF_random},
    {8, PF_sound},
    {9, PF_normalize},
    {10, PF_error},
    {11, PF_object_error},
    {12, PF_vector_length},
    {13, PF_vector_to_yaw},
    {14, PF_spawn},
    {15, PF_remove},
    {16, PF_traceline},
    {17, PF_checkclient},
    {18, PF_Find},
    {19, PF_precache_sound},
    {20, PF_precache_model},
    {21, PF_client_command},
    {22, PF_find_radius},
    {23, PF_broadcast_print},
    {24, PF_client_print},
    {25, PF_developer_print},
    {26, PF_float_to_string},
    {27, PF_vector_to_string},
    {28, PF_print_all_entities},
    {29, PF_trace_on},
    {30, PF_trace_off},
    {31, PF_print_entity},
    {32, PF_walk_move},
    {33, PF_unimplemented},
    {34, PF_drop_to_floor},
    {35, PF_light_style},
    {36, PF_round},
    {37, PF_floor},
    {38, PF_ceil},
    {39, PF_unimplemented},
    {40, PF_check_bottom},
    {41, PF_point_contents},
    {42, PF_unimplemented},
    {43, PF_fabs},
    {44, PF_aim},
    {45, PF_cvar},
    {46, PF_local_command},
    {47, PF_next_entity},
    {48, PF_particle},
    {49, PF_change_yaw},
    {50, PF_unimplemented},
    {51, PF_vector_to_angles},
    {52, PF_write_byte},
    {53, PF_write_char},
    {54, PF_write_short},
    {55, PF_write_long},
    {56, PF_write_coord},
    {57, PF_write_angle},
    {58, PF_write_string},
    {59, PF_write_entity},
    {60, PF_unimplemented},
    {61, PF_unimplemented},
    {62, PF_unimplemented},
    {63, PF_unimplemented},
    {64, PF_unimplemented},
    {65, PF_unimplemented},
    {66, PF_unimplemented},
    {67, PF_move_to_goal},
    {68, PF_precache_file},
    {69, PF_make_static},
    {70, PF_change_level},
    {71, PF_unimplemented},
    {72, PF_cvar_set},
    {73, PF_center_print},
    {74, PF_ambient_sound},
    {75, PF_precache_model},
    {76, PF_precache_sound},
    {77, PF_precache_file},
    {78, PF_set_spawn_parms},
};
static_assert(std::size(pf_entries) == PR_NUM_BUILTINS);

static constexpr bool PF_EntriesInOrder() {
    for (int i = 0; i < PR_NUM_BUILTINS; i++)
        if (pf_entries[i].number != i || !pf_entries[i].function)
            return false;
    return true;
}
static_assert(PF_EntriesInOrder(), "builtin table entries out of order");

static builtin_t pf_table[PR_NUM_BUILTINS];

void PR_InitBuiltins() {
    for (int i = 0; i < PR_NUM_BUILTINS; i++)
        pf_table[i] = pf_entries[i].function;
    pr_builtins = pf_table;
    pr_numbuiltins = PR_NUM_BUILTINS;
}
