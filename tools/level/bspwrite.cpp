// The level file writer. Render nodes are numbered in preorder, so a node's
// faces (which lie on an ancestor of every leaf that lists them) are numbered
// before those leaves are written. All solid leaves share leaf 0, the one
// solid leaf the engine's visibility rows leave out. Vertices are snapped and
// shared exactly; an edge is shared by the two faces that run it in
// opposite directions.
#include "bspwrite.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "bspfile.h"
#include "surfextents.h"
#include "toolfile.h"

// Collects the records of a level file while the compiler's trees are walked, then lays them out
// as lumps. For each model Bsp_Build runs Bsp_RenderNode over the drawing tree and Bsp_ClipNode
// over the two collision hulls; both append to the arrays of one shared bspbuild_t, whose maps
// give planes, texinfos and vertices a file number at first use. Limits, face extents and lightmap
// space are checked once the arrays are complete, and texture numbers are rewritten after that. A
// number too big for its field sets overflow and the walk goes on, because Bsp_Build refuses the
// level before writing any bytes.
struct bspbuild_t {
    std::vector<dplane_t> planes;
    std::unordered_map<int, int> planemap; // compiler plane -> file plane
    std::vector<float> vertexes;           // x, y, z per vertex
    // Keyed by the coordinates in steps of 1/64 unit, so nearly equal points find the same vertex.
    std::map<std::tuple<long long, long long, long long>, int> vertmap;
    std::vector<dedge_t> edges;
    std::unordered_map<uint32_t, int> open_edges; // (v1 << 16 | v2) -> edge used once
    std::vector<int32_t> surfedges;
    std::vector<dface_t> faces;
    std::vector<uint16_t> marksurfaces;
    std::vector<dnode_t> nodes;
    std::vector<dleaf_t> leafs;
    std::vector<dclipnode_t> clipnodes;
    std::vector<dmodel_t> models;
    std::vector<texinfo_t> texinfo;
    // Compiler texinfo to file texinfo.
    std::unordered_map<int, int> texinfomap;
    const texinfos_t *texinfos = nullptr;
    bool overflow = false;
};

// Gives the file's number for a compiler plane, adding the plane when it is first asked for. The
// numbers therefore follow the order of the walk.
static int Bsp_Plane(bspbuild_t &b, int planenum) {
    auto it = b.planemap.find(planenum);
    if (it != b.planemap.end())
        return it->second;
    const plane_t &p = Plane_Get(planenum);
    dplane_t dp;
    for (int i = 0; i < 3; i++)
        dp.normal[i] = static_cast<float>(p.normal[i]);
    dp.dist = static_cast<float>(p.dist);
    dp.type = p.type;
    int n = static_cast<int>(b.planes.size());
    b.planes.push_back(dp);
    b.planemap.emplace(planenum, n);
    return n;
}

// The copied record keeps the compiler's texture number until Bsp_Build rewrites it.
// Bsp_TextureOrder depends on that and must run before the rewrite.
static int Bsp_Texinfo(bspbuild_t &b, int texinfo) {
    auto it = b.texinfomap.find(texinfo);
    if (it != b.texinfomap.end())
        return it->second;
    int n = static_cast<int>(b.texinfo.size());
    b.texinfo.push_back(b.texinfos->infos[texinfo]); // miptex remapped at the end
    b.texinfomap.emplace(texinfo, n);
    return n;
}

// The first point to arrive supplies the stored coordinates and later ones with the same key reuse
// them. For example, 10.01 and 10.015 give 640.64 and 640.96 in 1/64 steps, both rounding to 641.
static int Bsp_Vertex(bspbuild_t &b, const vec3d_t &p) {
    auto key =
        std::make_tuple(std::llround(p[0] * 64), std::llround(p[1] * 64), std::llround(p[2] * 64));
    auto it = b.vertmap.find(key);
    if (it != b.vertmap.end())
        return it->second;
    int n = static_cast<int>(b.vertexes.size() / 3);
    for (int i = 0; i < 3; i++)
        b.vertexes.push_back(static_cast<float>(p[i]));
    b.vertmap.emplace(key, n);
    return n;
}

// Returns the edge number, negative when the edge is run from its second vertex to its first. If
// one face runs 5 to 9 and gets edge 12, a later face running 9 to 5 looks up the key made of 5
// and 9, finds edge 12 still open and gets -12.
static int32_t Bsp_Edge(bspbuild_t &b, int v1, int v2) {
    // An edge stores its vertices in 16 bits. The 0 is a placeholder that lets the walk finish.
    if (v1 > 0xffff || v2 > 0xffff) {
        b.overflow = true;
        return 0;
    }
    uint32_t back = static_cast<uint32_t>(v2) << 16 | static_cast<uint32_t>(v1);
    auto it = b.open_edges.find(back);
    if (it != b.open_edges.end()) {
        int e = it->second;
        // Closed after its second use, so a third face along the same line gets an edge of its
        // own.
        b.open_edges.erase(it);
        return -e;
    }
    int e = static_cast<int>(b.edges.size());
    b.edges.push_back({{static_cast<uint16_t>(v1), static_cast<uint16_t>(v2)}});
    // When the same direction is already open, emplace changes nothing: the older edge stays open
    // for a partner and the new one remains with this face alone.
    b.open_edges.emplace(static_cast<uint32_t>(v1) << 16 | static_cast<uint32_t>(v2), e);
    return e;
}

