// What clients send the server: each frame, before physics, every client's
// messages are read. Movement commands are stored and turned into the
// player's velocity (friction, acceleration on the ground, in the air and
// in water, water jumps); command lines run as client commands when they
// name an allowed command.
#include "server/server.h"

#include "client/view.h"
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/keys.h"
#include "host/host.h"
#include "net/net.h"
#include "server/world.h"
#include "sys/sys.h"

#include <cmath>
#include <cstring>

// SV_RunClients points this at the current client's entity before reading its messages; the
// movement functions below take their player from here instead of a parameter.
edict_t *sv_player;

// The movement of the player being thought for.
static struct {
    // Direction vectors of the current move, refilled by AngleVectors from the view angles in
    // water and from the body angles elsewhere.
    vec3_t forward, right, up;
    vec3_t wishdir;
    // Set with wishdir by SV_AirMove, after the cap to sv_maxspeed, for the two acceleration
    // functions. SV_WaterMove works with a local of the same name and leaves this one alone.
    float wishspeed;
    bool onground;
    usercmd_t cmd;
} mv;

//
// Ideal pitch: look up or down a slope the player stands on
//

constexpr int MAX_FORWARD = 6;

// Samples the floor at six points, 36 to 96 units ahead along the yaw, and turns a regular slope
// or staircase into ideal_pitch. The early returns leave the previous ideal_pitch in place.
void SV_SetIdealPitch(edict_t *ent) {
    if (!(static_cast<int>(ent->v.flags) & FL_ONGROUND))
        return;

    double angleval = ent->v.angles[YAW] * M_PI * 2 / 360;
    float sinval = static_cast<float>(std::sin(angleval));
    float cosval = static_cast<float>(std::cos(angleval));

    float z[MAX_FORWARD];
    for (int i = 0; i < MAX_FORWARD; i++) {
        vec3_t top, bottom;
        top[0] = ent->v.origin[0] + cosval * (i + 3) * 12;
        top[1] = ent->v.origin[1] + sinval * (i + 3) * 12;
        // Each probe starts at eye height and reaches 160 units down.
        top[2] = ent->v.origin[2] + ent->v.view_offset[2];
        bottom[0] = top[0];
        bottom[1] = top[1];
        bottom[2] = top[2] - 160;

        trace_t tr = SV_Move(top, vec3_origin, vec3_origin, bottom, MOVE_NOMONSTERS, ent);
        if (tr.allsolid)
            return; // looking into a wall
        if (tr.fraction == 1)
            return; // a drop-off ahead
        z[i] = top[2] + tr.fraction * (bottom[2] - top[2]);
    }

    int dir = 0;
    int steps = 0;
    for (int j = 1; j < MAX_FORWARD; j++) {
        // The cast drops fractions, so a height change under one unit counts as level. Heights 0,
        // 0, 8, 8, 16, 16 give steps 0, 8, 0, 8, 0: the zeros are skipped, dir is 8 and steps is
        // 2. A rise of 8 followed by one of 16 is a mixed slope.
        int step = static_cast<int>(z[j] - z[j - 1]);
        if (!step)
            continue;
        if (dir && step != dir)
            return; // mixed slope
        steps++;
        dir = step;
    }

    if (!dir) {
        ent->v.ideal_pitch = 0;
        return;
    }
    // A single step is not yet a slope, so the pitch stays as it was.
    if (steps < 2)
        return;
    ent->v.ideal_pitch = -dir * sv_idealpitchscale.value;
}

//
// Movement
//

static void SV_UserFriction() {
    // The speed measured is horizontal, but the resulting factor scales the vertical velocity too.
    float *vel = sv_player->v.velocity;
    float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1]);
    // Also keeps the divisions by speed below from dividing by zero.
    if (!speed)
        return;

    // An edge ahead doubles the friction, so a player stops before falling.
    vec3_t start, stop;
    const float *origin = sv_player->v.origin;
    // Probes a point 16 units ahead in the direction of travel, from the bottom of the player's
    // box to 34 units below it. A trace that hits nothing means an edge.
    start[0] = stop[0] = origin[0] + vel[0] / speed * 16;
    start[1] = stop[1] = origin[1] + vel[1] / speed * 16;
    start[2] = origin[2] + sv_player->v.mins[2];
    stop[2] = start[2] - 34;

    trace_t trace = SV_Move(start, vec3_origin, vec3_origin, stop, MOVE_NOMONSTERS, sv_player);
    float friction =
        trace.fraction == 1.0f ? sv_friction.value * sv_edgefriction.value : sv_friction.value;

    // Below sv_stopspeed the loss per frame is constant, so the player comes to a full stop
    // instead of slowing forever. With stopspeed 100, friction 4 and a 0.05 s frame, speed 200
    // drops to 160, while speed 10 would lose 20 and becomes 0.
    float control = speed < sv_stopspeed.value ? sv_stopspeed.value : speed;
    float newspeed = speed - static_cast<float>(host_frametime) * control * friction;
    if (newspeed < 0)
        newspeed = 0;
    // From here newspeed is a factor, 0.8 for the drop from 200 to 160.
    newspeed /= speed;

    vel[0] = vel[0] * newspeed;
    vel[1] = vel[1] * newspeed;
    vel[2] = vel[2] * newspeed;
}

