/*
 * Checks the FFT, the dct class and the ipps functions against direct sums written from the
 * definitions in double precision. TestSignal makes repeatable input, the Naive functions give the
 * reference, and RelativeError reduces a comparison to one number. The dct class and the ipps
 * engines scale their results differently, so each test passes its own factor to the same
 * reference. The last tests cover overlap-add reconstruction and float to integer conversion.
 */
#include "ipp/dct.h"
#include "ipp/ipps.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Vec = std::vector<f32>;

// Largest difference over largest reference magnitude.
f64 RelativeError(const std::vector<f64>& reference, const Vec& got)
{
    f64 err = 0.0, peak = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        err = std::max(err, std::fabs(reference[i] - f64(got[i])));
        peak = std::max(peak, std::fabs(reference[i]));
    }
    // An all-zero reference has no peak to divide by, so the absolute error is returned instead.
    return peak > 0.0 ? err / peak : err;
}

// The shim's two engines of one length, freed at the end of the scope.
struct Engines
{
    explicit Engines(int n)
    {
        // EXPECT does not stop a constructor, so a failed allocation leaves the engine null and
        // each test asserts both pointers before using them.
        EXPECT_EQ(ippsMDCTFwdInitAlloc_32f(&fwd, n), ippStsNoErr);
        EXPECT_EQ(ippsMDCTInvInitAlloc_32f(&inv, n), ippStsNoErr);
    }
    ~Engines()
    {
        ippsMDCTFwdFree_32f(fwd);
        ippsMDCTInvFree_32f(inv);
    }
    // A copy would free the same two engines a second time.
    Engines(const Engines&) = delete;
    Engines& operator=(const Engines&) = delete;
    IppsMDCTFwdSpec_32f* fwd = nullptr;
    IppsMDCTInvSpec_32f* inv = nullptr;
};

// The cosine shared by both directions: n is the block length, i the sample in 0..n-1 and k the
// coefficient in 0..n/2-1.
f64 Basis(u32 n, u32 i, u32 k)
{
    return std::cos(M_PI / (2.0 * n) * (2.0 * i + 1.0 + n / 2.0) * (2.0 * k + 1.0));
}

// Turns n samples into n/2 coefficients by the plain double sum, n * n / 2 terms: 131072 for a
// block of 512.
std::vector<f64> NaiveMDCT(const Vec& in, f64 scale)
{
    const u32 n = u32(in.size());
    std::vector<f64> out(n / 2);
    for (u32 k = 0; k < n / 2; ++k)
        for (u32 i = 0; i < n; ++i)
            out[k] += in[i] * Basis(n, i, k) * scale;
    return out;
}

// Turns n/2 coefficients into n samples. The result still holds the time aliasing of the
// transform, so it equals the original signal only after windowing and overlap-add.
std::vector<f64> NaiveIMDCT(const Vec& in, f64 scale)
{
    const u32 n = u32(in.size()) * 2;
    std::vector<f64> out(n);
    for (u32 i = 0; i < n; ++i)
        for (u32 k = 0; k < n / 2; ++k)
            out[i] += in[k] * Basis(n, i, k) * scale;
    return out;
}

// The seed shifts the phase of the sine and sets the frequency of the cosine, so different seeds
// give different signals; values stay within 1300 either way.
Vec TestSignal(u32 n, f32 seed)
{
    Vec v(n);
    for (u32 i = 0; i < n; ++i)
        v[i] = f32(std::sin(i * 0.37 + seed) * 1000.0 + std::cos(i * 2.1 * seed) * 300.0);
    return v;
}
} // namespace

TEST(dct, FFTMatchesTheNaiveTransformAtEveryLengthTheCodecUses)
{
    // 32, 64 and 128 are the quarter lengths of the three blocks; the others exercise every radix.
    for (u32 n : {32u, 64u, 128u, 2u, 3u, 5u, 10u, 12u, 30u, 49u, 74u, 100u, 1u})
    {
        Vec xr = TestSignal(n, 0.3f), xi = TestSignal(n, 1.7f), yr(n), yi(n);
        ASSERT_TRUE(dct::FFT(n, xr.data(), xi.data(), yr.data(), yi.data())) << n;
        std::vector<f64> refR(n), refI(n);
        for (u32 k = 0; k < n; ++k)
            for (u32 j = 0; j < n; ++j)
            {
                // The negative angle makes this the forward transform, and the sum is not divided
                // by n.
                const f64 a = -2.0 * M_PI * f64(j) * f64(k) / f64(n);
                refR[k] += xr[j] * std::cos(a) - xi[j] * std::sin(a);
                refI[k] += xr[j] * std::sin(a) + xi[j] * std::cos(a);
            }
        EXPECT_LT(RelativeError(refR, yr), 1e-4) << n;
        EXPECT_LT(RelativeError(refI, yi), 1e-4) << n;
    }
}

