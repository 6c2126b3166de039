// The 162 vertex normals that alias models index (trivertx_t.lightnormalindex).
// The engine shades and scatters particles with them and the model compiler
// quantises its normals into them, so both take the table from here.
//
// The directions are the vertices of an icosahedron whose faces are cut into
// 16 triangles each (edges in quarters) and pushed out onto the unit sphere:
// 12 + 30 * 3 + 20 * 3 = 162 points, no two closer than about 14.5 degrees.
// The table is built at compile time and its order never changes: three fixed
// entries that the shading code relies on lead, then the rest run from the
// top of the sphere down, each ring counter-clockwise seen from above.
#pragma once

#include <algorithm>
#include <array>

constexpr int NUMVERTEXNORMALS = 162;

struct anormtable_t {
    float n[NUMVERTEXNORMALS][3];
};

namespace anorm_detail {

struct dir_t {
    double x, y, z;
};

constexpr double Sqrt(double v) {
    if (v <= 0)
        return 0;
    double r = v > 1 ? v : 1;
    for (int i = 0; i < 64; i++)
        r = 0.5 * (r + v / r);
    return r;
}

constexpr dir_t Normalize(dir_t d) {
    double l = Sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / l, d.y / l, d.z / l};
}

constexpr double Dist2(const dir_t &a, const dir_t &b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
}

// Monotonic in the angle of (x, y) about the z axis, without trigonometry.
constexpr double PseudoAngle(const dir_t &d) {
    double ax = d.x < 0 ? -d.x : d.x, ay = d.y < 0 ? -d.y : d.y;
    if (ax + ay < 1e-12)
        return 0;
    double p = d.y / (ax + ay); // -1 .. 1
    return d.x < 0 ? 2 - p : (p < 0 ? 4 + p : p);
}

// Above-first, then counter-clockwise; heights closer than the tolerance
// count as one ring, since equal heights come out of different arithmetic.
constexpr bool Before(const dir_t &a, const dir_t &b) {
    if (a.z - b.z > 1e-9 || b.z - a.z > 1e-9)
        return a.z > b.z;
    return PseudoAngle(a) < PseudoAngle(b);
}

constexpr anormtable_t Build() {
    constexpr double phi = 1.6180339887498948482;
    // Icosahedron vertices: cyclic permutations of (+-1, 0, +-phi).
    std::array<dir_t, 12> ico{};
    int nico = 0;
    for (int sa = -1; sa <= 1; sa += 2)
        for (int sb = -1; sb <= 1; sb += 2) {
            ico[nico++] = Normalize({sa * 1.0, 0, sb * phi});
            ico[nico++] = Normalize({0, sa * phi, sb * 1.0});
            ico[nico++] = Normalize({sb * phi, sa * 1.0, 0});
        }
    double edge2 = 1e9;
    for (int i = 0; i < 12; i++)
        for (int j = i + 1; j < 12; j++)
            edge2 = std::min(edge2, Dist2(ico[i], ico[j]));

    std::array<dir_t, NUMVERTEXNORMALS> pts{};
    int npts = 0;
    auto close = [&](double d2) { return d2 < edge2 * 1.001 && d2 > edge2 * 0.999; };
    for (int a = 0; a < 12; a++)
        for (int b = a + 1; b < 12; b++)
            for (int c = b + 1; c < 12; c++) {
                if (!close(Dist2(ico[a], ico[b])) || !close(Dist2(ico[b], ico[c])) ||
                    !close(Dist2(ico[a], ico[c])))
                    continue;
                // Points i/4 A + j/4 B + k/4 C on the flat face, pushed out.
                for (int i = 0; i <= 4; i++)
                    for (int j = 0; i + j <= 4; j++) {
                        int k = 4 - i - j;
                        dir_t p = Normalize({(i * ico[a].x + j * ico[b].x + k * ico[c].x) / 4,
                                             (i * ico[a].y + j * ico[b].y + k * ico[c].y) / 4,
                                             (i * ico[a].z + j * ico[b].z + k * ico[c].z) / 4});
                        bool seen = false;
                        for (int q = 0; q < npts; q++)
                            seen = seen || Dist2(pts[q], p) < 1e-12;
                        if (!seen)
                            pts[npts++] = p; // npts stops at 162 by construction
                    }
            }

    // The first three entries are fixed; the rest follow in ring order.
    constexpr dir_t lead[3] = {
        {-0.525731, 0, 0.850651}, {-0.442863, 0.238856, 0.864188}, {-0.295242, 0, 0.955423}};
    std::array<dir_t, NUMVERTEXNORMALS> order{};
    std::array<bool, NUMVERTEXNORMALS> used{};
    for (int l = 0; l < 3; l++) {
        int best = 0;
        for (int q = 1; q < NUMVERTEXNORMALS; q++)
            if (Dist2(pts[q], lead[l]) < Dist2(pts[best], lead[l]))
                best = q;
        order[l] = pts[best];
        used[best] = true;
    }
    int n = 3;
    for (int q = 0; q < NUMVERTEXNORMALS; q++)
        if (!used[q])
            order[n++] = pts[q];
    std::sort(order.begin() + 3, order.end(), Before);

    anormtable_t t{};
    for (int q = 0; q < NUMVERTEXNORMALS; q++) {
        t.n[q][0] = static_cast<float>(order[q].x);
        t.n[q][1] = static_cast<float>(order[q].y);
        t.n[q][2] = static_cast<float>(order[q].z);
    }
    return t;
}

} // namespace anorm_detail

inline constexpr anormtable_t anorm_table = anorm_detail::Build();
inline constexpr const float (&r_avertexnormals)[NUMVERTEXNORMALS][3] = anorm_table.n;

// Index of the table entry nearest to the direction (x, y, z), which need not
// be unit length; the zero vector gives the entry nearest to straight up.
// Ties go to the lower index, so the result depends on nothing but the input.
constexpr int Anorm_Quantize(float x, float y, float z) {
    if (x == 0 && y == 0 && z == 0)
        z = 1;
    int best = 0;
    float bestdot = -1e30f;
    for (int i = 0; i < NUMVERTEXNORMALS; i++) {
        float d =
            x * r_avertexnormals[i][0] + y * r_avertexnormals[i][1] + z * r_avertexnormals[i][2];
        if (d > bestdot) {
            bestdot = d;
            best = i;
        }
    }
    return best;
}
