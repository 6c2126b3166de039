// Saved games: "save" writes the running single-player game to a text file
// in the game directory, and "load" brings one back. A file is read and
// checked whole before the running game is touched, so a damaged one is
// refused with a message and the game goes on as it was.
#pragma once

#include "server/server.h"

constexpr int SAVEGAME_VERSION = 5;
constexpr int SAVEGAME_COMMENT_LENGTH = 39; // what the load menu shows
// Longest lines a file may hold: the level name must fit sv.name and a light
// style the client's pattern; the comment is not read, but it is bounded too.
constexpr int SAVEGAME_MAX_NAME = 63;
constexpr int SAVEGAME_MAX_STYLE = 63;
constexpr int SAVEGAME_MAX_COMMENT = 32767;

// A save file as read from its text.
struct savegame_t {
    int version;
    bool otherversion;                  // the file is readable, but of another version
    float spawn_parms[NUM_SPAWN_PARMS]; // of the first client slot
    int skill;
    char mapname[SAVEGAME_MAX_NAME + 1];
    double time; // the server's clock
    char lightstyles[MAX_LIGHTSTYLES][SAVEGAME_MAX_STYLE + 1];
    const char *blocks; // in the text read: the globals block, then one per entity
    int numentities;    // entity blocks
};

// Reads a save file's text: data holds size bytes and a terminating zero
// after them. The lines are read and converted, the blocks checked as
// entity text; nothing in the engine changes. False, with the reason in
// error, for a file that cannot be loaded (for one of another version,
// otherversion is set and the reason is the player's message).
bool Host_ReadSavegame(const char *data, int size, savegame_t *save, char *error, int errorsize);
// Checks a read file's blocks against the loaded program: every value names
// what its type needs. With spawned (the file's level is loaded), also that
// its strings fit the level's memory and string table.
bool Host_CheckSavegame(const savegame_t &save, bool spawned, char *error, int errorsize);
// Puts a checked file's state into the freshly spawned level: the light
// styles, the globals, every entity, the server's clock and the first
// slot's spawn parameters. The level stays paused until the player spawns.
void Host_RestoreSavegame(const savegame_t &save);
// The comment line: the level's title and the kill counts, 39 characters
// without white space.
void Host_SavegameComment(char (&text)[SAVEGAME_COMMENT_LENGTH + 1]);

void Host_Savegame_f();
void Host_Loadgame_f();