// Writes one face, or drops it and sets outnum to -1, which the leaves that list the face check
// for. The planes, vertices and edges of a dropped face are never asked for, so it leaves nothing
// behind in the arrays.
static void Bsp_Face(bspbuild_t &b, face_t *f) {
    std::vector<vec3d_t> pts;
    for (const vec3d_t &p : f->w.p) {
        vec3d_t s = Face_SnapPoint(p);
        // Drops a point that lands on the one before it, which would otherwise give an edge of no
        // length.
        if (pts.empty() || std::llround((pts.back() - s)[0] * 64) != 0 ||
            std::llround((pts.back() - s)[1] * 64) != 0 ||
            std::llround((pts.back() - s)[2] * 64) != 0)
            pts.push_back(s);
    }
    // The polygon is a ring, so its last points may also fall on the first. The threshold is half
    // of the 1/64 step.
    while (pts.size() > 1 && Vec_Length(pts.back() - pts.front()) < 1.0 / 128)
        pts.pop_back();
    // A sliver can collapse, or even turn over, when its points snap.
    winding_t snapped;
    snapped.p = pts;
    // A face on side 1 looks against its plane's normal, so the expected direction is turned
    // round. The cosine limit of 0.99 allows about 8 degrees of tilt, and a face that turned over
    // gives a negative value. The point count is tested first so that a normal is taken from at
    // least three points.
    vec3d_t facing = Plane_Get(f->planenum).normal * (f->side ? -1.0 : 1.0);
    if (pts.size() < 3 || Vec_Dot(Wind_Normal(snapped), facing) < 0.99) {
        f->outnum = -1;
        return;
    }
    dface_t df;
    std::memset(&df, 0, sizeof(df));
    df.planenum = static_cast<int16_t>(Bsp_Plane(b, f->planenum));
    df.side = static_cast<int16_t>(f->side);
    df.texinfo = static_cast<int16_t>(Bsp_Texinfo(b, f->texinfo));
    // Faces leave here without light: no style is set and the offset is -1, in keeping with the
    // empty lighting lump.
    for (uint8_t &s : df.styles)
        s = LIGHTSTYLE_NONE;
    df.lightofs = -1;
    df.firstedge = static_cast<int32_t>(b.surfedges.size());
    std::vector<int> verts;
    for (const vec3d_t &p : pts)
        verts.push_back(Bsp_Vertex(b, p));
    // The edges of a face must lie next to each other, from firstedge on, so nothing else may
    // append to surfedges during this loop. The modulo closes the ring: four vertices give 0-1,
    // 1-2, 2-3 and 3-0.
    for (size_t i = 0; i < verts.size(); i++)
        b.surfedges.push_back(Bsp_Edge(b, verts[i], verts[(i + 1) % verts.size()]));
    df.numedges = static_cast<int16_t>(verts.size());
    f->outnum = static_cast<int>(b.faces.size());
    b.faces.push_back(df);
}

// Rounds outward so that the whole-number box still holds the contents: -10.2 to 20.1 becomes -11
// to 21. Empty bounds become zeros, and the clamp keeps the conversion to 16 bits in range.
static void Bsp_Box(const bounds_t &bounds, int16_t mins[3], int16_t maxs[3]) {
    for (int i = 0; i < 3; i++) {
        double lo = bounds.empty() ? 0 : std::floor(bounds.mins[i]);
        double hi = bounds.empty() ? 0 : std::ceil(bounds.maxs[i]);
        mins[i] = static_cast<int16_t>(std::clamp(lo, -32768.0, 32767.0));
        maxs[i] = static_cast<int16_t>(std::clamp(hi, -32768.0, 32767.0));
    }
}