// Limits the speed along wishdir, not the total speed: a player moving at 320 along x who wishes
// for 320 along y has a currentspeed of 0 and gets the full acceleration.
static void SV_Accelerate() {
    float currentspeed = DotProduct(sv_player->v.velocity, mv.wishdir);
    float addspeed = mv.wishspeed - currentspeed;
    if (addspeed <= 0)
        return;
    float accelspeed = sv_accelerate.value * static_cast<float>(host_frametime) * mv.wishspeed;
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    for (int i = 0; i < 3; i++)
        sv_player->v.velocity[i] += accelspeed * mv.wishdir[i];
}

// Normalizes the caller's vector in place, so wishveloc is a unit direction afterwards and its
// former length is the wished speed.
static void SV_AirAccelerate(vec3_t wishveloc) {
    float wishspd = VectorNormalize(wishveloc);
    if (wishspd > 30)
        wishspd = 30;
    float currentspeed = DotProduct(sv_player->v.velocity, wishveloc);
    float addspeed = wishspd - currentspeed;
    if (addspeed <= 0)
        return;
    // The uncapped wished speed sets the rate: only the target is capped.
    float accelspeed = sv_accelerate.value * mv.wishspeed * static_cast<float>(host_frametime);
    // With accelerate 10, a wished speed of 320 and a 0.05 s frame the rate allows 160, but a
    // player with no speed along the wished direction gains just the 30 of the cap.
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    for (int i = 0; i < 3; i++)
        sv_player->v.velocity[i] += accelspeed * wishveloc[i];
}

// Shortens the view kick by 10 units per second while keeping its direction, stopping at zero.
static void SV_DropPunchAngle() {
    float len = VectorNormalize(sv_player->v.punch_angle);
    len -= 10 * static_cast<float>(host_frametime);
    if (len < 0)
        len = 0;
    VectorScale(sv_player->v.punch_angle, len, sv_player->v.punch_angle);
}

// Steers by the view angles, pitch included, so looking up or down while moving forward swims that
// way.
static void SV_WaterMove() {
    AngleVectors(sv_player->v.view_angle, mv.forward, mv.right, mv.up);

    vec3_t wishvel;
    for (int i = 0; i < 3; i++)
        wishvel[i] = mv.forward[i] * mv.cmd.forwardmove + mv.right[i] * mv.cmd.sidemove;

    if (!mv.cmd.forwardmove && !mv.cmd.sidemove && !mv.cmd.upmove)
        wishvel[2] -= 60; // sink slowly
    else
        wishvel[2] += mv.cmd.upmove;

    float wishspeed = Length(wishvel);
    if (wishspeed > sv_maxspeed.value) {
        VectorScale(wishvel, sv_maxspeed.value / wishspeed, wishvel);
        wishspeed = sv_maxspeed.value;
    }
    // Swimming reaches 0.7 of the walking limit: a sv_maxspeed of 320 gives 224.
    wishspeed *= 0.7f;

    float *vel = sv_player->v.velocity;
    float speed = Length(vel);
    float newspeed;
    // Water friction acts on all three axes in proportion to speed, without the sv_stopspeed floor
    // that SV_UserFriction has.
    if (speed) {
        newspeed = speed - static_cast<float>(host_frametime) * speed * sv_friction.value;
        if (newspeed < 0)
            newspeed = 0;
        VectorScale(vel, newspeed / speed, vel);
    } else {
        newspeed = 0;
    }

    if (!wishspeed)
        return;
    // Compares with the total speed left after friction, not with the part along the wished
    // direction as SV_Accelerate does. A player already faster than wished gets no push, even
    // sideways, until friction has slowed them.
    float addspeed = wishspeed - newspeed;
    if (addspeed <= 0)
        return;

    VectorNormalize(wishvel);
    float accelspeed = sv_accelerate.value * wishspeed * static_cast<float>(host_frametime);
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    for (int i = 0; i < 3; i++)
        vel[i] += accelspeed * wishvel[i];
}

