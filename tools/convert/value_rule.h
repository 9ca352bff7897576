// The dimension rule and the prior weight, both ways. Expanding is tamrill's own rule
// (model/dimension_rule.h, model/prior_weight.h): a stored mean m becomes m x (-0.5), a
// stored variance v becomes -(1 / v), a stored prior p the weight exp(p / 2). Storing
// finds the float32 value that expands back to a given one: exactly its bits whenever
// such a value exists, else the finite one whose expansion is nearest; among several,
// the one nearest the arithmetic inverse (-2 x, -1 / x, 2 ln x). Not every field is
// reached: a means field past half the float32 range needs a stored mean past it, a vars
// field of magnitude below 1 / FLT_MAX a stored variance past it (and those above 2^126
// need a stored variance among the coarse subnormals). A field that is a proper
// Gaussian's stays one: the nearest is taken among finite stored values.
#pragma once

#include "model/dimension_rule.h"
#include "model/prior_weight.h"

// The weight of a stored prior held as a float.
float ExpandPrior(float stored);

float StoredMean(float mean);
float StoredVar(float var);
float StoredPrior(float weight);

// Whether two floats have the same bits.
bool SameBits(float a, float b);

// Whether back is field within one rounding: the same bits, a NaN for a NaN, or the
// float next to it.
bool WithinOneRounding(float back, float field);

// Whether some stored value expands back to the field within one rounding (then the one
// stored does).
bool MeanReachable(float field);
bool VarReachable(float field);