TEST(dct, FFTStagesFollowTheFactorOrder)
{
    struct Case
    {
        u32 n;
        std::vector<u32> factors;
    };
    // The order matters as well as the product: 128 must come out as 4, 4, 8. Length 1 still
    // yields one factor, and the prime 37 is accepted.
    for (const Case& c : {Case{128, {4, 4, 8}}, Case{64, {8, 8}}, Case{32, {4, 8}}, Case{74, {37, 2}},
                          Case{1, {1}}, Case{60, {2, 3, 10}}})
    {
        u32 factors[dct::MaxFactors];
        u32 count = 0;
        ASSERT_TRUE(dct::FFTFactors(c.n, factors, count)) << c.n;
        EXPECT_EQ(std::vector<u32>(factors, factors + count), c.factors) << c.n;
    }
}

TEST(dct, FFTRefusesALengthWithALargePrimeFactorAndLeavesTheOutput)
{
    test::DebugOutputCapture output;
    Vec x(82, 1.0f), yr(82, 5.0f), yi(82, 5.0f);
    // 82 is 2 * 41. The outputs are preset to 5 so that a partly written result would show.
    EXPECT_FALSE(dct::FFT(82, x.data(), x.data(), yr.data(), yi.data()));
    EXPECT_TRUE(output.Contains("Prime factor of FFT length too large :     41"));
    EXPECT_EQ(yr, Vec(82, 5.0f));
    EXPECT_FALSE(dct::FFT(0, x.data(), x.data(), yr.data(), yi.data()));
    // A block whose quarter length has such a factor fails its transforms the same way.
    dct big(4 * 82);
    Vec in(328, 1.0f), out(164, 7.0f);
    EXPECT_FALSE(big.Forward(in.data(), out.data()));
    EXPECT_FALSE(big.Inverse(out.data(), in.data()));
}

TEST(dct, TransformsMatchTheNaiveMDCTAtEachBlockSize)
{
    for (u32 n : {128u, 256u, 512u})
    {
        const dct* engine = dct::Get(n);
        ASSERT_NE(engine, nullptr);
        const Vec in = TestSignal(n, 0.9f);
        Vec coefs(n / 2), back(n);
        ASSERT_TRUE(engine->Forward(in.data(), coefs.data()));
        // Forward scales by 1 / sqrt(n) and Inverse by 4 / sqrt(n), together 4 / n. That is the
        // factor at which windowed overlap-add has unit gain, because the squared basis sums to
        // about n / 4 over the n / 2 coefficients.
        EXPECT_LT(RelativeError(NaiveMDCT(in, 1.0 / std::sqrt(f64(n))), coefs), 1e-4) << n;
        const Vec c = TestSignal(n / 2, 2.3f);
        ASSERT_TRUE(engine->Inverse(c.data(), back.data()));
        EXPECT_LT(RelativeError(NaiveIMDCT(c, 4.0 / std::sqrt(f64(n))), back), 1e-4) << n;
    }
    EXPECT_EQ(dct::Get(1024), nullptr);
}

TEST(dct, TwiddlesAreQuarterAngleSinesThenCosines)
{
    dct d(512);
    // This is 2 pi / (8 n), an eighth of a step of the block. The sines fill the first n / 4 = 128
    // entries, so the cosines begin at index 128.
    const f32 angle = 0.125f * 6.2831855f * (1.0f / 512.0f);
    EXPECT_FLOAT_EQ(d.GetTwiddles()[0], std::sin(angle));
    EXPECT_FLOAT_EQ(d.GetTwiddles()[128], std::cos(angle));
    EXPECT_EQ(d.GetBlockSize(), 512u);
}

TEST(dct, OddBlockSizeIsAnAssertion)
{
    test::AssertCapture asserts;
    // The capture must exist first, because the assertion is raised while the object is being
    // constructed.
    dct odd(7);
    EXPECT_TRUE(asserts.Saw("m_blockSize % 2 == 0"));
}

TEST(dct, SilenceStaysSilentBothWays)
{
    const dct* engine = dct::Get(256);
    // The outputs start at 1 so that a transform that wrote nothing would fail the exact
    // comparison with 0.
    Vec zeros(256, 0.0f), coefs(128, 1.0f), back(256, 1.0f);
    ASSERT_TRUE(engine->Forward(zeros.data(), coefs.data()));
    EXPECT_EQ(coefs, Vec(128, 0.0f));
    ASSERT_TRUE(engine->Inverse(coefs.data(), back.data()));
    EXPECT_EQ(back, Vec(256, 0.0f));
}

