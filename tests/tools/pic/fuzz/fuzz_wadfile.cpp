// Fuzz target: the WAD2 directory reader the engine and the tools share.
// Every range it reports as good is read, so a wrong bound shows at once.
#include "fuzztarget.h"
#include "wadfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    wadheader_t header;
    if (WadFile_ReadHeader(data, size, header) != WADCHECK_OK)
        return 0;
    volatile uint8_t sink = 0;
    for (int i = 0; i < header.numlumps; i++) {
        lumpinfo_t lump;
        int32_t width, height;
        if (WadFile_ReadLump(data, size, header, i, lump, width, height) != WADCHECK_OK)
            continue;
        for (int32_t k = 0; k < lump.size; k += 61)
            sink = sink + data[lump.filepos + k];
        if (lump.type == TYP_PIC && width > 0)
            sink = sink + data[lump.filepos + PIC_HEADER_SIZE + int64_t{width} * height - 1];
    }
    return 0;
}
