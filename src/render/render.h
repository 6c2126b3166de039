// The renderer's set-up that exists even without video: the placeholder
// texture every surface without a texture of its own uses.
#pragma once

void R_InitTextures();