// Holds the horizontal velocity at move_dir until teleport_time passes or the player leaves the
// water. The frame that clears the flag still sets that velocity; the vertical part is never
// touched here.
static void SV_WaterJump() {
    if (sv.time > sv_player->v.teleport_time || !sv_player->v.water_level) {
        // Flags are stored as a float, so bit operations go through int and back.
        sv_player->v.flags =
            static_cast<float>(static_cast<int>(sv_player->v.flags) & ~FL_WATERJUMP);
        sv_player->v.teleport_time = 0;
    }
    sv_player->v.velocity[0] = sv_player->v.move_dir[0];
    sv_player->v.velocity[1] = sv_player->v.move_dir[1];
}

// Handles walking and noclip as well as falling: builds the wished velocity from the stored
// command, caps it, then picks how it is applied.
static void SV_AirMove() {
    AngleVectors(sv_player->v.angles, mv.forward, mv.right, mv.up);

    float fmove = mv.cmd.forwardmove;
    float smove = mv.cmd.sidemove;

    // No backing out of a teleporter.
    if (sv.time < sv_player->v.teleport_time && fmove < 0)
        fmove = 0;

    vec3_t wishvel;
    for (int i = 0; i < 3; i++)
        wishvel[i] = mv.forward[i] * fmove + mv.right[i] * smove;

    if (static_cast<int>(sv_player->v.movetype) != MOVETYPE_WALK)
        wishvel[2] = mv.cmd.upmove;
    else
        wishvel[2] = 0;

    // The direction is normalized in a copy, because wishvel must keep its length for noclip and
    // for SV_AirAccelerate.
    VectorCopy(wishvel, mv.wishdir);
    mv.wishspeed = VectorNormalize(mv.wishdir);
    if (mv.wishspeed > sv_maxspeed.value) {
        VectorScale(wishvel, sv_maxspeed.value / mv.wishspeed, wishvel);
        mv.wishspeed = sv_maxspeed.value;
    }

    // Noclip takes the wished velocity as it is, without friction or acceleration, so the player
    // halts as soon as the command is zero.
    if (sv_player->v.movetype == MOVETYPE_NOCLIP) {
        VectorCopy(wishvel, sv_player->v.velocity);
    } else if (mv.onground) {
        // Friction goes first so that acceleration can make up its loss. At 320 with friction 4
        // and a 0.05 s frame, speed falls to 256, and SV_Accelerate with accelerate 10 adds the
        // missing 64.
        SV_UserFriction();
        SV_Accelerate();
    } else {
        SV_AirAccelerate(wishvel);
    }
}

// The player's think for this frame: view kick, body angles, and the move
// its stored command asks for.
static void SV_ClientThink() {
    if (sv_player->v.movetype == MOVETYPE_NONE)
        return;

    mv.onground = static_cast<int>(sv_player->v.flags) & FL_ONGROUND;

    // Runs before the health check, so the view kick fades for dead players too.
    SV_DropPunchAngle();

    if (sv_player->v.health <= 0)
        return;

    // The stored command stays until another replaces it, so a frame without a new message repeats
    // the last move.
    mv.cmd = host_client->cmd;
    float *angles = sv_player->v.angles;

    vec3_t v_angle;
    VectorAdd(sv_player->v.view_angle, sv_player->v.punch_angle, v_angle);
    angles[ROLL] = V_CalcRoll(sv_player->v.angles, sv_player->v.velocity) * 4;
    // With fix_angle set, the body's pitch and yaw are left alone. Otherwise the body tilts by a
    // third of the view pitch, negated: 30 becomes -10.
    if (!sv_player->v.fix_angle) {
        angles[PITCH] = -v_angle[PITCH] / 3;
        angles[YAW] = v_angle[YAW];
    }

    // A water jump comes before swimming, since swimming would overwrite its velocity with
    // friction and the player's own command.
    if (static_cast<int>(sv_player->v.flags) & FL_WATERJUMP) {
        SV_WaterJump();
        return;
    }
    if (sv_player->v.water_level >= 2 && sv_player->v.movetype != MOVETYPE_NOCLIP) {
        SV_WaterMove();
        return;
    }
    SV_AirMove();
}

//
// Reading what the client sent
//

