// What the measurement recording needs from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// the component that lands replaces its stand-in here with its own header.
#pragma once
