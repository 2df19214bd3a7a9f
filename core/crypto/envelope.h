#pragma once
// Shape tests for stored fields that may hold a sealed envelope or a plain value.
#include "core/util/result.h"

namespace vd::crypto {

// A personal envelope: an object with enc 1 and a string ct.
bool isEnvelopeV1(const json& value);
// A workspace envelope: an object with enc 2, a string ct and an integer kv.
bool isEnvelopeV2(const json& value);

}  // namespace vd::crypto
