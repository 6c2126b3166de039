// The level compiler's map reader: the input is map text, parsed into
// entities and brushes with every check the reader makes.
#include "fuzz.h"
#include "map.h"

FUZZ_TARGET {
    map_t map;
    diag_t d;
    d.quiet_warnings = true;
    Map_Parse("fuzz.map", std::string(reinterpret_cast<const char *>(data), size), map, d);
    for (const mapentity_t &e : map.entities)
        Map_Describe(e);
}