static void SV_ReadClientMove(usercmd_t *move) {
    // The client stamps each command with the server time it last heard.
    host_client->ping_times[host_client->num_pings % NUM_PING_TIMES] =
        static_cast<float>(sv.time - MSG_ReadFloat());
    // The count keeps growing; the modulo above turns ping_times into a ring where the newest
    // sample replaces the oldest.
    host_client->num_pings++;

    vec3_t angle;
    // The reads from here on follow the order of the fields in the message and cannot be
    // rearranged.
    for (int i = 0; i < 3; i++)
        angle[i] = MSG_ReadAngle();
    VectorCopy(angle, host_client->edict->v.view_angle);

    move->forwardmove = static_cast<float>(MSG_ReadShort());
    move->sidemove = static_cast<float>(MSG_ReadShort());
    move->upmove = static_cast<float>(MSG_ReadShort());

    int bits = MSG_ReadByte();
    host_client->edict->v.button0 = static_cast<float>(bits & BUTTON_ATTACK);
    host_client->edict->v.button2 = static_cast<float>((bits & BUTTON_JUMP) >> 1);

    int i = MSG_ReadByte();
    // Zero means no impulse and is not stored, so a later move in the same frame does not erase
    // one still waiting.
    if (i)
        host_client->edict->v.impulse = static_cast<float>(i);
}

// The commands a client may run on the server. The first word of its line
// must be one of them exactly: a longer word that merely begins like one
// ("pausable") is refused.
static const char *const sv_client_commands[] = {
    "status",   "god",  "notarget", "fly",  "name",  "noclip", "say",
    "say_team", "tell", "color",    "kill", "pause", "spawn",  "begin",
    "prespawn", "kick", "ping",     "give", "ban",
};

// Measures the first word, then compares length and letters, ignoring case. "Say hi" has length 3
// and matches "say"; an empty line has length 0 and matches nothing.
static bool SV_AllowedClientCommand(const char *s) {
    while (*s == ' ' || *s == '\t')
        s++;
    int len = 0;
    while (s[len] && s[len] != ' ' && s[len] != '\t' && s[len] != '\n' && s[len] != ';' &&
           s[len] != '"')
        len++;
    for (const char *word : sv_client_commands)
        if (static_cast<int>(std::strlen(word)) == len && !COM_strncasecmp(s, word, len))
            return true;
    return false;
}

// Reads every message the client has sent; false drops the client.
static bool SV_ReadClientMessage() {
    // The outer loop takes messages until none is left, the inner one takes the commands within a
    // message.
    for (;;) {
        int ret = NET_GetMessage(host_client->netconnection);
        if (ret == -1) {
            Sys_Printf("SV_ReadClientMessage: NET_GetMessage failed\n");
            return false;
        }
        if (!ret)
            return true;

        MSG_BeginReading();
        for (;;) {
            if (!host_client->active)
                return false; // a command dropped it
            if (msg_badread) {
                Sys_Printf("SV_ReadClientMessage: badread\n");
                return false;
            }

            int cmd = MSG_ReadChar();
            switch (cmd) {
            // The end of the message. A break would leave just the switch, hence the goto.
            case -1: goto nextmsg;
            case clc_nop: break;
            case clc_stringcmd: {
                const char *s = MSG_ReadString();
                if (SV_AllowedClientCommand(s))
                    Cmd_ExecuteString(s, src_client);
                else
                    Con_DPrintf("%s tried to %s\n", host_client->name, s);
                break;
            }
            case clc_disconnect: return false;
            // Stores the move without running it. If several arrive in one frame, the last one's
            // movement and buttons are what SV_ClientThink sees.
            case clc_move: SV_ReadClientMove(&host_client->cmd); break;
            default: Sys_Printf("SV_ReadClientMessage: unknown command char\n"); return false;
            }
        }
    nextmsg:;
    }
}

// Each client is read and then moved before the next one's turn, with host_client and sv_player
// naming the current one throughout.
void SV_RunClients() {
    host_client = svs.clients;
    for (int i = 0; i < svs.maxclients; i++, host_client++) {
        if (!host_client->active)
            continue;

        sv_player = host_client->edict;

        if (!SV_ReadClientMessage()) {
            SV_DropClient(false);
            continue;
        }

        if (!host_client->spawned) {
            // Nothing moves until a command arrives from the spawned client.
            host_client->cmd = {};
            continue;
        }

        // Messages are read even when this fails; while paused, or in a single-player game with
        // the keys going elsewhere than the game, just the movement is held back.
        if (!sv.paused && (svs.maxclients > 1 || key_dest == key_game))
            SV_ClientThink();
    }
}
