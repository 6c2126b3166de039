// What the program harnesses share: the entity records of a level and a
// builtin table, so a loaded program can run.
#pragma once

// Allocates the level's entity records for the loaded program (as many as
// fit a few megabytes, at most MAX_EDICTS) with the world entity in use, and
// gives the interpreter a table of builtins that return nothing.
void Fuzz_SpawnRecords();
