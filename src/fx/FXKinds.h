#pragma once
// The effect kinds this library builds, offered to the definition loader by style.

// Registers each built kind for its style unless another kind already holds that style.
void FXRegisterBuiltKinds();
