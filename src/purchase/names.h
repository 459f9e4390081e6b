// Product names as the purchase strategies compare them.
//
// Demanded lines and quote lines name their products in whatever letter case
// the back office typed, so two names are the same product when their
// lower-case forms are equal byte for byte. The lower-case form maps each
// code point by the Unicode simple lower-case mapping (A-Z and non-ASCII
// capitals such as Ç, Ã, É alike). Nothing else is normalised: accents,
// spaces and composed/decomposed forms stay as they are, so "cabo " and
// "cabo", or "cabo" and "cabô", are different products.
//
// Allocation keys, by contrast, are the demanded names exactly as written
// (see evaluate.h).
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarnwel::purchase {

// productKey(name) is the lower-case form of `name`: the key under which a
// product is indexed when many names must be compared with many others.
// productNamesMatch(a, b) == (productKey(a) == productKey(b)).
std::string productKey(std::string_view name);

// productNamesMatch(a, b) is true when a and b name the same product, i.e.
// their lower-case forms are equal byte for byte. Pure ASCII pairs are
// compared in place without building the lower-case forms.
bool productNamesMatch(std::string_view a, std::string_view b);

}  // namespace tarnwel::purchase
