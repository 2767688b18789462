/*
 * Provides element-wise float operations and MDCT plans that report their outcome as a status
 * code. The arithmetic calls check their arguments and then run a plain loop, the in-place forms
 * passing one array as both operand and destination. A plan pairs one of the shared dct objects
 * with a factor: a transform runs the engine, then multiplies its output by that factor to reach
 * the scaling promised in the header. A plan must be created before it is used and freed by its
 * matching call.
 */
#include "ipp/ipps.h"

#include "ipp/dct.h"

#include <cmath>
#include <cstring>
#include <new>

struct IppsMDCTFwdSpec_32f
{
    const dct* engine;
    // Equals 512 / sqrt(N). For N = 128 that is about 45.25, which times 1 / sqrt(128) gives 4 =
    // 512 / 128.
    f32 scale; // from the engine's 1/sqrt(N) to 512/N
};

struct IppsMDCTInvSpec_32f
{
    const dct* engine;
    // Equals sqrt(N) / 512, so the engine's 4 / sqrt(N) becomes 4 / 512 at every length.
    f32 scale; // from the engine's 4/sqrt(N) to 1/128
};

namespace
{
bool Bad(const void* p, int len)
{
    // A zero length passes and the operation does nothing, though the pointer must still be
    // non-null. Negative lengths have to stop here because size_t(len) would turn them into huge
    // byte counts; callers report them with the null-pointer status.
    return !p || len < 0;
}
} // namespace

IppStatus ippInit()
{
    return ippStsNoErr;
}

IppStatus ippsZero_32f(f32* dst, int len)
{
    return ippsSet_32f(0.0f, dst, len);
}

IppStatus ippsZero_8u(u8* dst, int len)
{
    if (Bad(dst, len))
        return ippStsNullPtrErr;
    std::memset(dst, 0, size_t(len));
    return ippStsNoErr;
}

IppStatus ippsSet_32f(f32 value, f32* dst, int len)
{
    if (Bad(dst, len))
        return ippStsNullPtrErr;
    for (int i = 0; i < len; ++i)
        dst[i] = value;
    return ippStsNoErr;
}

IppStatus ippsCopy_32f(const f32* src, f32* dst, int len)
{
    if (Bad(src, len) || !dst)
        return ippStsNullPtrErr;
    // memcpy forbids overlap, so an identical pointer is skipped; partly overlapping ranges need
    // ippsMove_32f.
    if (src != dst)
        std::memcpy(dst, src, size_t(len) * sizeof(f32));
    return ippStsNoErr;
}

IppStatus ippsMove_32f(const f32* src, f32* dst, int len)
{
    if (Bad(src, len) || !dst)
        return ippStsNullPtrErr;
    std::memmove(dst, src, size_t(len) * sizeof(f32));
    return ippStsNoErr;
}

IppStatus ippsAdd_32f(const f32* a, const f32* b, f32* dst, int len)
{
    if (Bad(a, len) || !b || !dst)
        return ippStsNullPtrErr;
    for (int i = 0; i < len; ++i)
        dst[i] = a[i] + b[i];
    return ippStsNoErr;
}

IppStatus ippsAdd_32f_I(const f32* src, f32* srcDst, int len)
{
    // Works in place because each element is read before the same element is written.
    return ippsAdd_32f(src, srcDst, srcDst, len);
}

IppStatus ippsSub_32f(const f32* subtrahend, const f32* minuend, f32* dst, int len)
{
    if (Bad(subtrahend, len) || !minuend || !dst)
        return ippStsNullPtrErr;
    for (int i = 0; i < len; ++i)
        dst[i] = minuend[i] - subtrahend[i];
    return ippStsNoErr;
}

IppStatus ippsMul_32f(const f32* a, const f32* b, f32* dst, int len)
{
    if (Bad(a, len) || !b || !dst)
        return ippStsNullPtrErr;
    for (int i = 0; i < len; ++i)
        dst[i] = a[i] * b[i];
    return ippStsNoErr;
}

IppStatus ippsMul_32f_I(const f32* src, f32* srcDst, int len)
{
    return ippsMul_32f(src, srcDst, srcDst, len);
}

IppStatus ippsMulC_32f(const f32* src, f32 value, f32* dst, int len)
{
    if (Bad(src, len) || !dst)
        return ippStsNullPtrErr;
    for (int i = 0; i < len; ++i)
        dst[i] = src[i] * value;
    return ippStsNoErr;
}

IppStatus ippsMulC_32f_I(f32 value, f32* srcDst, int len)
{
    return ippsMulC_32f(srcDst, value, srcDst, len);
}

IppStatus ippsAddProductC_32f(const f32* src, f32 value, f32* srcDst, int len)
{
    if (Bad(src, len) || !srcDst)
        return ippStsNullPtrErr;
    for (int i = 0; i < len; ++i)
        srcDst[i] += src[i] * value;
    return ippStsNoErr;
}

