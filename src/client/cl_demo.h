// Demos: the server's messages as the client received them, with the view
// angles at each, recorded to a ".dem" file and played back through the
// same parser, at the pace they came or as fast as possible ("timedemo").
// The file: the forced CD track as a line of text, then blocks of a length,
// three angles and the message bytes.
#pragma once

#include <cstdio>

constexpr int DEMO_TRACK_CHARS = 11; // "-2147483648": the longest track line

void CL_InitDemo();
// The next server message into net_message: from the demo while one plays
// (1 or 0), otherwise from the connection (as NET_GetMessage), recorded when
// a recording runs. Server keep-alives are read past.
int CL_GetMessage();
// Appends net_message to the demo being recorded.
void CL_WriteDemoMessage();
// Ends a recording with a disconnect block ("stop" and leaving a server).
void CL_StopRecording();
void CL_Stop_f();
// Plays a demo from an open file, which playback then owns and closes; the
// file's first line is its track. False (the file closed) when it has none.
bool CL_BeginPlayback(FILE *f, const char *name);
void CL_FinishTimeDemo();
