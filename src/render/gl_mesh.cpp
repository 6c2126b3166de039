// Alias model meshing: the triangles become triangle strips and fans that
// the renderer sends with per-vertex texture coordinates. The result is kept
// in a ".ms2" file per model, tied to the model file by its CRC and counts
// and checked whole before it is trusted.
#include "render/gl_mesh.h"

#include "common/common.h"
#include "common/files.h"
#include "console/console.h"
#include "host/hunk.h"
#include "sys/sys.h"

#include <cstdio>
#include <cstring>

constexpr char MESH_CACHE_IDENT[4] = {'B', 'M', 'S', 'H'};
constexpr int MESH_CACHE_HEADER_INTS = 6; // ident, crc, verts, tris, commands, order

// The search state of one strip or fan.
static struct {
    uint8_t used[MAXALIASTRIS]; // 0 free, 1 taken, 2 taken by the run being tried
    int stripverts[MAXALIASSTRIP];
    int striptris[MAXALIASSTRIP];
    int stripcount; // triangles in the run
} mesh;

static aliasbuilt_t built;

// Extends a run from a triangle as a fan (the edge pivots on its first
// vertex) or a strip (the edge alternates), taking later triangles in file
// order that face the same way and share the current edge in order.
static int GL_RunLength(const aliasmesh_t &m, int starttri, int startv, bool strip) {
    const dtriangle_t *last = &m.triangles[starttri];
    mesh.used[starttri] = 2;
    for (int i = 0; i < 3; i++)
        mesh.stripverts[i] = last->vertindex[(startv + i) % 3];
    mesh.striptris[0] = starttri;
    mesh.stripcount = 1;

    int m1, m2;
    if (strip) {
        m1 = last->vertindex[(startv + 2) % 3];
        m2 = last->vertindex[(startv + 1) % 3];
    } else {
        m1 = last->vertindex[startv % 3];
        m2 = last->vertindex[(startv + 2) % 3];
    }

    bool extended = true;
    while (extended && mesh.stripcount + 2 < MAXALIASSTRIP) {
        extended = false;
        for (int j = starttri + 1; j < m.numtris && !extended; j++) {
            const dtriangle_t *check = &m.triangles[j];
            if (check->facesfront != last->facesfront)
                continue;
            for (int k = 0; k < 3; k++) {
                if (check->vertindex[k] != m1 || check->vertindex[(k + 1) % 3] != m2)
                    continue;
                if (mesh.used[j])
                    goto done; // the next triangle is taken: the run ends
                int x = check->vertindex[(k + 2) % 3];
                if (!strip)
                    m2 = x;
                else if (mesh.stripcount & 1)
                    m2 = x;
                else
                    m1 = x;
                mesh.stripverts[mesh.stripcount + 2] = x;
                mesh.striptris[mesh.stripcount] = j;
                mesh.stripcount++;
                mesh.used[j] = 2;
                extended = true;
                break;
            }
        }
    }
done:
    for (int j = starttri + 1; j < m.numtris; j++)
        if (mesh.used[j] == 2)
            mesh.used[j] = 0;
    return mesh.stripcount;
}

static int GL_FloatBits(float f) {
    int i;
    std::memcpy(&i, &f, 4);
    return i;
}

void GL_BuildTris(const aliasmesh_t &m, aliasbuilt_t &out) {
    std::memset(mesh.used, 0, sizeof(mesh.used));
    out.numcommands = 0;
    out.numorder = 0;

    int bestverts[MAXALIASSTRIP], besttris[MAXALIASSTRIP];
    for (int i = 0; i < m.numtris; i++) {
        if (mesh.used[i])
            continue;

        // Fans first, then strips, each from all three vertices; the longest
        // wins, the first found on a tie.
        int bestlen = 0;
        bool beststrip = false;
        for (int type = 0; type < 2; type++) {
            for (int startv = 0; startv < 3; startv++) {
                int len = GL_RunLength(m, i, startv, type == 1);
                if (len > bestlen) {
                    beststrip = type == 1;
                    bestlen = len;
                    std::memcpy(bestverts, mesh.stripverts, sizeof(int) * (len + 2));
                    std::memcpy(besttris, mesh.striptris, sizeof(int) * len);
                }
            }
        }

        for (int j = 0; j < bestlen; j++)
            mesh.used[besttris[j]] = 1;

        out.commands[out.numcommands++] = beststrip ? bestlen + 2 : -(bestlen + 2);
        bool back = !m.triangles[besttris[0]].facesfront;
        for (int j = 0; j < bestlen + 2; j++) {
            int k = bestverts[j];
            out.vertexorder[out.numorder++] = k;
            // Back-facing triangles use the back half of the skin on the seam.
            // The file's coordinates may be any int, so the sum is wide.
            int64_t s = m.stverts[k].s;
            if (back && m.stverts[k].onseam)
                s += m.skinwidth / 2;
            float fs = (static_cast<float>(s) + 0.5f) / m.skinwidth;
            float ft = (m.stverts[k].t + 0.5f) / m.skinheight;
            out.commands[out.numcommands++] = GL_FloatBits(fs);
            out.commands[out.numcommands++] = GL_FloatBits(ft);
        }
    }
    out.commands[out.numcommands++] = 0;

    Con_DPrintf("%3i tri %3i vert %3i cmd\n", m.numtris, out.numorder, out.numcommands);
}

