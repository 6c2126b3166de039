// The command buffer, the command table and aliases. Every console line,
// script line and stuffed line passes through here: it is tokenized and
// dispatched to a command, an alias or a console variable, in that order.
#pragma once

#include "common/sizebuf.h"

constexpr int CMDBUF_SIZE = 8192;
constexpr int MAX_ARGS = 80;
constexpr int MAX_ALIAS_NAME = 32;
constexpr int MAX_CMDLINE = 1024; // one line handed to execution, with its terminator
// An alias that expands itself with no "wait" would run for ever; after this
// many expansions in one execution pass the buffer is cleared.
constexpr int MAX_ALIAS_EXPANSIONS = 16384;
// Scripts run by scripts: deeper than this, "exec" refuses to run one (a
// script that runs itself would otherwise never end).
constexpr int MAX_EXEC_DEPTH = 16;
// Each script is a file read, and one that runs itself twice would run 2^16
// scripts before its nesting stops it: after this many in one execution
// pass the buffer is cleared, so a frame always ends soon.
constexpr int MAX_EXEC_PER_PASS = 1024;

using xcommand_t = void (*)();

enum cmd_source_t {
    src_client = 0,  // a string command a client sent to this server
    src_command = 1, // the local command buffer or console
};

extern cmd_source_t cmd_source;
extern sizebuf_t cmd_text;

void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_Execute();

void Cmd_Init();
// Forgets every command and alias; for a fresh start after the memory block
// was reset (the records live on the hunk and in the zone).
void Cmd_Reset();
void Cmd_AddCommand(const char *cmd_name, xcommand_t function);
bool Cmd_Exists(const char *cmd_name);
const char *Cmd_CompleteCommand(const char *partial);

int Cmd_Argc();
const char *Cmd_Argv(int arg);
const char *Cmd_Args();
int Cmd_CheckParm(const char *parm);
void Cmd_TokenizeString(const char *text);
void Cmd_ExecuteString(const char *text, cmd_source_t src);
void Cmd_ForwardToServer();
