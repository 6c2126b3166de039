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

// A way from one leaf into a neighbour, through the centre of their portal.
struct amblink_t {
    int from, to;
    vec3d_t at;
};

struct ambscratch_t {
    std::vector<double> linkdist; // by link; < 0 not reached
    std::vector<double> leafdist; // by leaf: how far its nearest way in is
    std::vector<vec3d_t> entry;   // and where that way comes in
    std::vector<int> reached;     // leaves reached, in the order reached
    std::vector<double> near;     // by face: its nearest distance, < 0 not heard
    std::vector<int> heard;       // faces heard
};

// How far sound goes from the leaf to every leaf it can see: through open
// space, from portal to portal, not through walls. Sky leaves are not gone
// through; their faces are heard from the leaves beside them.
static void Ambient_Reach(const visresult_t &vis, int leaf, const std::vector<amblink_t> &links,
                          const std::vector<std::vector<int>> &leaflinks, ambscratch_t &sc) {
    size_t numleafs = vis.leafs.size();
    sc.linkdist.assign(links.size(), -1);
    sc.leafdist.assign(numleafs, -1);
    sc.entry.resize(numleafs);
    sc.reached.clear();
    sc.reached.push_back(leaf);
    sc.leafdist[leaf] = 0;
    using item_t = std::pair<double, int>;
    std::priority_queue<item_t, std::vector<item_t>, std::greater<item_t>> queue;
    auto consider = [&](int link, double d) {
        const amblink_t &l = links[link];
        if (!vis.Sees(leaf, l.to) || vis.leafs[l.to]->contents == CONTENTS_SKY)
            return;
        if (d > AMBIENT_FAR || (sc.linkdist[link] >= 0 && sc.linkdist[link] <= d))
            return;
        sc.linkdist[link] = d;
        queue.push({d, link});
    };
    for (int link : leaflinks[leaf])
        consider(link, 0);
    while (!queue.empty()) {
        auto [d, link] = queue.top();
        queue.pop();
        if (d > sc.linkdist[link])
            continue;
        const amblink_t &l = links[link];
        if (sc.leafdist[l.to] < 0) {
            sc.leafdist[l.to] = d;
            sc.entry[l.to] = l.at;
            sc.reached.push_back(l.to);
        }
        for (int next : leaflinks[l.to]) {
            if (links[next].to != l.from)
                consider(next, d + Vec_Length(links[next].at - l.at));
        }
    }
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

    // The sounding faces, once each, and the ones every leaf lists.
    std::vector<ambface_t> faces;
    std::unordered_map<const face_t *, int> ids;
    std::vector<std::vector<int>> leaffaces(numleafs);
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
                    id = static_cast<int>(faces.size());
                    faces.push_back(af);
                }
                it = ids.emplace(f, id).first;
            }
            if (it->second >= 0)
                leaffaces[i].push_back(it->second);
        }
    }

    // Ways between leaves: each portal in both directions, from its centre.
    std::unordered_map<const node_t *, int> index;
    for (int i = 0; i < numleafs; i++)
        index.emplace(vis.leafs[i], i);
    std::vector<amblink_t> links;
    std::vector<std::vector<int>> leaflinks(numleafs);
    for (int i = 0; i < numleafs; i++) {
        const node_t *n = vis.leafs[i];
        for (const portal_t *p = n->portals; p; p = Portal_Next(p, n)) {
            auto other = index.find(Portal_Other(p, n));
            if (other == index.end() || p->w.empty())
                continue;
            leaflinks[i].push_back(static_cast<int>(links.size()));
            links.push_back({i, other->second, Wind_Center(p->w)});
        }
    }

    int workers = std::max(1, threads);
    std::vector<ambscratch_t> scratch(workers);
    Vis_ParallelFor(workers, numleafs, [&](int leaf, int worker) {
        ambscratch_t &sc = scratch[worker];
        Ambient_Reach(vis, leaf, links, leaflinks, sc);
        // Each sounding face once, at its nearest.
        sc.near.assign(faces.size(), -1);
        sc.heard.clear();
        for (int seen : sc.reached) {
            for (int id : leaffaces[seen]) {
                const ambface_t &f = faces[id];
                double d = seen == leaf
                               ? Ambient_BoxDistance(vis.leafs[leaf]->bounds, f.box)
                               : sc.leafdist[seen] + Ambient_PointDistance(sc.entry[seen], f.box);
                if (sc.near[id] < 0) {
                    sc.heard.push_back(id);
                    sc.near[id] = d;
                } else {
                    sc.near[id] = std::min(sc.near[id], d);
                }
            }
        }
        double fill[NUM_AMBIENTS] = {0, 0, 0, 0};
        for (int id : sc.heard) {
            const ambface_t &f = faces[id];
            double d = sc.near[id];
            fill[f.channel] += f.area / (std::numbers::pi * (d * d + AMBIENT_NEAR * AMBIENT_NEAR));
        }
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
