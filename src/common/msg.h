// The primitive encodings of messages: writers append to any buffer; readers
// consume net_message from a cursor and set msg_badread instead of reading
// past its end.
#pragma once

#include "common/sizebuf.h"

constexpr int NET_MAXMESSAGE = 8192;

extern sizebuf_t net_message;
extern int msg_readcount;
extern bool msg_badread;

void MSG_WriteChar(sizebuf_t *sb, int c);
void MSG_WriteByte(sizebuf_t *sb, int c);
void MSG_WriteShort(sizebuf_t *sb, int c);
void MSG_WriteLong(sizebuf_t *sb, int c);
void MSG_WriteFloat(sizebuf_t *sb, float f);
void MSG_WriteString(sizebuf_t *sb, const char *s); // nullptr writes the zero byte alone
void MSG_WriteCoord(sizebuf_t *sb, float f);        // 1/8 unit, truncated toward zero
void MSG_WriteAngle(sizebuf_t *sb, float f);        // 256 steps a turn

void MSG_BeginReading();
int MSG_ReadChar();
int MSG_ReadByte();
int MSG_ReadShort();
int MSG_ReadLong();
float MSG_ReadFloat();
const char *MSG_ReadString(); // static buffer, overwritten by the next call
float MSG_ReadCoord();
float MSG_ReadAngle();