IppStatus ippsAbs_32f(const f32* src, f32* dst, int len)
{
    if (Bad(src, len) || !dst)
        return ippStsNullPtrErr;
    for (int i = 0; i < len; ++i)
        dst[i] = std::fabs(src[i]);
    return ippStsNoErr;
}

IppStatus ippsVectorRamp_32f(f32* dst, int len, f32 offset, f32 slope)
{
    if (Bad(dst, len))
        return ippStsNullPtrErr;
    // Each value comes from its index rather than from a running sum, so rounding errors do not
    // build up along the ramp.
    for (int i = 0; i < len; ++i)
        dst[i] = offset + slope * f32(i);
    return ippStsNoErr;
}

IppStatus ippsConvert_32f32s_Sfs(const f32* src, s32* dst, int len, IppRoundMode round, int scaleFactor)
{
    if (Bad(src, len) || !dst)
        return ippStsNullPtrErr;
    // A positive scaleFactor divides: 2 gives 0.25. A negative one multiplies.
    const f64 scale = std::ldexp(1.0, -scaleFactor);
    for (int i = 0; i < len; ++i)
    {
        f64 v = f64(src[i]) * scale;
        // nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2 and
        // 3.5 gives 4.
        v = round == ippRndZero ? std::trunc(v) : std::nearbyint(v);
        // Written as a negated comparison so that NaN enters too. Both limits are exact in a
        // double, and clamping must precede the cast, which is undefined for values outside the
        // range.
        if (!(v >= -2147483648.0))
            v = v != v ? 0.0 : -2147483648.0; // NaN becomes 0
        if (v > 2147483647.0)
            v = 2147483647.0;
        dst[i] = s32(v);
    }
    return ippStsNoErr;
}

namespace
{
// A plan of one of the codec's lengths, with the factor from the engine's scaling to ours.
template <class Plan> IppStatus MakeSpec(Plan** plan, int len, f32 (*scale)(f32 n))
{
    // After this check the caller's pointer is cleared first, so every later failure leaves it
    // null. The engine belongs to dct::Get.
    if (!plan)
        return ippStsNullPtrErr;
    *plan = nullptr;
    const dct* engine = len > 0 ? dct::Get(u32(len)) : nullptr;
    if (!engine)
        return ippStsSizeErr;
    *plan = new (std::nothrow) Plan{engine, scale(f32(len))};
    return *plan ? ippStsNoErr : ippStsMemAllocErr;
}
} // namespace

IppStatus ippsMDCTFwdInitAlloc_32f(IppsMDCTFwdSpec_32f** plan, int len)
{
    return MakeSpec(plan, len, [](f32 n) { return 512.0f / std::sqrt(n); });
}

IppStatus ippsMDCTInvInitAlloc_32f(IppsMDCTInvSpec_32f** plan, int len)
{
    return MakeSpec(plan, len, [](f32 n) { return std::sqrt(n) / 512.0f; });
}

IppStatus ippsMDCTFwdFree_32f(IppsMDCTFwdSpec_32f* plan)
{
    // Frees only the plan, since its engine is shared with other plans; a null plan is accepted.
    delete plan;
    return ippStsNoErr;
}

IppStatus ippsMDCTInvFree_32f(IppsMDCTInvSpec_32f* plan)
{
    delete plan;
    return ippStsNoErr;
}

// A size of 0 is a success, so callers must not take it for a failure.
IppStatus ippsMDCTFwdGetBufSize_32f(const IppsMDCTFwdSpec_32f* plan, int* size)
{
    if (!plan || !size)
        return ippStsNullPtrErr;
    *size = 0;
    return ippStsNoErr;
}

IppStatus ippsMDCTInvGetBufSize_32f(const IppsMDCTInvSpec_32f* plan, int* size)
{
    if (!plan || !size)
        return ippStsNullPtrErr;
    *size = 0;
    return ippStsNoErr;
}

IppStatus ippsMDCTFwd_32f(const f32* src, f32* dst, const IppsMDCTFwdSpec_32f* plan, u8*)
{
    if (!src || !dst || !plan)
        return ippStsNullPtrErr;
    // When the engine refuses, dst is left unwritten and must not be scaled.
    if (!plan->engine->Forward(src, dst))
        return ippStsSizeErr;
    return ippsMulC_32f_I(plan->scale, dst, int(plan->engine->GetBlockSize() / 2));
}

IppStatus ippsMDCTInv_32f(const f32* src, f32* dst, const IppsMDCTInvSpec_32f* plan, u8*)
{
    if (!src || !dst || !plan)
        return ippStsNullPtrErr;
    if (!plan->engine->Inverse(src, dst))
        return ippStsSizeErr;
    // The inverse yields N samples, so the whole block is scaled, not the half that the forward
    // call scales.
    return ippsMulC_32f_I(plan->scale, dst, int(plan->engine->GetBlockSize()));
}