void GL_MeshCacheName(const char *modelname, char *out, int outsize) {
    char flat[MAX_OSPATH];
    COM_strlcpy(flat, modelname, sizeof(flat));
    for (char *p = flat; *p; p++)
        if (*p == '/' || *p == '.')
            *p = '_';
    // A name too long for the buffer gets no cache (an empty name is never
    // valid).
    if (snprintf(out, static_cast<size_t>(outsize), "glbrask/%s.ms2", flat) >= outsize)
        out[0] = 0;
}

// A cache is used only when it is whole, belongs to this model file, and
// every count and index in it is in range.
static bool GL_ReadMeshCache(const char *cachename, const aliasmesh_t &m, aliasbuilt_t &out) {
    FILE *f = nullptr;
    COM_FOpenFile(cachename, &f);
    if (!f)
        return false;

    static int32_t words[MESH_CACHE_HEADER_INTS + MAX_MESH_COMMANDS + MAX_MESH_ORDER + 1];
    size_t n = fread(words, 4, sizeof(words) / 4, f);
    fclose(f);
    if (n < MESH_CACHE_HEADER_INTS)
        return false;
    for (size_t i = 0; i < n; i++)
        words[i] = LittleLong(words[i]);

    if (std::memcmp(&words[0], MESH_CACHE_IDENT, 4) || words[1] != m.filecrc ||
        words[2] != m.numverts || words[3] != m.numtris)
        return false;
    int nc = words[4], no = words[5];
    if (nc < 1 || nc > MAX_MESH_COMMANDS || no < 0 || no > MAX_MESH_ORDER ||
        n != static_cast<size_t>(MESH_CACHE_HEADER_INTS + nc + no))
        return false;

    const int32_t *cmds = words + MESH_CACHE_HEADER_INTS;
    const int32_t *order = cmds + nc;
    // The command list must be whole groups of at least three vertices that
    // use exactly the vertex order, and end in a zero.
    int pos = 0, verts = 0;
    while (pos < nc && cmds[pos] != 0) {
        int64_t count = cmds[pos] < 0 ? -int64_t{cmds[pos]} : cmds[pos];
        if (count < 3 || pos + 1 + 2 * count > nc - 1)
            return false;
        verts += static_cast<int>(count);
        pos += 1 + 2 * static_cast<int>(count);
    }
    if (pos != nc - 1 || verts != no)
        return false;
    for (int i = 0; i < no; i++)
        if (order[i] < 0 || order[i] >= m.numverts)
            return false;

    out.numcommands = nc;
    out.numorder = no;
    std::memcpy(out.commands, cmds, sizeof(int) * nc);
    std::memcpy(out.vertexorder, order, sizeof(int) * no);
    return true;
}

static void GL_WriteMeshCache(const char *cachename, const aliasmesh_t &m, const aliasbuilt_t &b) {
    char path[MAX_OSPATH];
    if (snprintf(path, sizeof(path), "%s/%s", com_gamedir, cachename) >=
        static_cast<int>(sizeof(path)))
        return;

    static int32_t words[MESH_CACHE_HEADER_INTS + MAX_MESH_COMMANDS + MAX_MESH_ORDER];
    std::memcpy(&words[0], MESH_CACHE_IDENT, 4);
    words[1] = m.filecrc;
    words[2] = m.numverts;
    words[3] = m.numtris;
    words[4] = b.numcommands;
    words[5] = b.numorder;
    int n = MESH_CACHE_HEADER_INTS;
    for (int i = 0; i < b.numcommands; i++)
        words[n++] = b.commands[i];
    for (int i = 0; i < b.numorder; i++)
        words[n++] = b.vertexorder[i];
    for (int i = 0; i < n; i++)
        words[i] = LittleLong(words[i]);

    // A cache that cannot be written is simply rebuilt next time.
    COM_CreatePath(path);
    Sys_WriteFileAtomic(path, words, n * 4);
}

void GL_MakeAliasModelDisplayLists(model_t *m, aliashdr_t *hdr, const aliasmesh_t &am) {
    char cachename[MAX_OSPATH];
    GL_MeshCacheName(m->name, cachename, sizeof(cachename));

    if (!COM_ValidFileName(cachename) || !GL_ReadMeshCache(cachename, am, built)) {
        Con_Printf("meshing %s...\n", m->name);
        GL_BuildTris(am, built);
        if (COM_ValidFileName(cachename))
            GL_WriteMeshCache(cachename, am, built);
    }

    hdr->poseverts = built.numorder;

    int *cmds = static_cast<int *>(Hunk_AllocName(built.numcommands * 4, loadname));
    hdr->commands =
        static_cast<int>(reinterpret_cast<uint8_t *>(cmds) - reinterpret_cast<uint8_t *>(hdr));
    std::memcpy(cmds, built.commands, sizeof(int) * built.numcommands);

    auto *verts = static_cast<trivertx_t *>(Hunk_AllocName(
        am.numposes * built.numorder * static_cast<int>(sizeof(trivertx_t)), loadname));
    hdr->posedata =
        static_cast<int>(reinterpret_cast<uint8_t *>(verts) - reinterpret_cast<uint8_t *>(hdr));
    for (int p = 0; p < am.numposes; p++)
        for (int k = 0; k < built.numorder; k++)
            *verts++ = am.poseverts[p][built.vertexorder[k]];
}
