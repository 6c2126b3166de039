// The client's records and its frame. The static record (cls) lives for the
// whole run: the connection, the demo being played or recorded and the
// commands waiting to go to the server. The state record (cl) and the client
// arrays hold what the current server has said, and are wiped at every new
// level; the renderer, the view, the status bar and the sound system read
// them.
#pragma once

#include "common/files.h"
#include "common/mathlib.h"
#include "common/sizebuf.h"
#include "formats/modelfile.h"
#include "net/protocol.h"
#include "progs/progs.h"
#include "server/server.h"

#include <cstdio>

struct model_t;
struct mnode_t;
struct mleaf_t;
struct bsocket_t;

constexpr int MAX_STATIC_ENTITIES = 128; // scenery sent once at sign-on
constexpr int MAX_TEMP_ENTITIES = 64;    // beam segments drawn in one frame
constexpr int MAX_BEAMS = 24;
constexpr int MAX_DLIGHTS = 32; // one bit each in a surface's light mask
constexpr int MAX_EFRAGS = 640; // links of static entities into leaves
constexpr int MAX_VISEDICTS = 256;
constexpr int MAX_STYLESTRING = 64; // a light style's pattern with its terminator
constexpr int MAX_SCOREBOARDNAME = 32;
constexpr int MAX_DEMOS = 8;
constexpr int MAX_DEMONAME = 16;
constexpr int MAX_CLIENT_MESSAGE = 1024; // cls.message: commands for the server in one frame
constexpr int VID_GRADES = 64;           // light levels of a colour map
// The sound system's channels for looping scenery sounds (128 channels less
// the ambient and the dynamic ones); the client keeps that many.
constexpr int MAX_STATIC_SOUNDS = 116;
// The name the sign-on sends is cut to what the server keeps of a name.
constexpr int MAX_SIGNON_NAME = 15;
// Spawn parameters longer than this are cut when sent, so that the three
// sign-on replies of stage 2 always fit one client message with room to
// spare (the server does not read them; they are sent for its log).
constexpr int MAX_SPAWNPARMS_SENT = 900;
static_assert(1 + 8 + MAX_SIGNON_NAME + 1 + 1 + 8 + 2 * 11 + 1 + 1 + 6 + MAX_SPAWNPARMS_SENT + 1 <=
                  MAX_CLIENT_MESSAGE,
              "the stage 2 replies must fit cls.message");

// Entity effect bits from the server (the model flag bits MF_ are the model
// file's).
constexpr int EF_PARTICLES = 1;
static_assert(EF_PARTICLES == EF_BRIGHTFIELD);

// One of a static entity's links into the leaves its box touches.
struct efrag_t;
struct entity_t;

struct efrag_t {
    mleaf_t *leaf;
    efrag_t *leafnext; // next fragment in the same leaf
    entity_t *entity;
    efrag_t *entnext; // next fragment of the same entity
};

// An entity as the client knows it, shared with the renderer.
struct entity_t {
    bool forcelink; // jump to the newest position instead of interpolating
    entity_state_t baseline;
    double msgtime;          // cl.mtime[0] of the last message that updated it
    vec3_t msgorigins[2];    // [0] newest
    vec3_t msgangles[2];     // [0] newest
    vec3_t origin;           // this frame's, interpolated
    vec3_t angles;           // this frame's, interpolated
    model_t *model;          // none: not drawn
    int frame;               //
    float syncbase;          // animation phase of models that do not run in step
    unsigned char *colormap; // VID_GRADES rows of 256 entries
    int effects;             // EF_ bits
    int skinnum;
    // The renderer's: fragment list, visibility and light marks, top node.
    efrag_t *efrag;
    int visframe;
    int dlightframe;
    int dlightbits;
    mnode_t *topnode;
};

struct dlight_t {
    vec3_t origin;
    float radius;
    float die;   // client time after which it is dead
    float decay; // radius lost per second
    float minlight;
    int key; // owner; 0 none
};

struct lightstyle_t {
    int length;
    char map[MAX_STYLESTRING];
};

struct scoreboard_t {
    char name[MAX_SCOREBOARDNAME];
    float entertime;
    int frags;
    int colors; // top * 16 + bottom
    unsigned char translations[VID_GRADES * 256];
};

struct beam_t {
    int entity;
    model_t *model; // none: free
    float endtime;
    vec3_t start, end;
};

// A looping scenery sound from the sign-on, kept for the sound system.
struct staticsound_t {
    vec3_t origin;
    int sound;       // precache index
    int volume;      // 0..255
    int attenuation; // * 64
};

// One screen tint (Part of the view): a colour and how strongly it shows.
struct cshift_t {
    int destcolor[3];
    int percent;
};
constexpr int NUM_CSHIFTS = 4; // contents, damage, bonus, powerup

// The client's state for the level it is in; zeroed by CL_ClearState.
struct client_state_t {
    int movemessages; // movement commands built since the level started
    usercmd_t cmd;    // last one sent
    int stats[MAX_CL_STATS];
    int items;
    float itemgettime[32]; // client time each item bit was gained
    float faceanimtime;    // the status bar shows the pain face until then
    cshift_t cshifts[NUM_CSHIFTS];
    cshift_t prevcshifts[NUM_CSHIFTS];