// Returns the child value for the parent: a node index, or -1 - leaf.
static int Bsp_RenderNode(bspbuild_t &b, node_t *n) {
    // A nonzero uniform is the one contents of a whole subtree. Such a node is written as a single
    // leaf and its children are not visited.
    if (n->is_leaf() || n->uniform) {
        int contents = n->is_leaf() ? n->contents : n->uniform;
        // This is -1 - 0, the shared solid leaf that Bsp_Build sets up before the walk; no record
        // is added.
        if (contents == CONTENTS_SOLID)
            return -1;
        if (contents == CONTENTS_ILLUSIONARY)
            contents = CONTENTS_EMPTY; // open space with faces of its own
        dleaf_t l;
        std::memset(&l, 0, sizeof(l));
        l.contents = contents;
        l.visofs = n->visofs;
        std::memcpy(l.ambient_level, n->ambient, sizeof(l.ambient_level));
        Bsp_Box(n->bounds, l.mins, l.maxs);
        // Capped so the cast cannot wrap round. Too long a list sets overflow below, and the level
        // is refused.
        l.firstmarksurface = static_cast<uint16_t>(std::min<size_t>(b.marksurfaces.size(), 0xffff));
        int count = 0;
        for (face_t *f : n->markfaces) {
            // Dropped faces have no number to list. The other faces have theirs by now, since a
            // node writes its faces before it goes down to its children.
            if (f->outnum < 0)
                continue;
            b.marksurfaces.push_back(static_cast<uint16_t>(f->outnum));
            count++;
        }
        if (b.marksurfaces.size() > MAX_MAP_MARKSURFACES)
            b.overflow = true;
        l.nummarksurfaces = static_cast<uint16_t>(count);
        n->outnum = static_cast<int>(b.leafs.size());
        b.leafs.push_back(l);
        // Leaves are told from nodes by their sign: leaf 3 is returned as -4, while node numbers
        // start at 0.
        return -1 - n->outnum;
    }
    int index = static_cast<int>(b.nodes.size());
    n->outnum = index;
    // The slot is taken before the children are visited, which gives the parent the lower number.
    // Its child fields are filled in at the end.
    b.nodes.emplace_back();
    {
        dnode_t &dn = b.nodes.back();
        std::memset(&dn, 0, sizeof(dn));
        dn.planenum = Bsp_Plane(b, n->planenum);
        Bsp_Box(n->bounds, dn.mins, dn.maxs);
    }
    // Measured before the recursion, because the children append faces of their own. The node's
    // faces are thus one unbroken run, and dropped ones are not in the count.
    size_t first = b.faces.size();
    for (auto &f : n->faces)
        Bsp_Face(b, f.get());
    size_t count = b.faces.size() - first;
    if (b.faces.size() > MAX_MAP_FACES)
        b.overflow = true;
    int c0 = Bsp_RenderNode(b, n->children[0]);
    int c1 = Bsp_RenderNode(b, n->children[1]);
    // Looked up again by index: the recursion may have grown the vector and moved its records, so
    // a reference taken earlier could dangle.
    dnode_t &dn = b.nodes[index];
    dn.firstface = static_cast<uint16_t>(std::min<size_t>(first, 0xffff));
    dn.numfaces = static_cast<uint16_t>(std::min<size_t>(count, 0xffff));
    dn.children[0] = static_cast<int16_t>(c0);
    dn.children[1] = static_cast<int16_t>(c1);
    return index;
}

