// The server's frame work around the physics: its variables, sounds and
// particles for the frame's shared datagram, and the precache lookups that
// builtins and the physics use.
#include <cstring>

#include "common/msg.h"
#include "console/console.h"
#include "server/server.h"
#include "sys/sys.h"

cvar_t sv_maxvelocity = {"sv_maxvelocity", "2000"};
cvar_t sv_gravity = {"sv_gravity", "800", false, true};
cvar_t sv_friction = {"sv_friction", "4", false, true};
cvar_t sv_edgefriction = {"edgefriction", "2"};
cvar_t sv_stopspeed = {"sv_stopspeed", "100"};
cvar_t sv_maxspeed = {"sv_maxspeed", "320", false, true};
cvar_t sv_accelerate = {"sv_accelerate", "10"};
cvar_t sv_idealpitchscale = {"sv_idealpitchscale", "0.8"};
cvar_t sv_aim = {"sv_aim", "0.93"};
cvar_t sv_nostep = {"sv_nostep", "0"};

void SV_Init() {
    Cvar_RegisterVariable(&sv_maxvelocity);
    Cvar_RegisterVariable(&sv_gravity);
    Cvar_RegisterVariable(&sv_friction);
    Cvar_RegisterVariable(&sv_edgefriction);
    Cvar_RegisterVariable(&sv_stopspeed);
    Cvar_RegisterVariable(&sv_maxspeed);
    Cvar_RegisterVariable(&sv_accelerate);
    Cvar_RegisterVariable(&sv_idealpitchscale);
    Cvar_RegisterVariable(&sv_aim);
    Cvar_RegisterVariable(&sv_nostep);
}

int SV_ModelIndex(const char *name) {
    if (!name || !name[0])
        return 0;
    for (int i = 0; i < MAX_MODELS && sv.model_precache[i]; i++)
        if (!std::strcmp(sv.model_precache[i], name))
            return i;
    Sys_Error("SV_ModelIndex: model %s not precached", name);
}

void SV_StartParticle(const vec3_t org, const vec3_t dir, int color, int count) {
    if (sv.datagram.cursize > MAX_DATAGRAM - 16)
        return;
    MSG_WriteByte(&sv.datagram, svc_particle);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(&sv.datagram, org[i]);
    for (int i = 0; i < 3; i++) {
        float v = dir[i] * 16;
        // Clamp as a float first: a huge direction must not overflow the int.
        int d = v > 127 ? 127 : v < -128 ? -128 : static_cast<int>(v);
        MSG_WriteChar(&sv.datagram, d);
    }
    MSG_WriteByte(&sv.datagram, count);
    MSG_WriteByte(&sv.datagram, color);
}

void SV_StartSound(edict_t *entity, int channel, const char *sample, int volume,
                   float attenuation) {
    if (volume < 0 || volume > 255)
        Sys_Error("SV_StartSound: volume = %i", volume);
    if (!(attenuation >= 0 && attenuation <= 4))
        Sys_Error("SV_StartSound: attenuation = %f", static_cast<double>(attenuation));
    if (channel < 0 || channel > 7)
        Sys_Error("SV_StartSound: channel = %i", channel);

    if (sv.datagram.cursize > MAX_DATAGRAM - 16)
        return;

    int sound_num = 1;
    for (; sound_num < MAX_SOUNDS && sv.sound_precache[sound_num]; sound_num++)
        if (!std::strcmp(sample, sv.sound_precache[sound_num]))
            break;
    if (sound_num == MAX_SOUNDS || !sv.sound_precache[sound_num]) {
        Con_Printf("SV_StartSound: %s not precacheed\n", sample);
        return;
    }

    int ent = NUM_FOR_EDICT(entity);
    int field_mask = 0;
    if (volume != DEFAULT_SOUND_PACKET_VOLUME)
        field_mask |= SF_VOLUME;
    if (attenuation != DEFAULT_SOUND_PACKET_ATTENUATION)
        field_mask |= SF_ATTENUATION;

    MSG_WriteByte(&sv.datagram, svc_sound);
    MSG_WriteByte(&sv.datagram, field_mask);
    if (field_mask & SF_VOLUME)
        MSG_WriteByte(&sv.datagram, volume);
    if (field_mask & SF_ATTENUATION)
        MSG_WriteByte(&sv.datagram, static_cast<int>(attenuation * 64));
    MSG_WriteShort(&sv.datagram, (ent << 3) | channel);
    MSG_WriteByte(&sv.datagram, sound_num);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(&sv.datagram,
                       entity->v.origin[i] + 0.5f * (entity->v.mins[i] + entity->v.maxs[i]));
}
