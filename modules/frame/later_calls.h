// Values the frame takes from components that are not part of the program yet.
//
// Every call into a missing component sits as a "// later:" slot at the place it
// belongs (start-up in app/main.cpp, shutdown in startup.cpp, raster bodies in
// framework.cpp); grep "later:" to find them. Where the frame needs an answer now,
// it takes the one below: the answer the system has while the component is absent.
// The component that lands removes its stand-in here and adds its header.
#pragma once

#include <cstdint>


