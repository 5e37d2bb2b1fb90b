// What a test build of the desktop program shows the tests that drive it from outside. Built
// only with the tests on (KELVANE_TEST_SEAM); the program `make run` builds has none of it.
#pragma once
#ifdef KELVANE_TEST_SEAM
#include <string>

namespace kelvane::main {

struct App;

// When KELVANE_FRAME_RECORD names a file, each drawn frame whose record differs from the last
// one written replaces that file (through a temporary file and a rename, so a reader never sees
// half of it) with the screen, the page, the mode, what covers the window, the focused field,
// the pointer and every hit region as "region <action kind> <parameter> <x> <y> <w> <h>" in
// the interface's logical units (times zoom / 4 for window pixels), and the sign-in bar's
// buttons while it shows. No text and no item data: a region's parameter is its byte, field or
// 16-bit value, never an item id.
void record_frame(App const& app);

// KELVANE_TEST_CA_FILE: an authority the Vetora connection trusts besides the system's, so a
// test can run the service with its own certificate.
std::string test_ca_file();

// KELVANE_TEST_PROGRAM_PRESSES=person: presses made through XTEST count as the person's in every
// respect (their device, the pointer they moved, no window over the control), so a test that
// drives the program from outside can press Approve, Pair, the copies of secrets and the bar's
// Fill; those still wait until they have stood still a moment. Without it they count as a
// program's, as in the program people run.
bool program_presses_count_as_person();

}  // namespace kelvane::main
#endif
