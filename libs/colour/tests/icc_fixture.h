// ICC profiles made by the tests with LittleCMS.
#pragma once
#include "libs/colour/tests/gamut_fixture.h"

#include <lcms2.h>

#include <algorithm>
#include <string>

// Lab v4 16-bit encoding used inside LittleCMS pipelines.
inline void lab_encode(const double lab[3], cmsUInt16Number out[3])
{
    // L spreads 0..100 over the full 16 bits, while a and b take 257 steps per unit from -128, so
    // a = 0 encodes as 128 * 257 = 32896.
    const double v[3] = {lab[0] / 100.0 * 65535.0, (lab[1] + 128.0) * 257.0, (lab[2] + 128.0) * 257.0};
    // The half rounds to nearest, and clamping before the cast keeps an out-of-range Lab value
    // from wrapping round.
    for (int i = 0; i < 3; i++)
        out[i] = cmsUInt16Number(std::clamp(v[i] + 0.5, 0.0, 65535.0));
}

inline int forward_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void *)
{
    const double rgb[3] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0};
    double lab[3];
    linear_model(rgb, lab);
    lab_encode(lab, out);
    return 1;
}

// The linear model solved for RGB, clamped to the cube.
inline void linear_inverse(const double lab[3], double rgb[3])
{
    // Rows are L, a, b and columns R, G, B. The coefficients and the offset of 10 must match
    // linear_model, or the inverse tables and the expected values drift apart.
    const double m[3][3] = {{40, 35, 10}, {60, -50, 5}, {20, 40, -70}};
    const double y[3] = {lab[0] - 10.0, lab[1], lab[2]};
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Cramer's rule: column c is replaced by y and the two determinants are divided. Here det is
    // 316500, so the division is well defined.
    for (int c = 0; c < 3; c++) {
        double t[3][3];
        for (int r = 0; r < 3; r++)
            for (int k = 0; k < 3; k++)
                t[r][k] = k == c ? y[r] : m[r][k];
        double d = t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                   t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                   t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]);
        // Each channel is clamped on its own, so a colour outside the gamut lands on the cube's
        // surface but not necessarily at the nearest colour in Lab.
        rgb[c] = std::clamp(d / det, 0.0, 1.0);
    }
}

inline int inverse_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void *)
{
    // Undoes lab_encode: 32896 / 257 - 128 = 0.
    const double lab[3] = {in[0] * 100.0 / 65535.0, in[1] / 257.0 - 128.0, in[2] / 257.0 - 128.0};
    double rgb[3];
    linear_inverse(lab, rgb);
    for (int i = 0; i < 3; i++)
        out[i] = cmsUInt16Number(rgb[i] * 65535.0 + 0.5);
    // A zero return would make LittleCMS abandon the sampling.
    return 1;
}

// Builds curves, CLUT, curves, a shape LittleCMS can write as a LUT tag. The null curves are
// identities, so only the sampled grid changes the colour. The caller frees the pipeline.
inline cmsPipeline *clut_pipeline(int points, cmsSAMPLER16 sampler)
{
    cmsPipeline *p = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage *clut = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(points), 3, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sampler, nullptr, 0);
    cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(p, cmsAT_END, clut);
    cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    return p;
}

// An RGB printer profile whose colorimetric tables are CLUTs over the linear model.
inline bool save_clut_profile(const std::string &path, int points)
{
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigLabData);
    // Only the forward grid follows points; the inverse one stays at 17 nodes per axis.
    cmsPipeline *a2b = clut_pipeline(points, forward_sampler), *b2a = clut_pipeline(17, inverse_sampler);
    // cmsWriteTag stores a copy, so one pipeline can serve two tags and must still be freed here.
    cmsWriteTag(p, cmsSigAToB1Tag, a2b);
    cmsWriteTag(p, cmsSigAToB0Tag, a2b);
    cmsWriteTag(p, cmsSigBToA1Tag, b2a);
    cmsWriteTag(p, cmsSigBToA0Tag, b2a);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "Test CLUT printer");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    bool ok = cmsSaveProfileToFile(p, path.c_str());
    cmsCloseProfile(p);
    return ok;
}

// Takes over p and closes it whether or not the save succeeds. A null p returns false.
inline bool save_profile(cmsHPROFILE p, const std::string &path)
{
    bool ok = p && cmsSaveProfileToFile(p, path.c_str());
    if (p)
        cmsCloseProfile(p);
    return ok;
}
