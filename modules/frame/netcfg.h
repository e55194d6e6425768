// Network settings of the unit: aliases in further /24 networks and the default route.
#pragma once

#include <cstdint>

constexpr int NETCFG_SUBNETS_MAX = 10;

// add_subnet → the kernel's result, or -1 when a's network is the own one, is
// already added, or the table is full (logged). a: most significant byte first.
long add_subnet(uint32_t a);
// setDefaultGateway → the kernel's result, or -1 on any call after the first (logged).
long setDefaultGateway(uint32_t g);
