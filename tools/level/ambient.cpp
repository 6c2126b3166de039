// Ambient sound levels. A leaf hears a channel as much as the channel's
// surfaces fill its view: each visible water, sky, slime or lava face adds
// its area over the area of a disc whose radius is the face's distance, so
// a pool under your feet or a skylight overhead fills the channel, and the
// level falls off with the square of the distance. The distance is the way
// sound goes, from the nearest point of the leaf (the listener can stand
// anywhere in it) through the portals between the leaves, so a sky behind
// a wall is as far as the way round through the door. The sum does not
// depend on how a surface was cut into faces.
#include "ambient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <queue>
#include <unordered_map>

// Within about this distance a surface counts as next to the listener; it
// keeps the level finite where a face touches the leaf.
constexpr double AMBIENT_NEAR = 64;
// Levels below this stay silent even at the loudest ambient setting, so
// they are written as zero.
constexpr int AMBIENT_MIN_LEVEL = 8;
// Sound is followed this far through the level; past it even the largest
// sky is too quiet to hear.
constexpr double AMBIENT_FAR = 4096;
// A channel is settled when all the sound still to come could not move its
// level by half a step, and the search checks for that every this many
// units of distance.
constexpr double AMBIENT_SETTLED = 0.5 / 255;
constexpr double AMBIENT_CHECK_STEP = 32;

struct ambface_t {
    int channel = 0;
    double area = 0;
    bounds_t box;
};

static int Ambient_Channel(const std::string &texture) {
    switch (Tex_ContentsForName(texture)) {
    case CONTENTS_WATER: return AMBIENT_WATER;
    case CONTENTS_SKY: return AMBIENT_SKY;
    case CONTENTS_SLIME: return AMBIENT_SLIME;
    case CONTENTS_LAVA: return AMBIENT_LAVA;
    default: return -1;
    }
}

static double Ambient_PointDistance(const vec3d_t &p, const bounds_t &b) {
    double d2 = 0;
    for (int i = 0; i < 3; i++) {
        double gap = std::max(b.mins[i] - p[i], p[i] - b.maxs[i]);
        if (gap > 0)
            d2 += gap * gap;
    }
    return std::sqrt(d2);
}

static double Ambient_BoxDistance(const bounds_t &a, const bounds_t &b) {
    double d2 = 0;
    for (int i = 0; i < 3; i++) {
        double gap = std::max(a.mins[i] - b.maxs[i], b.mins[i] - a.maxs[i]);
        if (gap > 0)
            d2 += gap * gap;
    }
    return std::sqrt(d2);
}

// A way from one leaf into a neighbour, through the centre of their portal.
struct amblink_t {
    int from, to;
    vec3d_t at;
};

// What the listener's search needs, shared by every leaf the search starts
// from.
struct ambworld_t {
    const visresult_t &vis;
    std::vector<ambface_t> faces;
    std::vector<std::vector<int>> leaffaces; // by leaf: its sounding faces
    std::vector<amblink_t> links;
    std::vector<std::vector<int>> leaflinks;  // by leaf: the ways out of it
    double area[NUM_AMBIENTS] = {0, 0, 0, 0}; // all the sounding area, by channel
};

struct ambscratch_t {
    std::vector<double> linkdist; // by link; < 0 not reached
    std::vector<double> leafdist; // by leaf: how far its nearest way in is
    std::vector<double> near;     // by face: its nearest distance, < 0 not heard
    std::vector<int> heard;       // faces heard, in the order heard
    double unheard[NUM_AMBIENTS]; // area of the faces not heard yet
};

static double Ambient_Fill(double area, double distance) {
    return area / (std::numbers::pi * (distance * distance + AMBIENT_NEAR * AMBIENT_NEAR));
}

// The faces of a leaf the search has reached, from where it came in.
static void Ambient_Hear(const ambworld_t &w, int listener, int leaf, const vec3d_t &entry,
                         ambscratch_t &sc) {
    for (int id : w.leaffaces[leaf]) {
        const ambface_t &f = w.faces[id];
        double d = leaf == listener ? Ambient_BoxDistance(w.vis.leafs[listener]->bounds, f.box)
                                    : sc.leafdist[leaf] + Ambient_PointDistance(entry, f.box);
        if (sc.near[id] < 0) {
            sc.heard.push_back(id);
            sc.near[id] = d;
            sc.unheard[f.channel] -= f.area;
        } else {
            sc.near[id] = std::min(sc.near[id], d);
        }
    }
}

// Whether going on past distance d (where every leaf still to be reached
// lies) could change any channel's level: not once a channel is full, nor
// when all the sound still to come, each face as near as d, is below half a
// step of the level.
static bool Ambient_Settled(const ambworld_t &w, const ambscratch_t &sc, double d) {
    double fill[NUM_AMBIENTS] = {0, 0, 0, 0}, rest[NUM_AMBIENTS];
    for (int c = 0; c < NUM_AMBIENTS; c++)
        rest[c] = Ambient_Fill(std::max(0.0, sc.unheard[c]), d);
    for (int id : sc.heard) {
        const ambface_t &f = w.faces[id];
        double now = Ambient_Fill(f.area, sc.near[id]);
        fill[f.channel] += now;
        if (sc.near[id] > d)
            rest[f.channel] += Ambient_Fill(f.area, d) - now;
    }
    for (int c = 0; c < NUM_AMBIENTS; c++) {
        if (fill[c] < 1 && rest[c] > AMBIENT_SETTLED)
            return false;
    }
    return true;
}

