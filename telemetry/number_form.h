// The one number form of telemetry JSON, used by the queue file and the upload body alike.
#pragma once

#include <string>

// The shortest decimal that reads back as the same double. Plain notation when the exponent of the first
// significant digit lies in [-5, 15], with at least one digit after the point ("1500.0", "0.25",
// "0.00001"); otherwise scientific with a signed exponent and no trailing zeros ("1e+16", "1.5e-7").
// Infinities and NaN give "null".
std::string json_number(double value);
