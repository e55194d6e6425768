// Values the CAN components take from parts that are not in the program yet.
//
// Each entry says what replaces it and what its value means meanwhile; none is missing now.
#pragma once

#include <cstdint>