TEST(Ipps, MDCTEnginesFollowTheStatedScalingAtEachLength)
{
    for (int n : {128, 256, 512})
    {
        const Engines engines(n);
        IppsMDCTFwdSpec_32f* fwd = engines.fwd;
        IppsMDCTInvSpec_32f* inv = engines.inv;
        ASSERT_TRUE(fwd && inv);
        const Vec in = TestSignal(u32(n), 0.4f);
        Vec coefs(static_cast<size_t>(n / 2)), back(static_cast<size_t>(n));
        ASSERT_EQ(ippsMDCTFwd_32f(in.data(), coefs.data(), fwd, nullptr), ippStsNoErr);
        EXPECT_LT(RelativeError(NaiveMDCT(in, 512.0 / n), coefs), 1e-4) << n;
        ASSERT_EQ(ippsMDCTInv_32f(coefs.data(), back.data(), inv, nullptr), ippStsNoErr);
        // The inverse factor is the same at each length and the forward one is 512 / n, so the
        // product is again 4 / n: at n = 128, 4 * 1 / 128 = 1 / 32.
        EXPECT_LT(RelativeError(NaiveIMDCT(coefs, 1.0 / 128.0), back), 1e-4) << n;
    }
    IppsMDCTFwdSpec_32f* bad = nullptr;
    // A refused length reports a size error and leaves the pointer null.
    EXPECT_EQ(ippsMDCTFwdInitAlloc_32f(&bad, 100), ippStsSizeErr);
    EXPECT_EQ(bad, nullptr);
}

TEST(Ipps, WindowedOverlapAddGivesTheSignalBackAtUnitGain)
{
    // Sine window w[i] = sin(pi (i + 0.5) / N) on both sides, hop N/2: TDAC leaves the input.
    for (int n : {128, 256, 512})
    {
        const Engines engines(n);
        IppsMDCTFwdSpec_32f* fwd = engines.fwd;
        IppsMDCTInvSpec_32f* inv = engines.inv;
        ASSERT_TRUE(fwd && inv);
        const int h = n / 2, frames = 12;
        // Twelve frames at hop h cover h * 13 samples: for n = 128, 832 samples with h = 64.
        Vec signal = TestSignal(u32(h * (frames + 1)), 1.1f), output(signal.size(), 0.0f),
            w(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            w[size_t(i)] = f32(std::sin(M_PI * (i + 0.5) / n));
        for (int f = 0; f < frames; ++f)
        {
            Vec frame(static_cast<size_t>(n)), coefs(static_cast<size_t>(h)), back(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                frame[size_t(i)] = signal[size_t(f * h + i)] * w[size_t(i)];
            ippsMDCTFwd_32f(frame.data(), coefs.data(), fwd, nullptr);
            ippsMDCTInv_32f(coefs.data(), back.data(), inv, nullptr);
            // The second window makes the weights of two overlapping frames sin squared and cos
            // squared, which add up to 1, while their aliasing terms cancel.
            for (int i = 0; i < n; ++i)
                output[size_t(f * h + i)] += back[size_t(i)] * w[size_t(i)];
        }
        // The first and last h samples lie in one frame only, so their aliasing has nothing to
        // cancel it and they are left out.
        for (int i = h; i < h * frames; ++i)
            ASSERT_NEAR(output[size_t(i)], signal[size_t(i)], 0.05)
                << n << " at " << i << " ratio " << output[size_t(i)] / signal[size_t(i)];
    }
}

TEST(Ipps, ConvertRoundsAsAskedAndSaturates)
{
    const f32 in[] = {1.5f, -1.5f, 2.5f, 3e9f, -3e9f, 7.9f};
    s32 zero[6], near[6];
    ippsConvert_32f32s_Sfs(in, zero, 6, ippRndZero, 0);
    ippsConvert_32f32s_Sfs(in, near, 6, ippRndNear, 0);
    EXPECT_EQ(std::vector<s32>(zero, zero + 6), (std::vector<s32>{1, -1, 2, 2147483647, -2147483647 - 1, 7}));
    // Nearest rounding takes ties to the even value, so 1.5 and 2.5 both give 2. Values beyond the
    // s32 range stop at its limits in both modes.
    EXPECT_EQ(std::vector<s32>(near, near + 6), (std::vector<s32>{2, -2, 2, 2147483647, -2147483647 - 1, 8}));
}
