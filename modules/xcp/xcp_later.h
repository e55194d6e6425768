// What the XCP slave answers for the services that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// where an answer is needed now it is the one the slave has while the service is absent.
// The component that lands removes its rows here and adds its handlers to the command table.
#pragma once

#include <cstddef>
#include <cstdint>


