// 2D drawing and the texture manager: 8-bit palette images made into OpenGL
// textures (resampled, mipmapped, with index 255 transparent), the shared
// scrap textures for small pictures, the pictures of "gfx.wad" and of ".lmp"
// files, and the characters, pictures, fills and fades the console, status
// bar, menus and screen are drawn with.
#pragma once

#include "console/cvar.h"

#include <cstdint>

// A loaded picture: its size on the screen and where its pixels lie in a
// texture. Kept apart from the picture's file data, which it never touches.
struct glpic_t {
    int width, height;
    int texnum;
    float sl, tl, sh, th; // the picture's rectangle in texture coordinates
};

constexpr int MAX_CACHED_PICS = 128;
// Distinct pictures taken from the WAD; the game's archive holds 113 lumps.
constexpr int MAX_WAD_PICS = 256;
constexpr int MAX_CACHEPIC_NAME = 64;
// The player picture of the setup menu is copied into a buffer this size.
constexpr int MENUPLYR_PIXELS = 4096;

// Images larger than this many texels are refused before conversion.
constexpr int MAX_UPLOAD8_TEXELS = 1024 * 1024;
// Resampled and mipmapped images are built in a work buffer of this size.
constexpr int MAX_UPLOAD32_TEXELS = 1024 * 512;

// The two texture units of the multitexture extension.
constexpr int TEXTURE0_SGIS = 0x835E;
constexpr int TEXTURE1_SGIS = 0x835F;

extern int texture_extension_number; // next free GL texture number
extern int currenttexture;           // bound to the current unit
extern int gl_filter_min, gl_filter_max;
extern int gl_solid_format, gl_alpha_format;
extern int char_texture;
extern int translate_texture;

extern cvar_t gl_nobind;
extern cvar_t gl_max_size;
extern cvar_t gl_picmip;

void Draw_Init();

void Draw_Character(int x, int y, int num);
void Draw_String(int x, int y, const char *str);
void Draw_Pic(int x, int y, const glpic_t *pic);
void Draw_AlphaPic(int x, int y, const glpic_t *pic, float alpha);
// Fatal when the picture does not lie wholly on the screen.
void Draw_TransPic(int x, int y, const glpic_t *pic);
// The setup menu's player picture with its colours translated.
void Draw_TransPicTranslate(int x, int y, const glpic_t *pic, const uint8_t *translation);
void Draw_ConsoleBackground(int lines);
void Draw_TileClear(int x, int y, int w, int h);
void Draw_Fill(int x, int y, int w, int h, int c);
void Draw_FadeScreen();
void Draw_BeginDisc();
void Draw_EndDisc();

glpic_t *Draw_PicFromWad(const char *name);
glpic_t *Draw_CachePic(const char *path);
// Reads the header of a whole picture file: false when the file is shorter
// than a header, the size is not positive or the pixels do not fit the file.
bool Draw_ReadPicHeader(const uint8_t *data, int size, int *width, int *height);

void GL_Set2D();
void GL_Bind(int texnum);
void GL_SelectTexture(int target);
// Every call makes a new texture, also for an identifier seen before.
int GL_LoadTexture(const char *identifier, int width, int height, const uint8_t *data, bool mipmap,
                   bool alpha);
int GL_LoadPicTexture(int width, int height, const uint8_t *pixels);
void GL_Upload8(const uint8_t *data, int width, int height, bool mipmap, bool alpha);
void GL_Upload32(const unsigned *data, int width, int height, bool mipmap, bool alpha);
