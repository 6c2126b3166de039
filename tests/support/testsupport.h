// Everything the engine's tests share, in one include: files and scratch
// folders (testfiles.h), the engine's start-ups (testengine.h), programs run
// as processes and fixtures built by the tools (testrun.h), and game programs
// called function by function (testprogs.h). Spawned levels are in
// testlevel.h, map text in testmap.h.
#pragma once

#include "testengine.h"
#include "testfiles.h"
#include "testprogs.h"
#include "testrun.h"