    vec3_t mviewangles[2]; // of the last two demo messages, [0] newest
    vec3_t viewangles;
    vec3_t mvelocity[2]; // of the last two messages, [0] newest
    vec3_t velocity;     // interpolated
    vec3_t punchangle;   // view kick from the server
    float idealpitch;

    // Pitch drift back to level.
    float pitchvel;
    bool nodrift;
    float driftmove;
    double laststop;

    float viewheight;
    float crouch; // step smoothing
    bool paused;
    bool onground;
    bool inwater;
    int intermission;  // 0 none, 1 intermission, 2 finale, 3 cutscene
    int completedtime; // whole seconds of client time when it began

    double mtime[2];           // server times of the last two messages, [0] newest
    double time;               // client time, kept between mtime[1] and mtime[0]
    double oldtime;            // cl.time of the previous frame
    float lastreceivedmessage; // realtime of the last message read

    model_t *modelprecache[MAX_MODELS];
    void *soundprecache[MAX_SOUNDS]; // the sound system's records, once it has them

    char levelname[40];
    int viewentity;
    int maxclients;
    int gametype;

    model_t *worldmodel;
    efrag_t *freeefrags;
    int numentities; // slots in use: the highest number + 1
    int numstatics;
    entity_t viewent; // the weapon in front of the view
    int cdtrack, looptrack;
    scoreboard_t *scores; // cl.maxclients records on the hunk

    // The precache names of the server information, by index (0 unused).
    char model_name[MAX_MODELS][MAX_QPATH];
    char sound_name[MAX_SOUNDS][MAX_QPATH];
    int num_staticsounds;
};

extern client_state_t cl;

enum cactive_t {
    ca_dedicated = 0,    // a dedicated server: there is no client
    ca_disconnected = 1, // in the console, not connected
    ca_connected = 2,    // talking to a server, or playing a demo
};

// What lives for the whole run.
struct client_static_t {
    cactive_t state;
    char mapstring[64];    // the last "map" line, for the menus to start again
    char spawnparms[2048]; // sent with "spawn"; set by "map"
    int demonum;           // next demo of the loop, -1 when the loop is off
    char demos[MAX_DEMOS][MAX_DEMONAME];
    bool demorecording;
    bool demoplayback;
    bool timedemo;
    int forcetrack; // CD track the demo forces, -1 none
    FILE *demofile;
    int tdlastframe;   // host frame of the last time-demo message
    int tdstartframe;  // host frame the time demo started in
    float tdstarttime; // realtime it started counting
    int signon;        // sign-on stages completed, SIGNONS when in the game
    bsocket_t *netcon; // the connection to the server
    sizebuf_t message; // reliable commands for the server, MAX_CLIENT_MESSAGE bytes
};

extern client_static_t cls;

extern entity_t cl_entities[MAX_EDICTS];
extern entity_t cl_static_entities[MAX_STATIC_ENTITIES];
extern entity_t cl_temp_entities[MAX_TEMP_ENTITIES];
extern beam_t cl_beams[MAX_BEAMS];
extern dlight_t cl_dlights[MAX_DLIGHTS];
extern lightstyle_t cl_lightstyle[MAX_LIGHTSTYLES];
extern efrag_t cl_efrags[MAX_EFRAGS];
extern staticsound_t cl_static_sounds[MAX_STATIC_SOUNDS];
extern entity_t *cl_visedicts[MAX_VISEDICTS];
extern int cl_numvisedicts;

extern cvar_t cl_name;
extern cvar_t cl_color;
extern cvar_t cl_shownet;
extern cvar_t cl_nolerp;
extern cvar_t lookspring;
extern cvar_t lookstrafe;
extern cvar_t sensitivity;
extern cvar_t m_pitch;
extern cvar_t m_yaw;
extern cvar_t m_forward;
extern cvar_t m_side;

// Registers the client's variables and commands and allocates cls.message.
void CL_Init();
void CL_ClearState();
// Connects to a server: "local" is the loopback one.
void CL_EstablishConnection(const char *host);
// Leaves the server, or stops the demo being played.
void CL_Disconnect();
// "disconnect": leaves, and shuts a local server down.
void CL_Disconnect_f();
void CL_SignonReply();
// Reads every waiting server message, then places the entities.
void CL_ReadFromServer();
// Sends the movement command and the queued reliable commands.
void CL_WriteToServer();
// Keeps a slow server from giving up on the client while it loads.
void CL_KeepaliveMessage();
// The record of an entity number, growing cl.numentities; Host_Error outside
// 0 .. MAX_EDICTS - 1.
entity_t *CL_EntityNum(int num);
dlight_t *CL_AllocDlight(int key);
void CL_DecayLights();
// Starts the next demo of the loop ("startdemos").
void CL_NextDemo();
// How far between the last two server messages cl.time lies, 0 .. 1.
float CL_LerpPoint();
void CL_RelinkEntities();
// Queues a command line for the server in cls.message; false, with nothing
// written, when it does not fit beside what is queued already.
bool CL_QueueStringCmd(const char *text);
// The model of the view weapon, or none when the statistic is not a model.
model_t *CL_WeaponModel();

// Demos (cl_demo.cpp), named here for the host's commands.
void CL_StopPlayback();
