// The dimension rule and the prior weight, both ways. Expanding is tamrill's own rule
// (model/dimension_rule.h, model/prior_weight.h): a stored mean m becomes m x (-0.5), a
// stored variance v becomes -(1 / v), a stored prior p the weight exp(p / 2). Storing
// finds the float32 value that expands back to a given one: exactly its bits whenever
// such a value exists, else the nearest one; among several, the one nearest the
// arithmetic inverse (-2 x, -1 / x, 2 ln x).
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
