// Synthetic gamuts for the colour tests: a grid sampled from an analytic model.
#pragma once
#include "libs/base/tests/test_util.h"
#include "libs/colour/gamut.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

typedef std::function<void(const double rgb[3], double lab[3])> LabModel;

// Lab linear in RGB: trilinear interpolation reproduces it exactly, and it is invertible.
inline void linear_model(const double c[3], double lab[3])
{
    lab[0] = 10.0 + 40.0 * c[0] + 35.0 * c[1] + 10.0 * c[2];
    lab[1] = 60.0 * c[0] - 50.0 * c[1] + 5.0 * c[2];
    lab[2] = 20.0 * c[0] + 40.0 * c[1] - 70.0 * c[2];
}

// sRGB (D65) to Lab, a curved model like a real display's.
inline void srgb_model(const double c[3], double lab[3])
{
    double lin[3];
    for (int i = 0; i < 3; i++)
        lin[i] = c[i] <= 0.04045 ? c[i] / 12.92 : pow((c[i] + 0.055) / 1.055, 2.4);
    double X = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
    double Y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
    double Z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389.0 ? cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    lab[0] = 116.0 * f(Y) - 16.0;
    lab[1] = 500.0 * (f(X) - f(Y));
    lab[2] = 200.0 * (f(Y) - f(Z));
}

// A version-1 RGB gamut of n samples per side.
inline Gamut *make_gamut(int n, const LabModel &model, int ray_tracing = 0)
{
    Gamut *g = new Gamut();
    g->version = 0;
    g->n = n;
    g->n2 = n * n;
    g->n3 = n * n * n;
    g->node_count = g->n3;
    g->channels = 1;
    g->ray_tracing = uint8_t(ray_tracing);
    g->created = 1000000000;
    snprintf(g->description, sizeof g->description, "synthetic %d", n);
    g->nodes.resize(size_t(g->n3));
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            for (int k = 0; k < n; k++) {
                GamutNode &nd = g->nodes[size_t((i * n + j) * n + k)];
                nd.R = i * 255 / (n - 1), nd.G = j * 255 / (n - 1), nd.B = k * 255 / (n - 1);
                const double c[3] = {double(i) / (n - 1), double(j) / (n - 1), double(k) / (n - 1)};
                double lab[3];
                model(c, lab);
                nd.L = lab[0], nd.a = lab[1], nd.b = lab[2];
            }
    if (!gamut_derive(g)) {
        delete g;
        return nullptr;
    }
    return g;
}

// A version-3 gamut of `channels` channels: block m maps (channel 0, m, next) through
// the model, shifted a little per block so that blocks differ.
inline Gamut *make_channel_gamut(int n, int channels, const LabModel &model)
{
    Gamut *g = new Gamut();
    g->version = 3;
    g->n = n;
    g->n2 = n * n;
    g->n3 = n * n * n;
    g->channels = channels;
    g->node_count = g->n3 * (channels - 1);
    g->nodes.resize(size_t(g->node_count));
    for (int m = 1; m < channels; m++) {
        int next = m + 1 == channels ? 1 : m + 1;
        for (int p = 0; p < g->n3; p++) {
            int i = p / g->n2, j = (p / n) % n, k = p % n;
            GamutNode &nd = g->nodes[size_t((m - 1) * g->n3 + p)];
            nd.value[0] = uint8_t(i * 255 / (n - 1));
            nd.value[m] = uint8_t(j * 255 / (n - 1));
            nd.value[next] = uint8_t(k * 255 / (n - 1));
            const double c[3] = {double(i) / (n - 1), double(j) / (n - 1), double(k) / (n - 1)};
            double lab[3];
            model(c, lab);
            nd.L = lab[0], nd.a = lab[1] + 3.0 * (m - 1), nd.b = lab[2];
        }
    }
    // A small table so that the gamut is complete as a version-3 gamut.
    g->nL = g->nA = g->nB = 2;
    g->lab_table.resize(8);
    for (int e = 0; e < 8; e++) {
        g->lab_table[size_t(e)].L = (e & 4) ? 100 : 0;
        g->lab_table[size_t(e)].a = (e & 2) ? 50 : -50;
        g->lab_table[size_t(e)].b = (e & 1) ? 50 : -50;
        g->lab_table[size_t(e)].value[channels - 1] = uint8_t(e * 30);
    }
    if (!gamut_derive(g)) {
        delete g;
        return nullptr;
    }
    return g;
}

inline double lab_distance(const double p[3], const double q[3])
{
    return sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

using ScratchDir = TempDir;
inline std::string slurp(const std::string &p) { return read_file(p); }
