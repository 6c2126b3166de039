// Reading the server's messages: every command of one message in
// net_message applied to the client's records. Anything malformed ends the
// game with Host_Error naming what was wrong; nothing read from a message
// indexes memory before it is checked.
#pragma once

struct entity_t;

void CL_ParseServerMessage();
void CL_ParseServerInfo();
// A fast entity update; bits is its first byte without bit 7.
void CL_ParseModel(int bits);
void CL_ParseBaseline(entity_t *ent);
void CL_ParseClientdata(int bits);
void CL_ParseStartSoundPacket();
void CL_ParseStatic();
void CL_ParseStaticSound();
// Rebuilds a player's colour translation table from its colours.
void CL_NewTranslation(int slot);
