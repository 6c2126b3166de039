// Numbers of the game protocol shared by server, client and demos: the
// message commands in both directions.
#pragma once

constexpr int PROTOCOL_VERSION = 15;

// Server to client. ORDER matters: the numbers are the wire values.
enum svc_t {
    svc_bad = 0,
    svc_nop = 1,
    svc_disconnect = 2,
    svc_updatestat = 3,
    svc_version = 4,
    svc_setview = 5,
    svc_sound = 6,
    svc_time = 7,
    svc_print = 8,
    svc_stufftext = 9,
    svc_setangle = 10,
    svc_serverinfo = 11,
    svc_lightstyle = 12,
    svc_updatename = 13,
    svc_updatefrags = 14,
    svc_clientdata = 15,
    svc_stopsound = 16,
    svc_updatecolors = 17,
    svc_particle = 18,
    svc_damage = 19,
    svc_spawnstatic = 20,
    svc_spawnbinary = 21,
    svc_spawnbaseline = 22,
    svc_temp_entity = 23,
    svc_setpause = 24,
    svc_signonnum = 25,
    svc_centerprint = 26,
    svc_killedmonster = 27,
    svc_foundsecret = 28,
    svc_spawnstaticsound = 29,
    svc_intermission = 30,
    svc_finale = 31,
    svc_cdtrack = 32,
    svc_sellscreen = 33,
    svc_cutscene = 34,
    svc_count
};

// Client to server.
enum clc_t {
    clc_bad = 0,
    clc_nop = 1,
    clc_disconnect = 2,
    clc_move = 3,
    clc_stringcmd = 4,
    clc_count
};
