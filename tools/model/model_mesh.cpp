// The strip and fan search the engine runs over a model's triangles when it
// first loads it, repeated here only to count: the command list, the vertex
// order and the longest run must fit the engine's tables, and a model that
// would not fit is refused when it is built rather than when it is played.
// The search must stay exactly the engine's, ties included, or the counts lie.
#include "model.h"

#include <algorithm>

struct meshsearch_t {
    const std::vector<meshtriangle_t> *tris;
    std::vector<int> used; // 0 free, 1 taken by an earlier run, 2 taken by this search
    std::vector<int> verts;
    std::vector<int> runtris;
};

// Fan around tris[t].vertindex[v]: each next triangle shares the edge from
// the centre to the newest vertex.
static int Mesh_FanLength(meshsearch_t &m, int t, int v) {
    const std::vector<meshtriangle_t> &tris = *m.tris;
    const meshtriangle_t &last = tris[size_t(t)];
    m.used[size_t(t)] = 2;
    m.verts = {last.vertindex[v], last.vertindex[(v + 1) % 3], last.vertindex[(v + 2) % 3]};
    m.runtris = {t};
    int m1 = last.vertindex[v], m2 = last.vertindex[(v + 2) % 3];
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t j = size_t(t) + 1; j < tris.size() && !grew; j++) {
            const meshtriangle_t &c = tris[j];
            if (c.facesfront != last.facesfront)
                continue;
            for (int k = 0; k < 3; k++) {
                if (c.vertindex[k] != m1 || c.vertindex[(k + 1) % 3] != m2)
                    continue;
                if (m.used[j])
                    goto done;
                m2 = c.vertindex[(k + 2) % 3];
                m.verts.push_back(m2);
                m.runtris.push_back(int(j));
                m.used[j] = 2;
                grew = true;
                break;
            }
        }
    }
done:
    for (int r : m.runtris)
        if (m.used[size_t(r)] == 2)
            m.used[size_t(r)] = 0;
    return int(m.runtris.size());
}

// Strip from tris[t] starting at vertex v: the shared edge alternates between
// the two newest vertices as GL strips do.
static int Mesh_StripLength(meshsearch_t &m, int t, int v) {
    const std::vector<meshtriangle_t> &tris = *m.tris;
    const meshtriangle_t &last = tris[size_t(t)];
    m.used[size_t(t)] = 2;
    m.verts = {last.vertindex[v], last.vertindex[(v + 1) % 3], last.vertindex[(v + 2) % 3]};
    m.runtris = {t};
    int m1 = last.vertindex[(v + 2) % 3], m2 = last.vertindex[(v + 1) % 3];
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t j = size_t(t) + 1; j < tris.size() && !grew; j++) {
            const meshtriangle_t &c = tris[j];
            if (c.facesfront != last.facesfront)
                continue;
            for (int k = 0; k < 3; k++) {
                if (c.vertindex[k] != m1 || c.vertindex[(k + 1) % 3] != m2)
                    continue;
                if (m.used[j])
                    goto done;
                int x = c.vertindex[(k + 2) % 3];
                if (m.runtris.size() & 1)
                    m2 = x;
                else
                    m1 = x;
                m.verts.push_back(x);
                m.runtris.push_back(int(j));
                m.used[j] = 2;
                grew = true;
                break;
            }
        }
    }
done:
    for (int r : m.runtris)
        if (m.used[size_t(r)] == 2)
            m.used[size_t(r)] = 0;
    return int(m.runtris.size());
}

void Mesh_Build(const std::vector<meshtriangle_t> &tris, meshstats_t &stats) {
    stats = meshstats_t{};
    meshsearch_t m;
    m.tris = &tris;
    m.used.assign(tris.size(), 0);
    std::vector<int> bestverts, besttris;
    for (size_t t = 0; t < tris.size(); t++) {
        if (m.used[t])
            continue;
        int bestlen = 0, besttype = 0;
        for (int type = 0; type < 2; type++)
            for (int v = 0; v < 3; v++) {
                int len = type == 0 ? Mesh_FanLength(m, int(t), v) : Mesh_StripLength(m, int(t), v);
                if (len > bestlen) {
                    bestlen = len;
                    besttype = type;
                    bestverts = m.verts;
                    besttris = m.runtris;
                }
            }
        for (int r : besttris)
            m.used[size_t(r)] = 1;
        if (besttype == 0)
            stats.fans++;
        else
            stats.strips++;
        int n = bestlen + 2;
        stats.longest = std::max(stats.longest, n);
        stats.commands += 1 + 2 * n;
        stats.order += n;
    }
    stats.commands += 1;
}
