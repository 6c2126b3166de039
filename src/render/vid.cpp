// Video tables shared with the renderer and the model loaders.
#include "render/vid.h"

unsigned d_8to24table[256];