// A collision hull as shared subtrees. The hull is only a way to tell the
// contents at a point, so identical subtrees (the same planes down to the
// same contents) are written once, and a node whose two sides are the same
// is replaced by that side. A shared subtree has several parents; the
// engine only needs every child to come after its parent.
struct clipkey_t {
    int plane, children[2];
    bool operator==(const clipkey_t &o) const {
        return plane == o.plane && children[0] == o.children[0] && children[1] == o.children[1];
    }
};
struct clipkeyhash_t {
    // The casts to 32 bits keep a negative child from filling the upper half of the word with
    // ones. The final shift folds high bits into the low ones. Collisions cost time but nothing
    // else, as operator== decides whether two keys match.
    size_t operator()(const clipkey_t &k) const {
        uint64_t h = static_cast<uint32_t>(k.plane);
        h = h * 0x9e3779b97f4a7c15ull ^ static_cast<uint32_t>(k.children[0]);
        h = h * 0x9e3779b97f4a7c15ull ^ static_cast<uint32_t>(k.children[1]);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};
struct clipdag_t {
    std::vector<clipkey_t> nodes; // children: contents (negative) or a node of this list
    std::unordered_map<clipkey_t, int, clipkeyhash_t> index;
};

// The subtree's contents when it is all one, else its node in the list.
static int Bsp_ClipShare(bspbuild_t &b, clipdag_t &dag, node_t *n) {
    if (n->is_leaf() || n->uniform)
        return n->is_leaf() ? n->contents : n->uniform;
    clipkey_t k;
    k.plane = Bsp_Plane(b, n->planenum);
    // Both children are reduced first. Equal subtrees then already have equal numbers, so
    // comparing three integers is enough to compare whole subtrees.
    k.children[0] = Bsp_ClipShare(b, dag, n->children[0]);
    k.children[1] = Bsp_ClipShare(b, dag, n->children[1]);
    if (k.children[0] == k.children[1])
        return k.children[0]; // the plane separates nothing
    // The number offered is the one the node would get if appended. When the key is known, emplace
    // keeps the old entry and its number is returned without adding a node.
    auto [it, added] = dag.index.emplace(k, static_cast<int>(dag.nodes.size()));
    if (added)
        dag.nodes.push_back(k);
    return it->second;
}

// Writes the hull's nodes parents first and returns the root's number (or
// the contents, for a hull that is all one).
static int Bsp_ClipNode(bspbuild_t &b, node_t *head) {
    clipdag_t dag;
    int root = Bsp_ClipShare(b, dag, head);
    if (root < 0)
        return root;
    // Reverse postorder puts every node before the nodes below it.
    std::vector<int> post;
    std::vector<char> state(dag.nodes.size(), 0); // 1 on the way, 2 done
    // Each entry holds a node and the next child to try, so a node is finished when both children
    // have been looked at.
    std::vector<std::pair<int, int>> stack{{root, 0}};
    state[root] = 1;
    while (!stack.empty()) {
        // These names refer into the stack itself. The counter is advanced before the push, and
        // neither name is used after it, because a push may move the entries.
        auto &[id, next] = stack.back();
        if (next < 2) {
            int c = dag.nodes[id].children[next++];
            // Negative children are contents and have nothing below them. The state check lets a
            // node with several parents in just once.
            if (c >= 0 && !state[c]) {
                state[c] = 1;
                stack.push_back({c, 0});
            }
            continue;
        }
        state[id] = 2;
        post.push_back(id);
        stack.pop_back();
    }
    int first = static_cast<int>(b.clipnodes.size());
    std::vector<int> number(dag.nodes.size(), -1);
    // The last node finished is the root, and it gets the first number. With post holding 2, 1, 0
    // and first at 10, node 0 becomes 10, node 1 becomes 11 and node 2 becomes 12.
    for (size_t k = 0; k < post.size(); k++)
        number[post[post.size() - 1 - k]] = first + static_cast<int>(k);
    b.clipnodes.resize(b.clipnodes.size() + post.size());
    for (size_t k = 0; k < post.size(); k++) {
        const clipkey_t &key = dag.nodes[post[post.size() - 1 - k]];
        dclipnode_t &cn = b.clipnodes[first + k];
        cn.planenum = key.plane;
        for (int c = 0; c < 2; c++) {
            // Contents are copied as they are; numbers within the list are turned into numbers
            // within the file.
            int child = key.children[c] < 0 ? key.children[c] : number[key.children[c]];
            // A child field has 16 signed bits, and its negative half is used for contents.
            if (child > 32767)
                b.overflow = true;
            cn.children[c] = static_cast<int16_t>(std::min(child, 32767));
        }
    }
    return number[root];
}

// A node with both children the same leaf, for a model whose tree is a
// single leaf: the engine starts every model at a node.
static int Bsp_DummyNode(bspbuild_t &b, int child, const bounds_t &bounds) {
    dnode_t dn;
    std::memset(&dn, 0, sizeof(dn));
    // Which plane is used makes no difference, since both sides lead to the same leaf. The child
    // comes in already encoded as -1 - leaf, and the zeroed face fields mean the node has no
    // faces.
    dn.planenum = Bsp_Plane(b, Plane_Find(vec3d_t{1, 0, 0}, 0));
    Bsp_Box(bounds, dn.mins, dn.maxs);
    dn.children[0] = dn.children[1] = static_cast<int16_t>(child);
    b.nodes.push_back(dn);
    return static_cast<int>(b.nodes.size()) - 1;
}

// The counterpart for a collision hull of one contents: any point gets the same answer on either
// side of the plane.
static int Bsp_DummyClipNode(bspbuild_t &b, int contents) {
    dclipnode_t cn;
    cn.planenum = Bsp_Plane(b, Plane_Find(vec3d_t{1, 0, 0}, 0));
    cn.children[0] = cn.children[1] = static_cast<int16_t>(contents);
    b.clipnodes.push_back(cn);
    return static_cast<int>(b.clipnodes.size()) - 1;
}

// A written face's lightmap grid, from its vertices as the file stores them.
static bool Bsp_FaceExtents(const bspbuild_t &b, const dface_t &f, int extents[2], int mins[2]) {
    surfbounds_t bounds;
    SurfExtents_Clear(bounds);
    for (int i = 0; i < f.numedges; i++) {
        int e = b.surfedges[f.firstedge + i];
        // Takes the vertex where the edge starts in the face's direction: edge 12 gives its first
        // vertex, -12 the second one of edge 12. Going round the face this way meets each corner
        // once.
        int v = e >= 0 ? b.edges[e].v[0] : b.edges[-e].v[1];
        SurfExtents_Add(bounds, &b.vertexes[static_cast<size_t>(v) * 3], b.texinfo[f.texinfo].vecs);
    }
    return SurfExtents_Finish(bounds, mins, extents) == SURFEXTENTS_OK;
}

// Packs every lightmap the way the renderer will at level start and returns
// the number of blocks used, or -1 when they do not fit.
static int Bsp_LightmapBlocks(const bspbuild_t &b) {
    std::vector<std::vector<int>> allocated;
    for (const dface_t &f : b.faces) {
        const texinfo_t &ti = b.texinfo[f.texinfo];
        if (ti.flags & TEX_SPECIAL)
            continue;
        int extents[2], mins[2];
        if (!Bsp_FaceExtents(b, f, extents, mins))
            return -1; // refused before; never packed
        // One sample every 16 units plus the one at the end: an extent of 32 needs 3.
        int sw = (extents[0] >> 4) + 1, sh = (extents[1] >> 4) + 1;
        bool placed = false;
        // Blocks are opened as they are needed, and each lightmap tries the earlier blocks first.
        // The search has to follow the renderer's step for step, or the number of blocks found
        // here would not hold.
        for (size_t blk = 0; blk < MAX_LIGHTMAP_BLOCKS && !placed; blk++) {
            if (blk == allocated.size())
                allocated.emplace_back(LIGHTMAP_BLOCK_SIZE, 0);
            std::vector<int> &cols = allocated[blk];
            // Each column remembers how far it is filled. The search looks for the run of sw
            // columns with the lowest top, and the leftmost wins a tie because an equal height
            // breaks off. With columns at 5, 5, 2, 2 and a width of 2, it settles on column 2 at
            // height 2.
            int best = LIGHTMAP_BLOCK_SIZE, bestx = 0;
            for (int i = 0; i < LIGHTMAP_BLOCK_SIZE - sw; i++) {
                int best2 = 0, j;
                for (j = 0; j < sw; j++) {
                    if (cols[i + j] >= best)
                        break;
                    best2 = std::max(best2, cols[i + j]);
                }
                if (j == sw) {
                    bestx = i;
                    best = best2;
                }
            }
            // When no run was found, best is still the full block height, so this test also sends
            // the lightmap on to the next block.
            if (best + sh > LIGHTMAP_BLOCK_SIZE)
                continue;
            // The whole run is raised to one height, so gaps under the lightmap are not used
            // again.
            for (int i = 0; i < sw; i++)
                cols[bestx + i] = best + sh;
            placed = true;
        }
        if (!placed)
            return -1;
    }
    return static_cast<int>(allocated.size());
}

// Writes the entities back as text, with the pairs in their map order. An entity with model number
// 3 gets "*3" as its model, replacing a value the map gave or added at the end when there was
// none. The world, with number 0, keeps its pairs unchanged.
std::string Bsp_EntityText(const map_t &map) {
    std::string text;
    for (const mapentity_t &e : map.entities) {
        text += "{\n";
        bool wrote_model = false;
        for (const epair_t &p : e.pairs) {
            if (p.key == "model" && e.model > 0) {
                text += "\"model\" \"*" + std::to_string(e.model) + "\"\n";
                wrote_model = true;
                continue;
            }
            text += "\"" + p.key + "\" \"" + p.value + "\"\n";
        }
        if (e.model > 0 && !wrote_model)
            text += "\"model\" \"*" + std::to_string(e.model) + "\"\n";
        text += "}\n";
    }
    return text;
}

// The textures the written texinfos use, in order of first use, followed by
// the other frames of any animation among them (the loader needs every
// frame of a cycle).
static std::vector<int> Bsp_TextureOrder(const bspbuild_t &b, const texset_t &set) {
    std::vector<int> order;
    std::vector<bool> used(set.textures.size(), false);
    auto add = [&](int t) {
        if (!used[t]) {
            used[t] = true;
            order.push_back(t);
        }
    };
    for (const texinfo_t &ti : b.texinfo)
        add(ti.miptex);
    // Fixed before the loop because add lengthens the list. The frames added need no search of
    // their own: they share the name ending that brought them in.
    size_t direct = order.size();
    for (size_t i = 0; i < direct; i++) {
        const std::string &name = set.textures[order[i]].name;
        if (name[0] != '+')
            continue;
        for (size_t t = 0; t < set.textures.size(); t++) {
            const std::string &other = set.textures[t].name;
            // The first two characters are skipped, so "+0lamp" and "+1lamp" match as frames of
            // one animation.
            if (other[0] == '+' && other.size() == name.size() &&
                other.compare(2, std::string::npos, name, 2, std::string::npos) == 0)
                add(static_cast<int>(t));
        }
    }
    return order;
}

static void Bsp_TextureLump(bytebuf_t &out, const texset_t &set, const std::vector<int> &order) {
    size_t start = out.size();
    out.put_i32(static_cast<int32_t>(order.size()));
    // The table is written as zeros first and each entry is patched when its texture is reached.
    // The offsets count from the start of the lump, not of the file.
    size_t table = out.size();
    for (size_t i = 0; i < order.size(); i++)
        out.put_i32(0);
    for (size_t i = 0; i < order.size(); i++) {
        const leveltex_t &t = set.textures[order[i]];
        out.patch_i32(table + i * 4, static_cast<int32_t>(out.size() - start));
        out.put_name(t.name, MIPTEX_NAME);
        out.put_u32(static_cast<uint32_t>(t.width));
        out.put_u32(static_cast<uint32_t>(t.height));
        // Level offsets count from the texture's own header. If level 0 holds 4096 bytes, level 1
        // starts at sizeof(miptex_t) + 4096.
        uint32_t ofs = sizeof(miptex_t);
        for (int k = 0; k < MIPLEVELS; k++) {
            out.put_u32(ofs);
            ofs += static_cast<uint32_t>(t.mips[k].size());
        }
        for (int k = 0; k < MIPLEVELS; k++)
            out.put_bytes(t.mips[k].data(), t.mips[k].size());
    }
}

// The records are copied as they lie in memory, which is the file's
// little-endian layout on every machine we build for.
static_assert(std::endian::native == std::endian::little);

template <typename T>
static void Bsp_PutRecords(bytebuf_t &out, const std::vector<T> &v) {
    static_assert(std::is_trivially_copyable_v<T>);
    out.put_bytes(v.data(), v.size() * sizeof(T));
}

// Where a level that breaks a limit spends it: the models that take most,
// and the areas of the world that do (counted on the compiler's tree for the
// hull, or its open leaves), so the designer knows where to simplify.
static void Bsp_ReportContributors(const map_t &map, const std::vector<bspmodel_t> &models,
                                   const std::vector<size_t> &per_model, const char *what, int hull,
                                   bool leaves, bool by_model) {
    std::vector<size_t> order(per_model.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    // Sorts model numbers by their count, largest first; equal counts stay in model order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t c) { return per_model[a] > per_model[c]; });
    // Names at most four models and stops at the first with nothing to its name. The caller turns
    // this part off for the world's own leaves.
    for (size_t k = 0; by_model && k < order.size() && k < 4; k++) {
        size_t m = order[k];
        if (!per_model[m])
            break;
        const mapentity_t &e = map.entities[models[m].entity];
        if (m == 0)
            Diag_Note({map.path, 0, 0}, "%zu of the %s are the world's", per_model[m], what);
        else
            Diag_Note(e.pos, "%zu of the %s are in %s (\"*%zu\")", per_model[m], what,
                      Map_Describe(e).c_str(), m);
    }
    // The world's areas: cells of the grid its nodes or open leaves fall in.
    constexpr double AREA_CELL = 1024;
    std::map<std::tuple<long, long, long>, size_t> cells;
    std::vector<node_t *> stack;
    if (models[0].hulls[hull] && models[0].hulls[hull]->head)
        stack.push_back(models[0].hulls[hull]->head);
    while (!stack.empty()) {
        node_t *n = stack.back();
        stack.pop_back();
        // Counts either open leaves or splitting nodes, depending on what ran over.
        bool counted = leaves ? n->is_leaf() && n->contents != CONTENTS_SOLID : !n->is_leaf();
        if (counted && !n->bounds.empty()) {
            // The centre decides the cell, so a large node counts once. Rounding goes down, not
            // towards zero: a centre at (1500, -10, 0) falls in cell (1, -1, 0), and cells on both
            // sides of the origin are the same size.
            vec3d_t c = (n->bounds.mins + n->bounds.maxs) * 0.5;
            cells[{std::lround(std::floor(c[0] / AREA_CELL)),
                   std::lround(std::floor(c[1] / AREA_CELL)),
                   std::lround(std::floor(c[2] / AREA_CELL))}]++;
        }
        if (!n->is_leaf()) {
            stack.push_back(n->children[0]);
            stack.push_back(n->children[1]);
        }
    }
    std::vector<std::pair<size_t, std::tuple<long, long, long>>> byarea;
    for (const auto &[cell, count] : cells)
        byarea.push_back({count, cell});
    std::stable_sort(byarea.begin(), byarea.end(),
                     [](const auto &a, const auto &c) { return a.first > c.first; });
    for (size_t k = 0; k < byarea.size() && k < 3; k++) {
        auto [x, y, z] = byarea[k].second;
        Diag_Note({map.path, 0, 0},
                  "the world's %s are thickest from (%.0f %.0f %.0f) to (%.0f %.0f %.0f): %zu",
                  leaves ? "leaves"
                  : hull ? "collision nodes"
                         : "nodes",
                  x * AREA_CELL, y * AREA_CELL, z * AREA_CELL, (x + 1) * AREA_CELL,
                  (y + 1) * AREA_CELL, (z + 1) * AREA_CELL, byarea[k].first);
    }
}

std::vector<uint8_t> Bsp_Build(const map_t &map, const texset_t &textures,
                               const texinfos_t &texinfos, const std::vector<bspmodel_t> &models,
                               diag_t &d, bspstats_t &stats) {
    bspbuild_t b;
    b.texinfos = &texinfos;
    b.edges.push_back({{0, 0}}); // edge 0 cannot be negated, so it is never used
    // Solid leaf 0 must exist before any tree is walked, since Bsp_RenderNode refers to it without
    // adding it.
    b.leafs.emplace_back();
    std::memset(&b.leafs[0], 0, sizeof(dleaf_t));
    b.leafs[0].contents = CONTENTS_SOLID;
    b.leafs[0].visofs = -1;

    std::vector<size_t> model_clipnodes, model_leafs, model_nodes, model_faces;
    for (size_t m = 0; m < models.size(); m++) {
        const bspmodel_t &model = models[m];
        // Taken before the model adds anything; the differences at the end of the loop are the
        // model's own share, kept for the messages about limits.
        size_t clip_before = b.clipnodes.size(), node_before = b.nodes.size();
        dmodel_t dm;
        std::memset(&dm, 0, sizeof(dm));
        for (int i = 0; i < 3; i++) {
            dm.mins[i] = static_cast<float>(model.bounds.empty() ? 0 : model.bounds.mins[i]);
            dm.maxs[i] = static_cast<float>(model.bounds.empty() ? 0 : model.bounds.maxs[i]);
        }
        dm.firstface = static_cast<int32_t>(b.faces.size());
        size_t firstleaf = b.leafs.size();
        tree_t *render = model.hulls[0];
        int head = Bsp_RenderNode(b, render->head);
        // A negative result is a leaf, and headnode must name a node.
        if (head < 0)
            head = Bsp_DummyNode(b, head, model.bounds);
        dm.headnode[0] = head;
        dm.numfaces = static_cast<int32_t>(b.faces.size()) - dm.firstface;
        // The world is the first model and leaf 0 is already there, so its open leaves are
        // numbered from 1 to visleafs without a gap. Other models report none.
        dm.visleafs = m == 0 ? static_cast<int32_t>(b.leafs.size() - firstleaf) : 0;
        for (int h = 1; h <= 2; h++) {
            int root = Bsp_ClipNode(b, model.hulls[h]->head);
            if (root < 0)
                root = Bsp_DummyClipNode(b, root);
            dm.headnode[h] = root;
        }
        dm.headnode[3] = 0;
        b.models.push_back(dm);
        model_clipnodes.push_back(b.clipnodes.size() - clip_before);
        model_nodes.push_back(b.nodes.size() - node_before);
        model_leafs.push_back(b.leafs.size() - firstleaf);
        model_faces.push_back(static_cast<size_t>(dm.numfaces));
    }

    // Limits of the format and of the engine.
    srcpos_t where{map.path, 0, 0};
    struct limit_t {
        const char *what;
        size_t count;
        size_t max;
    } limits[] = {
        {"planes", b.planes.size(), MAX_MAP_PLANES},
        {"nodes", b.nodes.size(), MAX_MAP_NODES},
        {"leaves", b.leafs.size(), MAX_MAP_LEAFS_FORMAT},
        {"clip nodes", b.clipnodes.size(), MAX_MAP_CLIPNODES},
        {"faces", b.faces.size(), MAX_MAP_FACES},
        {"marked surfaces", b.marksurfaces.size(), MAX_MAP_MARKSURFACES},
        {"vertices", b.vertexes.size() / 3, MAX_MAP_VERTS},
        {"texture axes", b.texinfo.size(), MAX_MAP_TEXINFO},
        {"leaves of the world", static_cast<size_t>(b.models[0].visleafs), MAX_MAP_LEAFS},
    };
    // Goes through the whole table without stopping, so a level over several limits has them
    // reported together.
    for (const limit_t &l : limits) {
        if (l.count <= l.max)
            continue;
        Diag_Error(d, where, "the level has %zu %s; at most %zu fit", l.count, l.what, l.max);
        const std::vector<size_t> *per_model = nullptr;
        int hull = 0;
        bool leaves = false;
        if (l.max == MAX_MAP_CLIPNODES) {
            per_model = &model_clipnodes;
            // For clip nodes the areas are counted in hull 1, though the figures per model cover
            // both collision hulls.
            hull = 1;
        } else if (l.max == MAX_MAP_NODES) {
            per_model = &model_nodes;
        } else if (l.max == MAX_MAP_FACES) {
            per_model = &model_faces;
        } else if (l.max == MAX_MAP_LEAFS || l.max == MAX_MAP_LEAFS_FORMAT) {
            per_model = &model_leafs;
            leaves = true;
        }
        // The world's own leaves have only the world to blame.
        if (per_model)
            Bsp_ReportContributors(map, models, *per_model, l.what, hull, leaves,
                                   l.max != MAX_MAP_LEAFS);
    }
    // Speaks up just when no error has been reported yet, so a level over a named limit does not
    // get this vaguer message as well.
    if (b.overflow && d.errors == 0)
        Diag_Error(d, where, "the level is too large for the file's index fields");
    // Must come before the checks below, which follow the stored numbers back into the arrays:
    // after an overflow some of those are capped or placeholders.
    if (d.errors)
        return {};

    for (const dface_t &f : b.faces) {
        const texinfo_t &ti = b.texinfo[f.texinfo];
        if ((ti.flags & TEX_SPECIAL) && f.numedges > MAX_WARP_VERTS)
            Diag_Error(d, where, "a sky or liquid face has %d points; at most %d", f.numedges,
                       MAX_WARP_VERTS);
        // The loader works out every face's grid, sky and liquid too.
        int extents[2], mins[2];
        if (!Bsp_FaceExtents(b, f, extents, mins)) {
            Diag_Error(d, where,
                       "internal error: a face's texture coordinates do not fit the file");
            return {};
        }
        if (!(ti.flags & TEX_SPECIAL) &&
            (extents[0] > MAX_SURFACE_EXTENTS || extents[1] > MAX_SURFACE_EXTENTS)) {
            Diag_Error(d, where, "internal error: a face has extents %dx%d", extents[0],
                       extents[1]);
            return {};
        }
    }
    int blocks = Bsp_LightmapBlocks(b);
    if (blocks < 0) {
        Diag_Error(d, where,
                   "the faces' lightmaps need more than the engine's %d blocks of %dx%d "
                   "samples; use larger texture scales or fewer faces",
                   MAX_LIGHTMAP_BLOCKS, LIGHTMAP_BLOCK_SIZE, LIGHTMAP_BLOCK_SIZE);
        return {};
    }

    std::vector<int> order = Bsp_TextureOrder(b, textures);
    // Position in the texture lump for each of the compiler's textures, -1 for those left out.
    // Bsp_TextureOrder lists the texture of every written texinfo, so the rewrite below never
    // picks up a -1.
    std::vector<int> lumpindex(textures.textures.size(), -1);
    for (size_t i = 0; i < order.size(); i++)
        lumpindex[order[i]] = static_cast<int>(i);
    for (texinfo_t &ti : b.texinfo)
        ti.miptex = lumpindex[ti.miptex];

    std::string entities = Bsp_EntityText(map);

    bytebuf_t out;
    // Room for the header, which is filled in last, when the lump offsets are known.
    out.data.resize(sizeof(dheader_t), 0);
    lump_t lumps[HEADER_LUMPS];
    for (int l = 0; l < HEADER_LUMPS; l++) {
        // Padding goes in before the start is noted, so each lump begins on a multiple of 4 and
        // its length leaves the padding out.
        out.pad_to(4);
        size_t start = out.size();
        switch (l) {
        case LUMP_ENTITIES:
            out.put_bytes(entities.data(), entities.size());
            out.put_u8(0);
            break;
        case LUMP_PLANES: Bsp_PutRecords(out, b.planes); break;
        case LUMP_TEXTURES: Bsp_TextureLump(out, textures, order); break;
        case LUMP_VERTEXES: Bsp_PutRecords(out, b.vertexes); break;
        case LUMP_VISIBILITY:
            // Without visibility data the lump stays empty, with a length of 0.
            if (models[0].visdata)
                Bsp_PutRecords(out, *models[0].visdata);
            break;
        case LUMP_NODES: Bsp_PutRecords(out, b.nodes); break;
        case LUMP_TEXINFO: Bsp_PutRecords(out, b.texinfo); break;
        case LUMP_FACES: Bsp_PutRecords(out, b.faces); break;
        case LUMP_LIGHTING: break; // full bright: no samples
        case LUMP_CLIPNODES: Bsp_PutRecords(out, b.clipnodes); break;
        case LUMP_LEAFS: Bsp_PutRecords(out, b.leafs); break;
        case LUMP_MARKSURFACES: Bsp_PutRecords(out, b.marksurfaces); break;
        case LUMP_EDGES: Bsp_PutRecords(out, b.edges); break;
        case LUMP_SURFEDGES: Bsp_PutRecords(out, b.surfedges); break;
        case LUMP_MODELS: Bsp_PutRecords(out, b.models); break;
        }
        lumps[l].fileofs = static_cast<int32_t>(start);
        lumps[l].filelen = static_cast<int32_t>(out.size() - start);
    }
    out.patch_i32(0, BSPVERSION);
    for (int l = 0; l < HEADER_LUMPS; l++) {
        // The version takes the first 4 bytes, then each lump has an offset and a length: lump 2
        // has them at bytes 20 and 24.
        out.patch_i32(4 + l * 8, lumps[l].fileofs);
        out.patch_i32(8 + l * 8, lumps[l].filelen);
    }

    // The totals are those of the file, so the leaves include the shared solid one and the edges
    // include the unused edge 0.
    stats.planes = static_cast<int>(b.planes.size());
    stats.vertexes = static_cast<int>(b.vertexes.size() / 3);
    stats.nodes = static_cast<int>(b.nodes.size());
    stats.leafs = static_cast<int>(b.leafs.size());
    stats.faces = static_cast<int>(b.faces.size());
    stats.marksurfaces = static_cast<int>(b.marksurfaces.size());
    stats.edges = static_cast<int>(b.edges.size());
    stats.surfedges = static_cast<int>(b.surfedges.size());
    stats.clipnodes = static_cast<int>(b.clipnodes.size());
    stats.texinfo = static_cast<int>(b.texinfo.size());
    stats.textures = static_cast<int>(order.size());
    stats.models = static_cast<int>(b.models.size());
    stats.visleafs = b.models[0].visleafs;
    stats.lightmap_blocks = blocks;
    stats.bytes = out.size();
    stats.entity_bytes = entities.size() + 1;
    // A member of a local object is not moved on return by itself, so without the move the whole
    // file would be copied.
    return std::move(out.data);
}
