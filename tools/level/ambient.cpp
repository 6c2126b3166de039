// Ambient sound levels. A leaf hears a channel as much as the channel's
// surfaces fill its view: each visible water, sky, slime or lava face adds
// its area over the area of a disc whose radius is the face's distance, so
// a pool under your feet or a skylight overhead fills the channel, and the
// level falls off with the square of the distance. Faces are measured from
// the nearest point of the leaf, since the listener can stand anywhere in
// it, and the sum does not depend on how a surface was cut into faces.
#include "ambient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

// Within about this distance a surface counts as next to the listener; it
// keeps the level finite where a face touches the leaf.
constexpr double AMBIENT_NEAR = 64;
// Levels below this stay silent even at the loudest ambient setting, so
// they are written as zero.
constexpr int AMBIENT_MIN_LEVEL = 8;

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

    int workers = std::max(1, threads);
    std::vector<std::vector<int>> stamps(workers, std::vector<int>(faces.size(), 0));
    Vis_ParallelFor(workers, numleafs, [&](int leaf, int worker) {
        std::vector<int> &stamp = stamps[worker];
        const bounds_t &box = vis.leafs[leaf]->bounds;
        double fill[NUM_AMBIENTS] = {0, 0, 0, 0};
        auto hear = [&](int seen) {
            for (int id : leaffaces[seen]) {
                if (stamp[id] == leaf + 1)
                    continue;
                stamp[id] = leaf + 1;
                const ambface_t &f = faces[id];
                double d = Ambient_BoxDistance(box, f.box);
                fill[f.channel] +=
                    f.area / (std::numbers::pi * (d * d + AMBIENT_NEAR * AMBIENT_NEAR));
            }
        };
        if (vis.rows.empty()) {
            for (int other = 0; other < numleafs; other++)
                hear(other);
        } else {
            const uint8_t *row = &vis.rows[static_cast<size_t>(leaf) * vis.rowbytes];
            for (int byte = 0; byte < vis.rowbytes; byte++) {
                for (int bit = 0; bit < 8; bit++) {
                    if ((row[byte] >> bit) & 1)
                        hear(byte * 8 + bit);
                }
            }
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