// Follows sound from a leaf to every leaf it can see, nearest first: through
// open space, from portal to portal, not through walls, hearing each
// sounding face at its nearest. Sky leaves are not gone through; their faces
// are heard from the leaves beside them. The search stops where nothing
// further could be heard.
static void Ambient_Listen(const ambworld_t &w, int leaf, ambscratch_t &sc) {
    const visresult_t &vis = w.vis;
    sc.linkdist.assign(w.links.size(), -1);
    sc.leafdist.assign(vis.leafs.size(), -1);
    sc.near.assign(w.faces.size(), -1);
    sc.heard.clear();
    std::copy(std::begin(w.area), std::end(w.area), sc.unheard);
    sc.leafdist[leaf] = 0;
    Ambient_Hear(w, leaf, leaf, vec3d_t(), sc);

    using item_t = std::pair<double, int>;
    std::priority_queue<item_t, std::vector<item_t>, std::greater<item_t>> queue;
    auto consider = [&](int link, double d) {
        const amblink_t &l = w.links[link];
        if (!vis.Sees(leaf, l.to) || vis.leafs[l.to]->contents == CONTENTS_SKY)
            return;
        if (d > AMBIENT_FAR || (sc.linkdist[link] >= 0 && sc.linkdist[link] <= d))
            return;
        sc.linkdist[link] = d;
        queue.push({d, link});
    };
    for (int link : w.leaflinks[leaf])
        consider(link, 0);
    double check = AMBIENT_CHECK_STEP;
    while (!queue.empty()) {
        auto [d, link] = queue.top();
        queue.pop();
        if (d > sc.linkdist[link])
            continue;
        if (d >= check) {
            if (Ambient_Settled(w, sc, d))
                break;
            check = d + AMBIENT_CHECK_STEP;
        }
        const amblink_t &l = w.links[link];
        if (sc.leafdist[l.to] < 0) {
            sc.leafdist[l.to] = d;
            Ambient_Hear(w, leaf, l.to, l.at, sc);
        }
        for (int next : w.leaflinks[l.to]) {
            if (w.links[next].to != l.from)
                consider(next, d + Vec_Length(w.links[next].at - l.at));
        }
    }
}

std::string Ambient_Describe(const ambientstats_t &s) {
    char text[160];
    std::snprintf(text, sizeof(text), "leaves hearing water %d, sky %d, slime %d, lava %d",
                  s.audible[AMBIENT_WATER], s.audible[AMBIENT_SKY], s.audible[AMBIENT_SLIME],
                  s.audible[AMBIENT_LAVA]);
    return text;
}

void Ambient_Build(const visresult_t &vis, const texinfos_t &texinfos, const texset_t &textures,
                   int threads, ambientstats_t &stats) {
    stats = ambientstats_t();
    int numleafs = static_cast<int>(vis.leafs.size());
    ambworld_t w{vis, {}, {}, {}, {}};

    // The sounding faces, once each, and the ones every leaf lists.
    std::unordered_map<const face_t *, int> ids;
    w.leaffaces.resize(numleafs);
    for (int i = 0; i < numleafs; i++) {
        for (const face_t *f : vis.leafs[i]->markfaces) {
            auto it = ids.find(f);
            if (it == ids.end()) {
                const texinfo_t &ti = texinfos.infos[f->texinfo];
                int channel = Ambient_Channel(textures.textures[ti.miptex].name);
                int id = -1;
                if (channel >= 0) {
                    ambface_t af;
                    af.channel = channel;
                    af.area = Wind_Area(f->w);
                    Wind_AddBounds(f->w, af.box);
                    id = static_cast<int>(w.faces.size());
                    w.faces.push_back(af);
                    w.area[channel] += af.area;
                }
                it = ids.emplace(f, id).first;
            }
            if (it->second >= 0)
                w.leaffaces[i].push_back(it->second);
        }
    }

    // Ways between leaves: each portal in both directions, from its centre.
    std::unordered_map<const node_t *, int> index;
    for (int i = 0; i < numleafs; i++)
        index.emplace(vis.leafs[i], i);
    w.leaflinks.resize(numleafs);
    for (int i = 0; i < numleafs; i++) {
        const node_t *n = vis.leafs[i];
        for (const portal_t *p = n->portals; p; p = Portal_Next(p, n)) {
            auto other = index.find(Portal_Other(p, n));
            if (other == index.end() || p->w.empty())
                continue;
            w.leaflinks[i].push_back(static_cast<int>(w.links.size()));
            w.links.push_back({i, other->second, Wind_Center(p->w)});
        }
    }

    int workers = std::max(1, threads);
    std::vector<ambscratch_t> scratch(workers);
    bool silent = w.faces.empty();
    Vis_ParallelFor(workers, silent ? 0 : numleafs, [&](int leaf, int worker) {
        ambscratch_t &sc = scratch[worker];
        Ambient_Listen(w, leaf, sc);
        double fill[NUM_AMBIENTS] = {0, 0, 0, 0};
        for (int id : sc.heard)
            fill[w.faces[id].channel] += Ambient_Fill(w.faces[id].area, sc.near[id]);
        for (int c = 0; c < NUM_AMBIENTS; c++) {
            long level = std::lround(255 * std::min(1.0, fill[c]));
            vis.leafs[leaf]->ambient[c] =
                static_cast<uint8_t>(level < AMBIENT_MIN_LEVEL ? 0 : level);
        }
    });
    for (const node_t *leaf : vis.leafs) {
        for (int c = 0; c < NUM_AMBIENTS; c++)
            stats.audible[c] += leaf->ambient[c] != 0;
    }
}
