#pragma once
// Letter case of names, as the file names of the tools compare: two names are one where their
// UTF-8 letters differ only by a Unicode simple case mapping (é and É, σ, ς and Σ, ａ and Ａ), with
// no normalisation. Bytes that are no valid UTF-8 stand for themselves.
#include <cstddef>
#include <string>
#include <string_view>

namespace CaseFold
{
// The name with every letter in one case: names that are one fold alike.
std::string Folded(std::string_view name);
bool Equal(std::string_view a, std::string_view b);
// A hash that names Equal finds one share.
size_t Hash(std::string_view name);
} // namespace CaseFold
