// The video layer's shared tables. The palette as RGBA words, index 255
// transparent; filled when the palette is set, zero until then (and always
// on a dedicated server).
#pragma once

extern unsigned d_8to24table[256];
