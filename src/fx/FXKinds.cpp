/*
 * Puts the factories of the seven built effect kinds into the loader's style table, so that
 * definitions naming those styles can be created. It has to run before such a definition is
 * loaded.
 */
#include "fx/FXKinds.h"

#include "fx/FXBeam.h"
#include "fx/FXCombo.h"
#include "fx/FXLight.h"
#include "fx/FXLoad.h"
#include "fx/FXRing.h"
#include "fx/FXSpray.h"
#include "fx/FXTrail.h"
#include "fx/FXWeather.h"

namespace
{
// An existing factory wins, so a kind registered earlier survives this call.
void Offer(u32 style, FXLoad::TypeFactory factory)
{
    if (!FXLoad::GetStyleFactory(style))
        FXLoad::RegisterStyle(style, factory);
}
} // namespace

void FXRegisterBuiltKinds()
{
    Offer(FXManager::STYLE_COMBO, &FXCombo::Make);
    Offer(FXManager::STYLE_LIGHT, &FXLight::Make);
    Offer(FXManager::STYLE_SPRAY, &FXSpray::Make);
    Offer(FXManager::STYLE_TRAIL, &FXTrail::Make);
    Offer(FXManager::STYLE_BEAM, &FXBeam::Make);
    Offer(FXManager::STYLE_RING, &FXRing::Make);
    Offer(FXManager::STYLE_WEATHER, &FXWeather::Make);
}
